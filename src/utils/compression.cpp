#include "utils/compression.hpp"

#include <algorithm>
#include <array>
#include <climits>

#include <zlib.h>

namespace utils::compression::zlib
{
  namespace
  {
    constexpr size_t chunk_size = 16384;
  }

  std::string compress(const std::string_view data, const int level)
  {
    if (data.size() > UINT_MAX)
    {
      return {};
    }

    auto length = compressBound(static_cast<uLong>(data.size()));
    std::string result(length, '\0');
    if (compress2(reinterpret_cast<Bytef*>(result.data()), &length, reinterpret_cast<const Bytef*>(data.data()),
                  static_cast<uLong>(data.size()), level) != Z_OK)
    {
      return {};
    }
    result.resize(length);
    return result;
  }

  std::string decompress(const std::string_view data)
  {
    // One output buffer per thread, reused by every call.
    thread_local std::array<Bytef, chunk_size> buffer;

    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
    {
      return {};
    }

    std::string result;
    auto* next = reinterpret_cast<const Bytef*>(data.data());
    auto remaining = data.size();
    bool finished = false;

    while (!finished && remaining > 0)
    {
      const auto chunk = std::min(chunk_size, remaining);
      stream.next_in = const_cast<Bytef*>(next);
      stream.avail_in = static_cast<uInt>(chunk);
      next += chunk;
      remaining -= chunk;

      // Inflate this chunk for as long as the output buffer comes back full.
      do
      {
        stream.next_out = buffer.data();
        stream.avail_out = static_cast<uInt>(buffer.size());
        const auto status = inflate(&stream, Z_NO_FLUSH);
        if (status == Z_BUF_ERROR)
        {
          // No progress possible: this chunk is used up and the output ended on a buffer boundary.
          break;
        }
        if (status != Z_OK && status != Z_STREAM_END)
        {
          inflateEnd(&stream);
          return {};
        }

        result.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - stream.avail_out);
        if (status == Z_STREAM_END)
        {
          finished = true;
          break;
        }
      } while (stream.avail_out == 0);
    }

    inflateEnd(&stream);
    if (!finished)
    {
      return {};
    }
    return result;
  }
}
