// Raw DEFLATE (RFC 1951: no zlib or gzip header or trailer) through zlib,
// the compression of stored file contents.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tw {

// Compresses at the given level (stored contents use level 1, see
// content_blobs.cpp).
std::string raw_deflate(std::string_view bytes, int level = 6);

// Inflates up to the stream's final block; bytes after it are ignored.
// Throws "corrupt deflate stream" for invalid data and "incomplete deflate
// stream" for data that ends before the final block.
std::string raw_inflate(std::string_view compressed);

// Inflates as `raw_inflate` does, handing the output to `sink` piece by
// piece (at most `kInflatePiece` bytes each) instead of keeping it: a
// content of any size is read in fixed memory. Throws as `raw_inflate`.
inline constexpr std::size_t kInflatePiece = 64 * 1024;
void raw_inflate_pieces(std::string_view compressed, const std::function<void(std::string_view)>& sink);

}  // namespace tw
