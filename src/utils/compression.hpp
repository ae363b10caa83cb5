#pragma once

#include <string>
#include <string_view>

// zlib streams (RFC 1950). Nothing here throws on bad input: an empty result means failure.
namespace utils::compression::zlib
{
  // The zlib stream of `data` at `level` (0 to 9, or -1 for zlib's default); empty on failure.
  std::string compress(std::string_view data, int level);

  // The inflated bytes of a zlib stream; bytes after the end of the stream are ignored. Empty unless the end of
  // the stream was reached: truncated streams, gzip or raw deflate data and garbage all give an empty result.
  std::string decompress(std::string_view data);
}
