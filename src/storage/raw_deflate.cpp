#include "storage/raw_deflate.hpp"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "platform/per_thread.hpp"
#include "util/error.hpp"

namespace tw {

namespace {

// zlib counts in 32-bit units; larger inputs are fed in slices.
constexpr std::size_t kSlice = std::numeric_limits<uInt>::max();

Bytef* input_ptr(std::string_view bytes) {
    return reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
}

// Outputs up to this size are compressed into the thread's kept buffer
// and copied out at their final size (texts are stored up to 256 KiB).
constexpr std::size_t kKeptOutputBytes = 1u << 20;

// One compressor per thread, reset between texts: its state (about
// 256 KiB) is allocated once, not once per stored text, which spared a
// scan of many small files most of its time in the allocator and the
// kernel. Its output buffer is kept too: a fresh one of the worst-case
// size, zeroed and then mostly left unused (text shrinks to about a
// fifth), cost more than copying out what was written.
class Deflater {
public:
    ~Deflater() { close(); }

    std::string& output() { return output_; }

    z_stream& ready(int level) {
        if (level_ == level && deflateReset(&s_) == Z_OK) return s_;
        close();
        if (deflateInit2(&s_, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw Error("cannot start deflate compression");
        level_ = level;
        return s_;
    }

private:
    void close() {
        if (level_ < 0) return;
        deflateEnd(&s_);
        s_ = z_stream{};
        level_ = -1;
    }

    z_stream s_{};
    int level_ = -1;
    std::string output_;
};

}  // namespace

std::string raw_deflate(std::string_view bytes, int level) {
    static platform::PerThread<Deflater> deflaters;
    Deflater& deflater = deflaters.get();
    z_stream& s = deflater.ready(level);
    const std::size_t bound = deflateBound(&s, static_cast<uLong>(std::min(bytes.size(), kSlice)));
    std::string own;
    const bool kept = bound <= kKeptOutputBytes;
    std::string& out = kept ? deflater.output() : own;
    if (out.size() < bound) out.resize(bound);
    std::size_t produced = 0;
    std::size_t consumed = 0;
    int rc = Z_OK;
    do {
        const std::size_t slice = std::min(bytes.size() - consumed, kSlice);
        s.next_in = input_ptr(bytes.substr(consumed));
        s.avail_in = static_cast<uInt>(slice);
        const int flush = consumed + slice == bytes.size() ? Z_FINISH : Z_NO_FLUSH;
        do {
            if (produced == out.size()) out.resize(out.size() * 2 + 64);
            const std::size_t room = std::min(out.size() - produced, kSlice);
            s.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
            s.avail_out = static_cast<uInt>(room);
            rc = deflate(&s, flush);
            produced += room - s.avail_out;
        } while (s.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END && rc != Z_STREAM_ERROR));
        consumed += slice;
    } while (consumed < bytes.size());
    if (rc != Z_STREAM_END) throw Error("deflate compression failed");
    if (kept) return std::string(out.data(), produced);
    out.resize(produced);
    return out;
}

namespace {

// Ends the inflater however the stream ends.
class Inflater {
public:
    Inflater() {
        if (inflateInit2(&s_, -15) != Z_OK) throw Error("cannot start deflate decompression");
    }
    ~Inflater() { inflateEnd(&s_); }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
    z_stream& stream() { return s_; }

private:
    z_stream s_{};
};

// Inflates `compressed` into the room `next_room` gives (a non-empty
// span, filled before it is asked for again), handing each filled part
// to `filled`.
template <class NextRoom, class Filled>
void inflate_into(std::string_view compressed, NextRoom next_room, Filled filled) {
    Inflater inflater;
    z_stream& s = inflater.stream();
    std::size_t consumed = 0;
    while (true) {
        if (s.avail_in == 0 && consumed < compressed.size()) {
            const std::size_t slice = std::min(compressed.size() - consumed, kSlice);
            s.next_in = input_ptr(compressed.substr(consumed));
            s.avail_in = static_cast<uInt>(slice);
            consumed += slice;
        }
        const auto [room, size] = next_room();
        const std::size_t limit = std::min(size, kSlice);
        s.next_out = reinterpret_cast<Bytef*>(room);
        s.avail_out = static_cast<uInt>(limit);
        const int rc = inflate(&s, Z_NO_FLUSH);
        filled(limit - s.avail_out);
        if (rc == Z_STREAM_END) return;
        if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT || rc == Z_STREAM_ERROR) throw Error("corrupt deflate stream");
        if (rc == Z_MEM_ERROR) throw Error("out of memory while inflating");
        // Z_OK or Z_BUF_ERROR: stop once no input is left and no output
        // space was the reason for stopping.
        if (s.avail_in == 0 && consumed == compressed.size() && s.avail_out != 0)
            throw Error("incomplete deflate stream");
    }
}

}  // namespace

std::string raw_inflate(std::string_view compressed) {
    std::string out;
    out.resize(std::max<std::size_t>(compressed.size() * 4, 256));
    std::size_t produced = 0;
    inflate_into(
        compressed,
        [&] {
            if (produced == out.size()) out.resize(out.size() * 2);
            return std::pair<char*, std::size_t>(out.data() + produced, out.size() - produced);
        },
        [&](std::size_t n) { produced += n; });
    out.resize(produced);
    return out;
}

void raw_inflate_pieces(std::string_view compressed, const std::function<void(std::string_view)>& sink) {
    std::string piece(kInflatePiece, '\0');
    inflate_into(
        compressed, [&] { return std::pair<char*, std::size_t>(piece.data(), piece.size()); },
        [&](std::size_t n) {
            if (n > 0) sink(std::string_view(piece.data(), n));
        });
}

}  // namespace tw
