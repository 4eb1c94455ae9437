// The resolution of a JPEG file.
//
// JFIF APP0, counted from the "J" of the five bytes "JFIF\0" (searched for in the first
// 50 bytes of the file, where a JFIF file has it at offset 6):
//   +0 "JFIF\0"   +5 version (2)   +7 unit: 0 none, 1 dots per inch, 2 dots per cm
//   +8 horizontal density (big-endian 16 bits)   +10 vertical density (big-endian 16 bits)
//
// Exif (when there is no JFIF): an APP1 segment (FF E1, 16-bit big-endian length that
// counts itself) holding "Exif\0\0" and then a TIFF structure: "II" or "MM" byte order,
// 42, the offset of IFD0; IFD0 is a 16-bit entry count and 12-byte entries (tag, type,
// count, value or offset). XResolution (tag 282) is a RATIONAL (two 32-bit numbers at the
// offset), ResolutionUnit (tag 296) a SHORT: 2 inch (the default), 3 centimetre;
// Orientation (tag 274) a SHORT from 1 to 8 (how the stored rows and columns lie).
// Offsets inside the TIFF structure count from its first byte.
#include "formats/JfifDensity.h"

#include <cerrno>
#include <cmath>
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "formats/FileIO.h"
#include "graphics/Errors.h"
#include "graphics/LittleEndian.h"

namespace vornelle {
namespace {

constexpr size_t kSearchLength = 50;
constexpr double kDefaultDpi = 72.0;

// Offset of "JFIF\0" in the first bytes of a file, or -1.
long findJfif(const uint8_t* bytes, size_t n) {
    static constexpr uint8_t kTag[5] = {'J', 'F', 'I', 'F', 0};
    for (size_t i = 0; i + 5 <= n; ++i) {
        if (std::memcmp(bytes + i, kTag, 5) == 0) return long(i);
    }
    return -1;
}

// A bounds-checked view of the TIFF structure inside an Exif segment.
class TiffView {
  public:
    TiffView(const uint8_t* data, size_t size, bool bigEndian)
        : data_(data), size_(size), big_(bigEndian) {}

    bool u16(size_t off, uint32_t& v) const {
        if (off > size_ || size_ - off < 2) return false;
        v = big_ ? be::get16(data_ + off) : le::get16(data_ + off);
        return true;
    }
    bool u32(size_t off, uint32_t& v) const {
        if (off > size_ || size_ - off < 4) return false;
        v = big_ ? be::get32(data_ + off) : le::get32(data_ + off);
        return true;
    }

