#include "formats/ParallelDeflate.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include <libdeflate.h>
#define ZLIB_CONST
#include <zlib.h>

#include "graphics/Errors.h"

namespace vornelle {

namespace {

constexpr const char* kCompressionText = "Erreur de compression des données";

struct Piece {
    std::vector<uint8_t> in;
    size_t inSize = 0;
    std::vector<uint8_t> out;  // deflate blocks, non-final, ending on a byte boundary
    size_t outSize = 0;
    uint32_t adler = 1;
    int level = 6;
    bool done = false;
    std::exception_ptr error;
};

// Grows a buffer that is about to be overwritten; running out of memory is the user's
// "Mémoire insuffisante".
void ensureSize(std::vector<uint8_t>& v, size_t n) {
    if (v.size() >= n) return;
    try {
        v.resize(n);
    } catch (const std::bad_alloc&) {
        throw OutOfMemoryError();
    }
}

// What one thread needs for a piece: libdeflate's compressors (one per level met), and
// zlib's inflater to find the final block in what libdeflate wrote.
class Compressor {
  public:
    Compressor() = default;
    ~Compressor() {
        for (libdeflate_compressor* c : deflaters_)
            if (c) libdeflate_free_compressor(c);
        if (inflating_) inflateEnd(&z_);
    }
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;

    void compress(Piece& p) {
        libdeflate_compressor*& deflater = deflaters_[size_t(p.level)];
        if (!deflater && !(deflater = libdeflate_alloc_compressor(p.level)))
            throw OutOfMemoryError();
        p.adler = libdeflate_adler32(1, p.in.data(), p.inSize);
        // Room for the byte and the four bytes of the closing stored block.
        const size_t bound = libdeflate_deflate_compress_bound(deflater, p.inSize) + 5;
        ensureSize(p.out, bound);
        size_t n =
            libdeflate_deflate_compress(deflater, p.in.data(), p.inSize, p.out.data(), bound);
        size_t header = 0, end = 0;
        if (n == 0 || !findFinalBlock(p.out.data(), n, header, end) || (end + 7) / 8 != n)
            throw Error(kCompressionText);

        uint8_t* out = p.out.data();
        out[header / 8] &= uint8_t(~(1u << (header % 8)));  // no longer the last block
        // An empty stored block: three header bits (not last, type 0), zeros up to the byte
        // boundary, then LEN 0 and NLEN 0xFFFF. The header bits go into the last byte when
        // it has three free bits, else into a new byte.
        const unsigned used = unsigned(end % 8);
        if (used != 0) out[n - 1] &= uint8_t((1u << used) - 1);
        if (used == 0 || used > 5) out[n++] = 0;
        const uint8_t lenNlen[4] = {0x00, 0x00, 0xFF, 0xFF};
        std::memcpy(out + n, lenNlen, 4);
        p.outSize = n + 4;
    }

  private:
    // Walks the blocks of a raw deflate stream: the bit where the final block's header
    // starts, and the bit just after its end-of-block code.
    bool findFinalBlock(const uint8_t* data, size_t n, size_t& header, size_t& end) {
        if (!inflating_) {
            if (inflateInit2(&z_, -15) != Z_OK) throw OutOfMemoryError();
            inflating_ = true;
        } else {
            inflateReset(&z_);
        }
        ensureSize(scratch_, size_t(64) << 10);
        header = 0;
        size_t fed = 0;
        for (;;) {
            if (z_.avail_in == 0 && fed < n) {
                const size_t step = std::min(n - fed, size_t(1) << 30);
                z_.next_in = data + fed;
                z_.avail_in = uInt(step);
                fed += step;
            }
            z_.next_out = scratch_.data();
            z_.avail_out = uInt(scratch_.size());
            // Z_BLOCK stops at each block boundary; data_type then has bit 7 set, bit 6
            // when the block just ended was the final one, and the count of bits left
            // unused in the last byte read in its low three bits.
            if (inflate(&z_, Z_BLOCK) != Z_OK) return false;
            if (z_.data_type & 128) {
                const size_t bit = size_t(z_.total_in) * 8 - size_t(z_.data_type & 7);
                if (z_.data_type & 64) {
                    end = bit;
                    return true;
                }
                header = bit;
            }
        }
    }

