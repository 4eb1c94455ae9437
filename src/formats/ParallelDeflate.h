#pragma once
// One zlib stream made of pieces compressed side by side.
//
// The caller fills the data in pieces, in order (a PNG writer: a band of filtered rows at a
// time). Each piece is compressed on its own by libdeflate on a small pool of threads, and
// the pieces come out in order, joined into one zlib stream (header, the pieces' deflate
// blocks, one Adler-32 of the whole) that is handed to the sink as it grows.
//
// Joining: libdeflate compresses whole buffers and always ends with a final block, so each
// piece's final block is found (zlib's inflate, stopping at block boundaries), its last-
// block bit cleared, and the piece closed with an empty stored block, which brings it to a
// byte boundary; the stream ends with an empty final block. A piece starts without the
// previous piece's 32 KiB window: a piece of 1 MiB costs well under 0.1 % in size.
//
// At most two pieces per thread are in flight, so memory stays bounded whatever the
// length of the data.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace vornelle {

class ParallelDeflate {
  public:
    // Receives the stream's bytes in order; may throw (the exception reaches the caller of
    // push or finish).
    using Sink = std::function<void(const uint8_t* data, size_t n)>;

    // threads <= 1 compresses in the caller's thread. Writes the zlib header to the sink.
    ParallelDeflate(Sink sink, int threads);
    // Stops the threads; what was not passed on is dropped.
    ~ParallelDeflate();
    ParallelDeflate(const ParallelDeflate&) = delete;
    ParallelDeflate& operator=(const ParallelDeflate&) = delete;

    // Room for the next piece, n bytes, to be filled before push(). The memory may be
    // reused from an earlier piece (its old bytes are still there).
    uint8_t* piece(size_t n);
    // Queues the piece filled through piece(), to be compressed at libdeflate's level
    // (0 to 12; each piece may have its own); first passes on older pieces when too many
    // are in flight. Exceptions of the sink or of a compression come out here.
    void push(int level);
    // Passes on every piece, then the end of the stream. Call once, after the last push().
    void finish();

    // The size of piece that the writers use: big enough that the lost window and the
    // joins cost nothing measurable, small enough to keep memory low.
    static constexpr size_t kPieceBytes = size_t(1) << 20;
    static constexpr int kMaxLevel = 12;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vornelle
