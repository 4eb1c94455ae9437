#include "formats/ParallelDeflate.h"

#include <gtest/gtest.h>
#include <random>
#include <vector>

#include <zlib.h>

#include "graphics/Errors.h"

using namespace vornelle;

namespace {

enum class Content { Mixed, Noise, Zeros };

// Piece contents that lead libdeflate to every kind of block: text-like runs (dynamic
// codes), noise (stored blocks), zeros (long matches), a few bytes (fixed codes).
void fill(uint8_t* p, size_t n, Content content, std::mt19937& rng) {
    int kind = content == Content::Noise ? 1 : content == Content::Zeros ? 2 : int(rng() % 4);
    static const char words[] = "le chat dort sur la chaise pendant que le chien garde la porte ";
    for (size_t i = 0; i < n; ++i) {
        switch (kind) {
            case 0:
                p[i] = uint8_t(words[(i + rng() % 2) % (sizeof words - 1)]);
                break;
            case 1:
                p[i] = uint8_t(rng());
                break;
            case 2:
                p[i] = 0;
                break;
            default:
                p[i] = uint8_t(i / 7);
                break;
        }
    }
}

struct DeflateCase {
    const char* name;
    int threads;
    int pieces;
    size_t maxPiece;  // piece sizes drawn from 1 to this
    Content content;
};

void PrintTo(const DeflateCase& c, std::ostream* os) {
    *os << c.name;
}

class ParallelDeflateJoin : public ::testing::TestWithParam<DeflateCase> {};

}  // namespace

// The pieces, compressed apart and joined, make one zlib stream of exactly the data: the
// last-block bits cleared, every piece brought to a byte boundary whatever bit its final
// block ended on, one Adler-32, nothing after it.
TEST_P(ParallelDeflateJoin, OneStreamOfAllThePieces) {
    const DeflateCase c = GetParam();
    std::mt19937 rng(42);
    std::vector<uint8_t> data, stream;
    {
        ParallelDeflate z(
            [&](const uint8_t* p, size_t n) { stream.insert(stream.end(), p, p + n); }, c.threads);
        for (int i = 0; i < c.pieces; ++i) {
            const size_t n = 1 + rng() % c.maxPiece;
            uint8_t* p = z.piece(n);
            fill(p, n, c.content, rng);
            data.insert(data.end(), p, p + n);
            z.push(int(rng() % 13));  // every level, stored blocks only at 0
        }
        z.finish();
    }
    std::vector<uint8_t> back(data.size() + 1);
    uLongf backLen = back.size();
    uLong used = stream.size();
    ASSERT_EQ(uncompress2(back.data(), &backLen, stream.data(), &used), Z_OK);
    EXPECT_EQ(used, stream.size()) << "bytes after the end of the stream";
    back.resize(backLen);
    EXPECT_TRUE(back == data) << "decompressed " << back.size() << " bytes of " << data.size();
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ParallelDeflateJoin,
    ::testing::Values(DeflateCase{"NoData", 2, 0, 1, Content::Mixed},
                      DeflateCase{"OnePieceInTheCallersThread", 1, 1, 300, Content::Mixed},
                      DeflateCase{"ManySmallPiecesInTheCallersThread", 1, 400, 3000,
                                  Content::Mixed},
                      DeflateCase{"ManySmallPiecesOnTwoThreads", 2, 400, 3000, Content::Mixed},
                      DeflateCase{"NoiseOnFourThreads", 4, 30, 200000, Content::Noise},
                      DeflateCase{"LongRunsOnTwoThreads", 2, 8, 3 << 20, Content::Zeros}),
    [](const auto& info) { return std::string(info.param.name); });

// A failing sink (a full disk) stops the work: its exception reaches the caller, and the
// threads still in flight are stopped without a hang.
TEST(ParallelDeflate, SinkFailureReachesTheCaller) {
    for (int threads : {1, 2}) {
        SCOPED_TRACE(threads);
        int calls = 0;
        std::mt19937 rng(1);
        auto run = [&] {
            ParallelDeflate z(
                [&](const uint8_t*, size_t) {
                    if (++calls == 3) throw Error("disque plein");
                },
                threads);
            for (int i = 0; i < 50; ++i) {
                fill(z.piece(100000), 100000, Content::Noise, rng);
                z.push(6);
            }
            z.finish();
        };
        EXPECT_THROW(run(), Error);
        EXPECT_EQ(calls, 3);
    }
}