    libdeflate_compressor* deflaters_[ParallelDeflate::kMaxLevel + 1] = {};
    z_stream z_{};
    bool inflating_ = false;
    std::vector<uint8_t> scratch_;
};

}  // namespace

struct ParallelDeflate::Impl {
    Sink sink;
    uint32_t adler = 1;
    std::unique_ptr<Piece> current;
    std::vector<std::unique_ptr<Piece>> spare;
    std::unique_ptr<Compressor> own;  // without threads

    std::mutex mutex;
    std::condition_variable work, done;
    std::deque<std::unique_ptr<Piece>> inFlight;  // in stream order
    std::deque<Piece*> queue;                     // not yet taken by a thread
    size_t maxInFlight = 0;
    bool stopping = false;
    std::vector<std::thread> threads;

    void run() {
        Compressor compressor;
        std::unique_lock lock(mutex);
        for (;;) {
            work.wait(lock, [&] { return stopping || !queue.empty(); });
            if (stopping) return;
            Piece* p = queue.front();
            queue.pop_front();
            lock.unlock();
            try {
                compressor.compress(*p);
            } catch (...) {
                p->error = std::current_exception();
            }
            lock.lock();
            p->done = true;
            done.notify_all();
        }
    }

    void passOn(std::unique_ptr<Piece> p) {
        adler = uint32_t(adler32_combine(adler, p->adler, z_off_t(p->inSize)));
        sink(p->out.data(), p->outSize);
        spare.push_back(std::move(p));
    }

    // Waits for the oldest piece in flight and passes it on; called with the lock held,
    // returns with it held (unless it throws).
    void passOldest(std::unique_lock<std::mutex>& lock) {
        done.wait(lock, [&] { return inFlight.front()->done; });
        std::unique_ptr<Piece> p = std::move(inFlight.front());
        inFlight.pop_front();
        lock.unlock();
        if (p->error) std::rethrow_exception(p->error);
        passOn(std::move(p));
        lock.lock();
    }
};

ParallelDeflate::ParallelDeflate(Sink sink, int threads) : impl_(std::make_unique<Impl>()) {
    impl_->sink = std::move(sink);
    // zlib header: deflate with a 32 KiB window; the level field says 3 (maximum
    // compression), as zlib writes for its levels 7 to 9.
    const uint8_t header[2] = {0x78, 0xDA};
    impl_->sink(header, 2);
    if (threads > 1) {
        try {
            Impl* d = impl_.get();
            for (int i = 0; i < threads; ++i) d->threads.emplace_back([d] { d->run(); });
        } catch (const std::system_error&) {
            // Fewer threads than asked (or none): the work still gets done.
        }
    }
    impl_->maxInFlight = 2 * impl_->threads.size();
    if (impl_->threads.empty()) impl_->own = std::make_unique<Compressor>();
}

ParallelDeflate::~ParallelDeflate() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->work.notify_all();
    for (std::thread& t : impl_->threads) t.join();
}

uint8_t* ParallelDeflate::piece(size_t n) {
    Impl& d = *impl_;
    if (!d.current) {
        if (d.spare.empty()) {
            d.current = std::make_unique<Piece>();
        } else {
            d.current = std::move(d.spare.back());
            d.spare.pop_back();
        }
    }
    ensureSize(d.current->in, n);
    d.current->inSize = n;
    return d.current->in.data();
}

void ParallelDeflate::push(int level) {
    Impl& d = *impl_;
    if (!d.current || d.current->inSize == 0) return;
    std::unique_ptr<Piece> p = std::move(d.current);
    p->level = std::clamp(level, 0, kMaxLevel);
    if (d.own) {
        d.own->compress(*p);
        d.passOn(std::move(p));
        return;
    }
    std::unique_lock lock(d.mutex);
    while (d.inFlight.size() >= d.maxInFlight) d.passOldest(lock);
    p->done = false;
    p->error = nullptr;
    d.queue.push_back(p.get());
    d.inFlight.push_back(std::move(p));
    d.work.notify_one();
}

void ParallelDeflate::finish() {
    Impl& d = *impl_;
    if (!d.threads.empty()) {
        std::unique_lock lock(d.mutex);
        while (!d.inFlight.empty()) d.passOldest(lock);
    }
    // An empty final block with fixed codes (last, type 1, end-of-block code 0000000),
    // then the Adler-32 of all the data, most significant byte first.
    const uint8_t tail[6] = {0x03,
                             0x00,
                             uint8_t(d.adler >> 24),
                             uint8_t(d.adler >> 16),
                             uint8_t(d.adler >> 8),
                             uint8_t(d.adler)};
    d.sink(tail, sizeof tail);
}

}  // namespace vornelle