  private:
    const uint8_t* data_;
    size_t size_;
    bool big_;
};

// What this program reads of an Exif segment; 0 for what it does not hold.
struct ExifFields {
    double resolution = 0;  // dots per inch
    int orientation = 0;    // 1..8
};

// The fields of the TIFF structure of an Exif segment; none when it is damaged.
ExifFields exifFields(const uint8_t* tiff, size_t size) {
    if (size < 8) return {};
    bool big;
    if (tiff[0] == 'I' && tiff[1] == 'I')
        big = false;
    else if (tiff[0] == 'M' && tiff[1] == 'M')
        big = true;
    else
        return {};
    TiffView view(tiff, size, big);
    uint32_t magic, ifd, count;
    if (!view.u16(2, magic) || magic != 42 || !view.u32(4, ifd) || !view.u16(ifd, count)) return {};
    double resolution = 0;
    uint32_t unit = 2, orientation = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const size_t entry = size_t(ifd) + 2 + size_t(i) * 12;
        uint32_t tag, type, n, value;
        if (!view.u16(entry, tag) || !view.u16(entry + 2, type) || !view.u32(entry + 4, n))
            return {};
        if (tag == 282 && type == 5 && n >= 1) {  // XResolution, RATIONAL
            uint32_t offset, num, den;
            if (!view.u32(entry + 8, offset) || !view.u32(offset, num) ||
                !view.u32(size_t(offset) + 4, den))
                return {};
            if (den != 0) resolution = double(num) / double(den);
        } else if (tag == 296 && type == 3 && n >= 1) {  // ResolutionUnit, SHORT
            if (!view.u16(entry + 8, value)) return {};
            unit = value;
        } else if (tag == 274 && type == 3 && n >= 1) {  // Orientation, SHORT
            if (!view.u16(entry + 8, value)) return {};
            orientation = value;
        }
    }
    ExifFields fields;
    if (unit == 3) fields.resolution = resolution * 2.54;
    if (unit == 2) fields.resolution = resolution;  // no unit: only an aspect ratio
    if (orientation >= 1 && orientation <= 8) fields.orientation = int(orientation);
    return fields;
}

// The fields of the first Exif APP1 segment before the picture data; none without one.
ExifFields findExif(const InputFile& file) {
    uint8_t head[4];
    if (file.readAt(0, head, 2) != 2 || head[0] != 0xFF || head[1] != 0xD8) return {};
    int64_t pos = 2;
    for (int segments = 0; segments < 256; ++segments) {
        if (file.readAt(pos, head, 4) != 4 || head[0] != 0xFF) return {};
        const uint8_t marker = head[1];
        if (marker == 0xFF) {  // fill byte
            ++pos;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) return {};  // picture data or end: no Exif
        const size_t length = size_t(head[2]) << 8 | head[3];
        if (length < 2) return {};
        if (marker == 0xE1 && length >= 2 + 6 + 8) {
            std::vector<uint8_t> segment(length - 2);
            if (file.readAt(pos + 4, segment.data(), segment.size()) != segment.size()) return {};
            if (std::memcmp(segment.data(), "Exif\0\0", 6) == 0)
                return exifFields(segment.data() + 6, segment.size() - 6);
        }
        pos += 2 + int64_t(length);
    }
    return {};
}

}  // namespace

double ReadJfifDensity(const std::string& fileName) {
    InputFile file(fileName);
    uint8_t head[kSearchLength];
    const size_t n = file.readAt(0, head, sizeof head);
    const long p = findJfif(head, n);
    double result;
    uint8_t fields[3];
    if (p >= 0 && file.readAt(p + 7, fields, 3) == 3) {
        result = double(uint32_t(fields[1]) << 8 | fields[2]);
        if (fields[0] == 2) result *= 2.54;
    } else {
        result = findExif(file).resolution;
        if (!(result > 0) || !std::isfinite(result)) result = kDefaultDpi;
    }
    return result < 2 ? 1.0 : result;
}

int ReadExifOrientation(const std::string& fileName) {
    const int orientation = findExif(InputFile(fileName)).orientation;
    return orientation != 0 ? orientation : 1;
}

void WriteJfifDensity(const std::string& fileName, int dpi) {
    const int fd = ::open(fileName.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        throw Error("Impossible d'ouvrir le fichier \"" + fileName + "\". " + systemReason(errno));
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    uint8_t head[kSearchLength + 12];
    ssize_t n = ::pread(fd, head, sizeof head, 0);
    if (n < 0) n = 0;
    const long p = findJfif(head, std::min(size_t(n), kSearchLength));
    // A header cut short by the end of the file is left alone rather than extended.
    if (p < 0 || size_t(n) < size_t(p) + 12) return;
    const uint8_t hi = uint8_t((dpi >> 8) & 0xFF), lo = uint8_t(dpi & 0xFF);
    const uint8_t fields[5] = {1, hi, lo, hi, lo};
    const ssize_t written = ::pwrite(fd, fields, sizeof fields, p + 7);
    if (written != ssize_t(sizeof fields)) {
        throw Error("Erreur d'écriture dans le fichier \"" + fileName + "\". " +
                    systemReason(written < 0 ? errno : ENOSPC));
    }
}

}  // namespace vornelle
