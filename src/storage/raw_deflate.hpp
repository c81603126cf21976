// Raw DEFLATE (RFC 1951: no zlib or gzip header or trailer) through zlib,
// the compression of stored file contents.
#pragma once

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

}  // namespace tw
