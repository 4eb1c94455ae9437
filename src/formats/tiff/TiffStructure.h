#pragma once
// The layout of a TIFF file: header, directory chain, entries and strip tables.
// No pixels are read here; the decoder (TiffReader) asks for entries by tag and strips by
// index and reads the pixel data itself.
//
// Layout, every number in the byte order the header names ("II" least significant byte
// first, "MM" most significant first):
//   header     0: "II" or "MM", 2: 42, 4: offset of the first directory
//   directory  0: entry count N (16 bits), 2: N entries of 12 bytes, 2+12N: next offset
//   entry      0: tag, 2: field type, 4: count, 8: value, or the offset of the values
// A SHORT entry with count 1 has its value in the first two bytes of the value field;
// every other entry's value field is one 32-bit number. StripOffsets (273) and
// StripByteCounts (279) with a count above 1 point at arrays of SHORT or LONG numbers
// (two SHORTs sit in the value field itself).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/FileIO.h"
#include "graphics/LittleEndian.h"

namespace vornelle {

constexpr uint16_t kTagStripOffsets = 273;
constexpr uint16_t kTagStripByteCounts = 279;

// Numbers in a file's byte order.
inline uint16_t tiffWord(const uint8_t* p, bool intel) {
    return intel ? le::get16(p) : be::get16(p);
}
inline uint32_t tiffLong(const uint8_t* p, bool intel) {
    return intel ? le::get32(p) : be::get32(p);
}

struct TTiffEntry {
    uint16_t Tag = 0;
    uint16_t FieldType = 0;
    uint32_t Count = 0;
    uint32_t Value = 0;
};

struct TStripInfo {
    uint32_t Offset = 0;
    uint32_t ByteCount = 0;
};

// An open file with a read position, walked while the structure is read.
class TiffStream {
  public:
    explicit TiffStream(const std::string& path) : file_(path) {}
    int64_t size() const { return file_.size(); }
    int64_t position() const { return pos_; }
    void seek(int64_t pos) { pos_ = pos; }
    // Reads up to n bytes at the position and moves past them; returns how many arrived.
    size_t read(void* buf, size_t n) {
        size_t got = file_.readAt(pos_, buf, n);
        pos_ += int64_t(got);
        return got;
    }

  private:
    InputFile file_;
    int64_t pos_ = 0;
};

class TFileTiff;

// One image file directory.
class TGraphicTiff {
  public:
    explicit TGraphicTiff(TFileTiff* owner) : OwnerFile(owner) {}
    TGraphicTiff(const TGraphicTiff&) = delete;
    TGraphicTiff& operator=(const TGraphicTiff&) = delete;

    // Reads the directory that starts at the stream's position.
    void ReadIfd(TiffStream& file);
    // The last entry bearing the tag, or null.
    const TTiffEntry* EntryByTag(uint16_t tag) const;
    // Null without a strip table or past its end.
    const TStripInfo* GetStrip(uint16_t index) const;
    uint16_t StripCount() const { return NumStrips; }

    uint16_t EntryCount = 0;
    bool ReadFailed = false;
    TFileTiff* OwnerFile = nullptr;
    int64_t NextOffsetPos = 0;
    std::vector<TTiffEntry> Entries;
    uint32_t NextIfdOffset = 0;
    std::vector<TStripInfo> Strips;  // empty where there is no strip table
    uint16_t NumStrips = 0;

  private:
    void readStripTable(TiffStream& file);
};

// One file: its byte order and its directories in chain order.
class TFileTiff {
  public:
    TFileTiff() = default;
    ~TFileTiff() { ClearIfds(); }
    TFileTiff(const TFileTiff&) = delete;
    TFileTiff& operator=(const TFileTiff&) = delete;

    const std::string& fileName() const { return fileName_; }
    // Reads the whole structure of the named file; a name that does not exist is first
    // created holding an empty header. The name already recorded is not read again.
    void setFileName(const std::string& name);

    int IfdCount() const { return int(Ifds.size()); }
    TGraphicTiff* GetIfd(uint8_t index) const {
        return index < Ifds.size() ? Ifds[index].get() : nullptr;
    }
    TGraphicTiff* AddIfd(TiffStream& file, int32_t offset);
    void ClearIfds() { Ifds.clear(); }

    int64_t FileSize = 0;
    std::vector<std::unique_ptr<TGraphicTiff>> Ifds;
    bool IntelOrder = true;
    bool Valid = false;

  private:
    std::string fileName_;
};

}  // namespace vornelle
