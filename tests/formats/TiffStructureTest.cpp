// The TIFF structure reader against small files built here, in both byte orders.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/TestData.h"
#include "formats/tiff/TiffStructure.h"

using namespace vornelle;

namespace {

struct E {
    uint16_t tag, type;
    uint32_t count, value;
};

// Writes numbers in one byte order.
struct TiffBytes {
    // True writes each number least significant byte first ("II" files); false writes most
    // significant byte first ("MM" files).
    bool intel = true;
    std::vector<uint8_t> b;

    // Takes a 32-bit argument but writes only its low 16 bits; anything above is dropped, so
    // callers may pass tag and type fields directly.
    void u16(uint32_t v) {
        if (intel) {
            b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)});
        } else {
            b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)});
        }
    }
    void u32(uint32_t v) {
        if (intel) {
            b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
        } else {
            b.insert(b.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
        }
    }
    // Always 8 bytes: two order letters, the magic number and the first directory offset, so a
    // directory written straight after the header starts at offset 8.
    void header(uint32_t first, uint16_t magic = 42) {
        b.insert(b.end(), intel ? 'I' : 'M');
        b.insert(b.end(), intel ? 'I' : 'M');
        u16(magic);
        u32(first);
    }
    // A directory at the end; a SHORT with count 1 sits in the first two value bytes.
    void ifd(const std::vector<E>& entries, uint32_t next) {
        // Layout is a 2-byte entry count, 12 bytes per entry and a 4-byte next offset, so n
        // entries take 6 + 12n bytes; with two entries after the header, data that follows starts
        // at 8 + 2 + 24 + 4 = 38.
        u16(uint32_t(entries.size()));
        for (const E& e : entries) {
            u16(e.tag);
            u16(e.type);
            u32(e.count);
            // Every other type and count writes the value as one 32-bit number, so a SHORT pair
            // must be packed by the caller.
            if (e.type == 3 && e.count == 1) {
                u16(e.value);
                u16(0);
            } else {
                u32(e.value);
            }
        }
        u32(next);
    }
    uint32_t size() const { return uint32_t(b.size()); }
};

// Only the little-endian header; the caller appends directories.
TiffBytes intelFile(uint32_t first) {
    TiffBytes t;
    t.header(first);
    return t;
}

using TagValues = std::vector<std::pair<uint16_t, std::optional<uint32_t>>>;

// The defaults describe a valid file with one directory that read without failure and has no strip
// table. Each builder assigns through the comma operator and returns a copy of *this, so calls
// chain on a temporary, as in Expect().failed().tags(...).
struct Expect {
    bool valid = true;
    int ifds = 1;
    bool readFailed = false;  // of the first directory
    int strips = 0;           // of the first directory
    std::optional<TStripInfo> lastStrip;
    TagValues values;  // tag -> value of the first directory, none where absent

    // An invalid file is also expected to have no directories.
    Expect invalid() { return valid = false, ifds = 0, *this; }
    Expect dirs(int n) { return ifds = n, *this; }
    Expect failed() { return readFailed = true, *this; }
    Expect stripTable(int n, TStripInfo last) { return strips = n, lastStrip = last, *this; }
    Expect tags(TagValues v) { return values = std::move(v), *this; }
};

struct StructureCase {
    const char* name;
    std::vector<uint8_t> bytes;
    Expect expect;
};

