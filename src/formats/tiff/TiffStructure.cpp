#include "formats/tiff/TiffStructure.h"

#include "graphics/Errors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <unordered_set>

namespace vornelle {

namespace {

constexpr size_t kEntrySize = 12;

// The decoder reaches directories by an 8-bit index and refuses a 257th with a range
// error, so reading further along the chain would only cost memory.
constexpr int kMaxIfds = 257;

// Creates the file holding only a header with no directory; failure is not an error here.
void createEmptyHeader(const std::string& name, bool intel) {
    int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return;
    const uint8_t order = intel ? 'I' : 'M';
    const uint8_t header[8] = {order, order, uint8_t(intel ? 42 : 0), uint8_t(intel ? 0 : 42)};
    [[maybe_unused]] ssize_t n = ::write(fd, header, sizeof header);
    ::close(fd);
}

// What a directory listing says of the name: the size of a regular file, else 0.
int64_t listedSize(const std::string& name) {
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return st.st_size;
}

}  // namespace

// --- TGraphicTiff ------------------------------------------------------------------------

void TGraphicTiff::ReadIfd(TiffStream& file) {
    if (!OwnerFile) return;
    const bool intel = OwnerFile->IntelOrder;
    try {
        uint8_t countBytes[2];
        if (file.read(countBytes, 2) != 2) {
            ReadFailed = true;
            return;
        }
        const uint16_t declared = tiffWord(countBytes, intel);
        NextOffsetPos = file.position();
        if (declared > 0) {
            std::vector<uint8_t> raw(size_t(declared) * kEntrySize);
            const size_t got = file.read(raw.data(), raw.size());
            NextOffsetPos = file.position();
            // Entries cut short by the end of the file are dropped, and with them the
            // strip table and the rest of the chain.
            EntryCount = uint16_t(got / kEntrySize);
            Entries.resize(EntryCount);
            for (size_t i = 0; i < EntryCount; ++i) {
                const uint8_t* p = raw.data() + i * kEntrySize;
                TTiffEntry& e = Entries[i];
                e.Tag = tiffWord(p, intel);
                e.FieldType = tiffWord(p + 2, intel);
                e.Count = tiffLong(p + 4, intel);
                e.Value = (e.FieldType == 3 && e.Count == 1) ? tiffWord(p + 8, intel)
                                                             : tiffLong(p + 8, intel);
            }
            if (EntryCount != declared) {
                ReadFailed = true;
                return;
            }
        }
        readStripTable(file);
    } catch (const std::bad_alloc&) {
        ReadFailed = true;
        return;
    }

    uint8_t next[4];
    file.seek(NextOffsetPos);
    NextIfdOffset = file.read(next, 4) == 4 ? tiffLong(next, intel) : 0;
}

void TGraphicTiff::readStripTable(TiffStream& file) {
    const bool intel = OwnerFile->IntelOrder;
    uint32_t offsetCount = 0, byteCountCount = 0;
    for (const TTiffEntry& e : Entries) {
        if (e.Tag == kTagStripOffsets) offsetCount = e.Count;
        if (e.Tag == kTagStripByteCounts) byteCountCount = e.Count;
    }
    // Differing counts, or more strips than a table can hold: no strip table.
    if (offsetCount != byteCountCount || offsetCount > 0xFFFF) return;
    NumStrips = uint16_t(offsetCount);
    Strips.assign(NumStrips, TStripInfo{});
    if (NumStrips == 0) return;

    std::vector<uint8_t> raw;
    for (const TTiffEntry& e : Entries) {
        const bool isOffsets = e.Tag == kTagStripOffsets;
        if (!isOffsets && e.Tag != kTagStripByteCounts) continue;
        uint32_t TStripInfo::*field = isOffsets ? &TStripInfo::Offset : &TStripInfo::ByteCount;
        if (e.Count == 1) {
            Strips[0].*field = e.Value;
            continue;
        }
        // Arrays are SHORT or LONG numbers as the field type says; two SHORTs fit in
        // the value field itself.
        const bool shorts = e.FieldType == 3;
        if (shorts && NumStrips == 2) {
            Strips[0].*field = intel ? e.Value & 0xFFFF : e.Value >> 16;
            Strips[1].*field = intel ? e.Value >> 16 : e.Value & 0xFFFF;
            continue;
        }
        // An array lying partly beyond the end of the file leaves no strip table.
        const size_t size = shorts ? 2 : 4;
        raw.resize(size_t(NumStrips) * size);
        file.seek(int64_t(e.Value));
        if (int32_t(e.Value) < 0 || file.read(raw.data(), raw.size()) != raw.size()) {
            Strips.clear();
            NumStrips = 0;
            return;
        }
        for (size_t i = 0; i < NumStrips; ++i) {
            Strips[i].*field = shorts ? tiffWord(&raw[i * 2], intel) : tiffLong(&raw[i * 4], intel);
        }
    }
}

const TTiffEntry* TGraphicTiff::EntryByTag(uint16_t tag) const {
    const TTiffEntry* found = nullptr;
    for (const TTiffEntry& e : Entries) {
        if (e.Tag == tag) found = &e;
    }
    return found;
}

const TStripInfo* TGraphicTiff::GetStrip(uint16_t index) const {
    return index < Strips.size() ? &Strips[index] : nullptr;
}

// --- TFileTiff ---------------------------------------------------------------------------

TGraphicTiff* TFileTiff::AddIfd(TiffStream& file, int32_t offset) {
    auto ifd = std::make_unique<TGraphicTiff>(this);
    file.seek(offset);
    ifd->ReadIfd(file);
    Ifds.push_back(std::move(ifd));
    return Ifds.back().get();
}

void TFileTiff::setFileName(const std::string& name) {
    if (!name.empty() && ::access(name.c_str(), F_OK) != 0) createEmptyHeader(name, IntelOrder);
    if (name.empty()) {
        ClearIfds();
        fileName_.clear();
        FileSize = 0;
        Valid = false;
        return;
    }
    if (name == fileName_) return;

    ClearIfds();
    Valid = false;
    FileSize = listedSize(name);
    if (FileSize < 8) return;

    try {
        TiffStream file(name);
        uint8_t header[8];
        if (file.read(header, 8) != 8) return;

        Valid = true;
        if (header[0] == 'I' && header[1] == 'I') {
            IntelOrder = true;
        } else if (header[0] == 'M' && header[1] == 'M') {
            IntelOrder = false;
        } else {
            Valid = false;
        }
        int32_t first = 0;
        if (Valid) {
            if (tiffWord(header + 2, IntelOrder) != 42) Valid = false;
            first = int32_t(tiffLong(header + 4, IntelOrder));
        }
        fileName_ = name;

        // A chain that leads back to a directory already read ends there.
        std::unordered_set<int32_t> seen;
        int32_t offset = first;
        while (Valid && offset >= 8 && IfdCount() < kMaxIfds && seen.insert(offset).second) {
            offset = int32_t(AddIfd(file, offset)->NextIfdOffset);
        }
    } catch (const Error&) {
        // Cannot be opened: not valid, as a file too short to hold a header.
        Valid = false;
    }
}

}  // namespace vornelle
