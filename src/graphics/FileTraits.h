#pragma once
// What a picture keeps of the file it was read from, for the codec that wrote that kind
// of file to write it back the same way (the BMP codec's header kind, channel masks and
// pristine bytes). Bitmap carries it without looking inside: copies share it, size and
// format changes keep it, clear() drops it. The codec that made it judges whether it
// still applies to the picture it is handed.
namespace vornelle {

class FileTraits {
  public:
    virtual ~FileTraits() = default;
};

}  // namespace vornelle