// Lets googletest print a case by its name instead of dumping its byte vector.
void PrintTo(const StructureCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<StructureCase> structureCases() {
    std::vector<StructureCase> cases;
    {
        // Motorola order: 00 2A is 42, a SHORT's value is the first two bytes.
        TiffBytes t;
        t.intel = false;
        t.header(8);
        // Count 2; entry 01 06 is tag 262, SHORT, count 1, value 00 05 = 5; entry 01 00 is tag
        // 256, type 4, count 1, value 00 00 01 00 = 256; then a next offset of 0.
        t.b.insert(t.b.end(),
                   {0,    2,    0x01, 0x06, 0, 3, 0, 0, 0,    1,    0x00, 0x05, 0x00, 0x00,  //
                    0x01, 0x00, 0,    4,    0, 0, 0, 1, 0x00, 0x00, 0x01, 0x00,              //
                    0,    0,    0,    0});
        cases.push_back({"motorola_values", t.b, Expect().tags({{262, 5}, {256, 256}})});
    }
    // Each first offset lies inside the 8-byte header: the file stays valid but no directory is
    // read, although one is present at offset 8.
    for (uint32_t first : {0u, 1u, 4u, 7u}) {
        TiffBytes t = intelFile(first);
        t.ifd({{256, 4, 1, 1}}, 0);
        cases.push_back({"first_offset_below_8", t.b, Expect().dirs(0)});
    }
    {
        TiffBytes t = intelFile(8);
        // Strip offset 300 lies past the end of this 38-byte file, yet the single strip is still
        // expected in the table.
        t.ifd({{273, 4, 1, 300}, {279, 4, 1, 120}}, 0);
        cases.push_back({"one_strip_from_entries", t.b, Expect().stripTable(1, {300, 120})});
    }
    {
        // SHORT strip entries with count 1 hold the value in their first two bytes.
        TiffBytes t;
        t.intel = false;
        t.header(8);
        t.ifd({{273, 3, 1, 300}, {279, 3, 1, 120}}, 0);
        cases.push_back({"one_short_strip_motorola", t.b, Expect().stripTable(1, {300, 120})});
    }
    for (bool intel : {true, false}) {
        // Arrays of 32-bit numbers, wherever they lie, in the file's order.
        TiffBytes t;
        t.intel = intel;
        t.header(8);
        // The offsets array sits at 38 and takes 12 bytes, so the byte counts array starts at 50.
        t.ifd({{273, 4, 3, 8 + 2 + 24 + 4}, {279, 4, 3, 8 + 2 + 24 + 4 + 12}}, 0);
        for (uint32_t v : {1000u, 2000u, 3000u, 10u, 20u, 30u}) t.u32(v);
        cases.push_back({"strip_arrays", t.b, Expect().stripTable(3, {3000, 30})});
    }
    for (bool intel : {true, false}) {
        // SHORT arrays: a pair sits in the value field itself, three lie elsewhere.
        auto pair = [intel](uint32_t a, uint32_t b) { return intel ? a | b << 16 : a << 16 | b; };
        TiffBytes t;
        t.intel = intel;
        t.header(8);
        t.ifd({{273, 3, 2, pair(100, 200)}, {279, 3, 2, pair(7, 9)}}, 0);
        cases.push_back({"short_pairs_inline", t.b, Expect().stripTable(2, {200, 9})});

        TiffBytes u;
        u.intel = intel;
        u.header(8);
        // Three SHORT offsets take 6 bytes from 38, so the LONG counts start at 44; the two arrays
        // have different types.
        u.ifd({{273, 3, 3, 8 + 2 + 24 + 4}, {279, 4, 3, 8 + 2 + 24 + 4 + 6}}, 0);
        for (uint32_t v : {100u, 200u, 300u}) u.u16(v);
        for (uint32_t v : {10u, 20u, 30u}) u.u32(v);
        cases.push_back({"short_array", u.b, Expect().stripTable(3, {300, 30})});
    }
    {
        TiffBytes t = intelFile(8);
        // Counts of 3 and 2 disagree, and both arrays point past the file's end; the expectation
        // is an empty strip table.
        t.ifd({{273, 4, 3, 100}, {279, 4, 2, 100}}, 0);
        cases.push_back({"three_offsets_two_counts", t.b, Expect()});
    }
    {
        TiffBytes t = intelFile(8);
        // Tag 256 appears twice; the later value 20 must be the one found, and 258, never written,
        // must be absent.
        t.ifd({{256, 4, 1, 10}, {257, 4, 1, 7}, {256, 4, 1, 20}}, 0);
        cases.push_back(
            {"later_duplicate_wins", t.b, Expect().tags({{256, 20}, {257, 7}, {258, {}}})});
    }
    {
        // Count 0: the next offset follows the count directly.
        TiffBytes t = intelFile(8);
        // The empty directory at 8 takes 6 bytes, so the next one is written at 14.
        t.ifd({}, 14);
        t.ifd({{256, 4, 1, 5}}, 0);
        cases.push_back({"entry_count_zero", t.b, Expect().dirs(2)});
    }
    {
        TiffBytes t = intelFile(8);
        // The next offset points back at this directory; it must be counted once.
        t.ifd({{256, 4, 1, 5}}, 8);
        cases.push_back({"chain_loops_to_itself", t.b, Expect()});
    }
    {
        TiffBytes t = intelFile(8);
        // The first directory ends at 8 + 2 + 12 + 4 = 26; the second points back to 8, and the
        // count stops at two.
        t.ifd({{256, 4, 1, 5}}, 26);
        t.ifd({{256, 4, 1, 6}}, 8);
        cases.push_back({"chain_loops_to_first", t.b, Expect().dirs(2)});
    }
    {
        // Five entries declared, two present: the chain ends, no strip table.
        TiffBytes t = intelFile(8);
        t.ifd({{273, 4, 1, 8}, {279, 4, 1, 4}}, 0);
        // Byte 8 is the low byte of the Intel entry count; dropping the last 4 bytes removes the
        // next offset, so the read runs out after the two real entries.
        t.b[8] = 5;
        t.b.resize(t.b.size() - 4);
        cases.push_back({"entries_beyond_end", t.b, Expect().failed().tags({{273, 8}})});
    }
    {
        // A strip array beyond the end: no strip table, the chain goes on.
        TiffBytes t = intelFile(8);
        // The second, empty directory starts at 38; only the offsets array at 5000 lies outside
        // the file.
        t.ifd({{273, 4, 3, 5000}, {279, 4, 3, 8}}, 38);
        t.ifd({}, 0);
        cases.push_back({"strip_array_beyond_end", t.b, Expect().dirs(2)});
    }
    {
        TiffBytes t = intelFile(8);
        t.ifd({{273, 4, 70000, 8}, {279, 4, 70000, 8}}, 0);
        // Padding with 280000 zero bytes puts both arrays, which overlap the header at offset 8,
        // inside the file; still no strip table is expected.
        t.b.resize(t.b.size() + 70000 * 4);
        cases.push_back({"more_than_65535_strips", t.b, Expect()});
    }
    {
        TiffBytes t = intelFile(8);
        t.ifd({{256, 4, 1, 5}}, 0);
        // "IM" is neither order marker.
        t.b[1] = 'M';
        cases.push_back({"unknown_byte_order", t.b, Expect().invalid()});
    }
    {
        TiffBytes t;
        t.header(8, 43);
        t.ifd({{256, 4, 1, 5}}, 0);
        cases.push_back({"magic_not_42", t.b, Expect().invalid()});
    }
    {
        // A header alone pointing past the end still yields one directory, marked as failed.
        TiffBytes t = intelFile(5000);
        cases.push_back({"first_directory_beyond_end", t.b, Expect().failed()});
    }
    return cases;
}

class TiffStructure : public testing::TestWithParam<StructureCase> {};

TEST_P(TiffStructure, ReadsAsExpected) {
    const StructureCase& c = GetParam();
    const Expect& x = c.expect;
    // Each case writes its bytes to its own temporary file before reading.
    vtest::TempDir dir;
    const std::string path = (dir / "t.tif").string();
    vtest::writeFileBytes(path, c.bytes);

    TFileTiff tiff;
    tiff.setFileName(path);
    EXPECT_EQ(tiff.Valid, x.valid);
    EXPECT_EQ(tiff.FileSize, int64_t(c.bytes.size()));
    EXPECT_EQ(tiff.fileName(), path);
    ASSERT_EQ(tiff.IfdCount(), x.ifds);
    // The index equal to the count is one past the end and must give null.
    EXPECT_EQ(tiff.GetIfd(uint8_t(x.ifds)), nullptr);
    if (x.ifds == 0) return;

    const TGraphicTiff* ifd = tiff.GetIfd(0);
    EXPECT_EQ(ifd->ReadFailed, x.readFailed);
    if (x.readFailed) {
        // A failed directory reports next offset 0, which ends the chain.
        EXPECT_EQ(ifd->NextIfdOffset, 0u);
    }
    ASSERT_EQ(ifd->StripCount(), x.strips);
    EXPECT_EQ(ifd->GetStrip(uint16_t(x.strips)), nullptr);
    if (x.lastStrip) {
        const TStripInfo* s = ifd->GetStrip(uint16_t(x.strips - 1));
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->Offset, x.lastStrip->Offset);
        EXPECT_EQ(s->ByteCount, x.lastStrip->ByteCount);
    }
    for (const auto& [tag, value] : x.values) {
        const TTiffEntry* e = ifd->EntryByTag(tag);
        // An empty optional in the expectation means the tag must not be found.
        ASSERT_EQ(e != nullptr, value.has_value()) << "tag " << tag;
        if (e) {
            EXPECT_EQ(e->Value, *value) << "tag " << tag;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Files, TiffStructure, testing::ValuesIn(structureCases()),
                         [](const testing::TestParamInfo<StructureCase>& i) {
                             // The index suffix keeps test names unique, since the loops add
                             // several cases with the same name.
                             return std::string(i.param.name) + "_" + std::to_string(i.index);
                         });

// The name setter's own steps: creation, no second read, short files, clearing.
TEST(TiffStructureName, SetterSteps) {
    vtest::TempDir dir;
    const std::string good = (dir / "good.tif").string();
    TiffBytes t;
    t.intel = false;
    t.header(8);
    t.ifd({{256, 4, 1, 5}}, 0);
    vtest::writeFileBytes(good, t.b);

    TFileTiff tiff;
    tiff.setFileName(good);
    ASSERT_TRUE(tiff.Valid);
    EXPECT_FALSE(tiff.IntelOrder);
    ASSERT_EQ(tiff.IfdCount(), 1);

    // The recorded name is not read again, whatever the file now holds.
    vtest::writeFileBytes(good, {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'});
    // Setting the same name again does not reread it: the earlier result remains although the file
    // now holds nine 'x' bytes.
    tiff.setFileName(good);
    EXPECT_TRUE(tiff.Valid);
    EXPECT_EQ(tiff.IfdCount(), 1);

    // Under 8 bytes: not valid, no directories, the recorded name stays.
    const std::string shortFile = (dir / "short.tif").string();
    vtest::writeFileBytes(shortFile, {'I', 'I', 42, 0, 8, 0, 0});
    tiff.setFileName(shortFile);
    EXPECT_FALSE(tiff.Valid);
    EXPECT_EQ(tiff.IfdCount(), 0);
    // FileSize follows the short file even though the recorded name stays the earlier one.
    EXPECT_EQ(tiff.FileSize, 7);
    EXPECT_EQ(tiff.fileName(), good);

    // A missing name is created as an empty header in the last byte order seen.
    const std::string missing = (dir / "new.tif").string();
    tiff.setFileName(missing);
    // Magic 00 2A and first offset 0, in Motorola order because that was the order of the last
    // file read.
    EXPECT_EQ(vtest::readFileBytes(missing), (std::vector<uint8_t>{'M', 'M', 0, 42, 0, 0, 0, 0}));
    EXPECT_TRUE(tiff.Valid);
    EXPECT_EQ(tiff.IfdCount(), 0);
    EXPECT_EQ(tiff.fileName(), missing);

    TFileTiff fresh;
    const std::string missing2 = (dir / "new2.tif").string();
    fresh.setFileName(missing2);
    // A fresh object has no earlier order and writes an Intel header.
    EXPECT_EQ(vtest::readFileBytes(missing2), (std::vector<uint8_t>{'I', 'I', 42, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(fresh.Valid);

    // A name that can be neither read nor created.
    fresh.setFileName((dir / "no" / "such.tif").string());
    EXPECT_FALSE(fresh.Valid);
    // The failed name is not recorded; the previous name stays.
    EXPECT_EQ(fresh.fileName(), missing2);

    // An empty name clears the object: not valid, size 0 and an empty name.
    tiff.setFileName("");
    EXPECT_FALSE(tiff.Valid);
    EXPECT_EQ(tiff.FileSize, 0);
    EXPECT_EQ(tiff.fileName(), "");
}

}  // namespace
