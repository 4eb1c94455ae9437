#pragma once
// The limits every reader checks before it allocates, in one place.
//
// Memory. Every picture and big working buffer alive in the process reserves its bytes
// in one budget (half the physical memory) while it lives, and gives them back when it
// is freed: a picture that would take the process past it is refused with
// OutOfMemoryError ("Mémoire insuffisante") rather than left to the allocator, or to the
// kernel, to fail late. The converter's jobs run as threads of one process, so jobs side
// by side share the budget. `pictureBytes` and `checkBuffer` are the early checks a
// reader makes of one size alone, before it decodes anything; the reservation made when
// the memory is taken is the one that counts what is alive.
//
// Files. A few bytes cannot stand for an arbitrarily big picture: each reader compares
// the picture a file announces with what its bytes can at most produce, with the rules
// below, and refuses the file with its format's message before the picture is
// allocated.
#include <cstddef>
#include <cstdint>

namespace vornelle::limits {

// --- memory ------------------------------------------------------------------------------

// Bytes of memory all pictures and big buffers alive at once may take.
uint64_t memoryBudget();
// Replaces the budget (tests); 0 gives back half the physical memory.
void setMemoryBudget(uint64_t bytes);
// Bytes reserved now.
uint64_t reservedBytes();

// Bytes of a picture of w x h at `bits` per pixel, rows padded to 4 bytes; 0 for an
// empty size. Throws OutOfMemoryError when it alone is beyond the budget.
size_t pictureBytes(int w, int h, int bits);

// Checks a working buffer of n bytes (a decoder's whole-image buffer, a file read into
// memory) alone against the budget. Throws OutOfMemoryError when it is beyond it.
void checkBuffer(uint64_t n);

// A share of the budget, held while a picture's pixels or a big buffer live.
class Reservation {
  public:
    Reservation() = default;
    // Throws OutOfMemoryError when the bytes already reserved plus n pass the budget.
    explicit Reservation(uint64_t n);
    ~Reservation() { release(); }
    Reservation(Reservation&& other) noexcept : bytes_(other.bytes_) { other.bytes_ = 0; }
    Reservation& operator=(Reservation&& other) noexcept;
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;

    uint64_t bytes() const { return bytes_; }
    void release();

  private:
    uint64_t bytes_ = 0;
};

// The largest file read whole into memory (metafiles, small BMPs, icons' images).
constexpr int64_t kMaxFileInMemory = int64_t(1) << 32;

// --- what a file can hold ----------------------------------------------------------------

// Any picture up to this many pixels is allowed whatever its file's size (16 Mi pixels:
// 64 MiB at 32 bits). The ratios below apply beyond it.
constexpr uint64_t kFreePixels = uint64_t(1) << 24;

// RLE8/RLE4 device-independent bitmaps. The densest code is an encoded run: 2 bytes for
// at most 255 pixels, so `bytes` of stream draw at most 128 pixels per byte. Pixels that
// end-of-line, delta and end-of-picture codes skip are no drawing: a picture beyond
// kFreePixels must be one its stream could draw.
bool rleCanHold(uint64_t pixels, uint64_t bytes);

// LZW (GIF). After a clear the k-th code decodes to at most k + 1 pixels, a code takes at
// least one bit, and no string is longer than the 4096-entry table.
uint64_t maxLzwPixels(int64_t bytes);
// A GIF's logical screen against its first frame: beyond kFreePixels, at most 16 times
// the frame's pixels (the frame being what the data can stand for).
bool gifScreenFits(uint64_t screenPixels, uint64_t framePixels);

// Deflate (PNG). Its densest code is a 258-byte match in two bits, 1032 bytes per byte of
// stream: fewer IDAT bytes than the rows need at that rate is a cut file.
uint64_t minDeflateBytes(uint64_t rawBytes);

// Metafiles (EMF, WMF). Their frame is free, but a picture beyond kFreePixels must come
// with at most 4096 pixels per byte of file. Public metafiles draw at most about 440,
// our own (pictures as bitmap records) at most 8.
bool metafileCanHold(uint64_t pixels, uint64_t fileBytes);

}  // namespace vornelle::limits
