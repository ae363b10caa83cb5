#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

#include "utils/byte_budget.hpp"

// zlib streams (RFC 1950). Nothing here throws on bad input: an empty result means failure. Any thread, at once:
// a call borrows its stream state from a process-wide pool (under a mutex, only to take and give back) and
// inflates through a buffer of its thread's own.
namespace utils::compression::zlib
{
  // The zlib stream of `data` at `level` (0 to 9, or -1 for zlib's default); empty on failure.
  std::string compress(std::string_view data, int level);

  // A zlib stream of `data` written by ISA-L's fastest level: several times zlib level 1's speed, a few per cent
  // larger; zlib's inflate reads it like any other. Empty on failure.
  std::string compress_fast(std::string_view data);
  // The same into a buffer of the caller's with room for compress_fast_bound(data.size()) bytes: the stream's
  // size, 0 on failure (and the buffer's bytes undefined).
  std::size_t compress_fast(std::string_view data, void* out, std::size_t room);
  constexpr std::size_t compress_fast_bound(const std::size_t size)
  {
    // Data that does not compress goes into stored blocks (5 bytes a 64 KiB block), beside the wrapper and the
    // block headers.
    return size + size / 16 + 1024;
  }

  struct inflate_limits
  {
    // Inflating stops with an empty result as soon as the output would grow past this many bytes.
    std::size_t max_size = std::numeric_limits<std::size_t>::max();
    // Bytes after the end of the stream make the result empty instead of being ignored.
    bool whole_input = false;
    // Shared with the other inflations in progress: the output buffer's capacity, once past unbudgeted_size, is
    // drawn from it while inflating, and inflating stops with an empty result when the budget cannot give what
    // the buffer's growth needs.
    byte_budget* budget = nullptr;
    // Output up to this size is not drawn from the budget, so that small outputs inflate however much large ones
    // hold.
    static constexpr std::size_t unbudgeted_size = 64 * 1024;
  };

  // The inflated bytes of a zlib stream (inflated by ISA-L, with zlib's checks of the header and the checksum);
  // bytes after the end of the stream are ignored unless the limits say otherwise. Empty unless the end of the
  // stream was reached: truncated streams, gzip or raw deflate data and garbage all give an empty result, and so
  // does output beyond limits.max_size.
  std::string decompress(std::string_view data, const inflate_limits& limits = {});
}
