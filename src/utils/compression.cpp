#include "utils/compression.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <memory>
#include <mutex>
#include <vector>

#include <isa-l/igzip_lib.h>
#include <zlib.h>

namespace utils::compression::zlib
{
  namespace
  {
    constexpr size_t chunk_size = 16384;
    // Below this many bytes compress_fast writes level 0 (see there).
    constexpr size_t short_text_size = 4096;

    // A zlib stream kept for reuse. Setting one up allocates (a deflate state is about 270 KB, which glibc gets
    // from the system and gives back each time) and clears its tables; a reset stream only clears its tables and
    // writes exactly what a new one would.
    struct deflater
    {
      z_stream stream{};
      bool ready = false;

      explicit deflater(const int level)
      {
        ready = deflateInit(&stream, level) == Z_OK;
      }
      ~deflater()
      {
        if (ready)
        {
          deflateEnd(&stream);
        }
      }
    };

    // ISA-L's level 1 stream and the buffer that level needs (about 170 KB together). The buffer holds 16 Ki
    // tokens, a quarter of ISA-L's default: a block's Huffman codes then fit a shorter stretch of the text, which
    // made the checkpoint load reply 6% smaller and its encoding 2% faster.
    struct fast_deflater
    {
      isal_zstream stream{};
      std::vector<std::uint8_t> level_buffer = std::vector<std::uint8_t>(ISAL_DEF_LVL1_SMALL);
    };

    // ISA-L's inflate state (about 85 KB: its Huffman tables and window).
    struct inflater
    {
      inflate_state state{};
    };

    // Streams not in use, lent to one call at a time: as many exist as calls ever ran at once, whatever the
    // number of threads.
    template <typename Stream>
    class stream_pool
    {
    public:
      std::unique_ptr<Stream> take()
      {
        std::lock_guard lock(mutex_);
        if (free_.empty())
        {
          return nullptr;
        }
        auto stream = std::move(free_.back());
        free_.pop_back();
        return stream;
      }

      void give_back(std::unique_ptr<Stream> stream)
      {
        std::lock_guard lock(mutex_);
        free_.push_back(std::move(stream));
      }

    private:
      std::mutex mutex_;
      std::vector<std::unique_ptr<Stream>> free_;
    };

    // One pool per compression level (-1 to 9).
    stream_pool<deflater>& deflaters(const int level)
    {
      static std::array<stream_pool<deflater>, 11> pools;
      return pools[static_cast<std::size_t>(level + 1)];
    }

    stream_pool<fast_deflater>& fast_deflaters()
    {
      static stream_pool<fast_deflater> pool;
      return pool;
    }

    stream_pool<inflater>& inflaters()
    {
      static stream_pool<inflater> pool;
      return pool;
    }

    // zlib's checks of the two header bytes: deflate, a window of at most 32 KiB, the header checksum. (zlib,
    // built as Debian builds it, does not hold the distances to a smaller window that a header states; neither
    // does ISA-L.)
    bool zlib_header_ok(const std::string_view data)
    {
      if (data.size() < 2)
      {
        return false;
      }
      const auto cmf = static_cast<unsigned char>(data[0]);
      const auto flg = static_cast<unsigned char>(data[1]);
      return (cmf & 0x0f) == 8 && (cmf >> 4) <= 7 && (cmf * 256u + flg) % 31 == 0;
    }
  }

  std::string compress(const std::string_view data, const int level)
  {
    if (data.size() > UINT_MAX || level < -1 || level > 9)
    {
      return {};
    }

    if (compressBound(static_cast<uLong>(data.size())) > UINT_MAX)
    {
      // More than one deflate call's output: zlib's own loop.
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

    auto& pool = deflaters(level);
    auto d = pool.take();
    if (!d)
    {
      d = std::make_unique<deflater>(level);
      if (!d->ready)
      {
        return {};
      }
    }

    // One deflate call with room for the whole stream, as compress2 does.
    auto& stream = d->stream;
    auto length = deflateBound(&stream, static_cast<uLong>(data.size()));
    std::string result(length, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(result.data());
    stream.avail_out = static_cast<uInt>(result.size());
    const auto status = deflate(&stream, Z_FINISH);
    length = stream.total_out;
    const bool reusable = deflateReset(&stream) == Z_OK;
    if (reusable)
    {
      pool.give_back(std::move(d));
    }
    if (status != Z_STREAM_END)
    {
      return {};
    }
    result.resize(length);
    return result;
  }

  std::size_t compress_fast(const std::string_view data, void* out, const std::size_t room)
  {
    if (data.size() > UINT32_MAX / 2 || room > UINT32_MAX)
    {
      return 0;
    }
    auto d = fast_deflaters().take();
    if (!d)
    {
      d = std::make_unique<fast_deflater>();
    }
    auto& stream = d->stream;
    // Level 1 builds Huffman tables for each stream, about 4.5 us whatever the size: most of the work for a
    // short text (a gate reply takes 5 us at level 1, 0.2 us at level 0). Level 0, with ISA-L's built-in tables,
    // writes a short text a third larger, which costs less than the tables until some kilobytes.
    const bool short_text = data.size() < short_text_size;
    if (short_text)
    {
      isal_deflate_stateless_init(&stream);
      stream.level = 0;
    }
    else
    {
      isal_deflate_init(&stream);
      stream.level = 1;
      stream.level_buf = d->level_buffer.data();
      stream.level_buf_size = static_cast<std::uint32_t>(d->level_buffer.size());
    }
    stream.gzip_flag = IGZIP_ZLIB;
    stream.end_of_stream = 1;
    stream.flush = NO_FLUSH;

    stream.next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<std::uint32_t>(data.size());
    stream.next_out = static_cast<std::uint8_t*>(out);
    stream.avail_out = static_cast<std::uint32_t>(room);
    const bool done = short_text ? isal_deflate_stateless(&stream) == COMP_OK
                                 : isal_deflate(&stream) == COMP_OK && stream.internal_state.state == ZSTATE_END;
    const std::size_t size = stream.total_out;
    fast_deflaters().give_back(std::move(d));
    return done ? size : 0;
  }

  std::string compress_fast(const std::string_view data)
  {
    if (data.size() > UINT32_MAX / 2)
    {
      return compress(data, 1);
    }
    std::string result(compress_fast_bound(data.size()), '\0');
    const auto size = compress_fast(data, result.data(), result.size());
    if (size == 0)
    {
      // Not within the room (never seen): zlib writes it.
      return compress(data, 1);
    }
    result.resize(size);
    return result;
  }

  std::string decompress(const std::string_view data, const inflate_limits& limits)
  {
    // One output buffer per thread, reused by every call.
    thread_local std::array<std::uint8_t, chunk_size> buffer;

    if (!zlib_header_ok(data) || data.size() > UINT32_MAX)
    {
      return {};
    }
    auto i = inflaters().take();
    if (!i)
    {
      i = std::make_unique<inflater>();
    }
    auto& state = i->state;
    isal_inflate_init(&state);
    // The header, the stream and the Adler-32 checksum after it.
    state.crc_flag = ISAL_ZLIB;
    state.next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(data.data()));
    state.avail_in = static_cast<std::uint32_t>(data.size());
    std::string result;
    std::size_t drawn = 0; // of limits.budget, for the result's buffer
    // Back to the pool however the call ends, and the budget's share given back.
    const auto release = [&] {
      if (limits.budget)
      {
        limits.budget->give_back(drawn);
      }
      inflaters().give_back(std::move(i));
    };

    bool finished = false;
    // Inflate for as long as the output buffer comes back full.
    do
    {
      state.next_out = buffer.data();
      state.avail_out = static_cast<std::uint32_t>(buffer.size());
      if (isal_inflate(&state) != ISAL_DECOMP_OK)
      {
        release();
        return {};
      }

      const auto produced = buffer.size() - state.avail_out;
      if (produced > limits.max_size - result.size())
      {
        release();
        return {};
      }
      const auto needed = result.size() + produced;
      if (limits.budget && needed > result.capacity() && needed > inflate_limits::unbudgeted_size)
      {
        // What the append allocates: the string at least doubles.
        const auto grown = std::max(needed, 2 * result.capacity());
        if (!limits.budget->take(grown - drawn))
        {
          release();
          return {};
        }
        drawn = grown;
      }
      result.append(reinterpret_cast<const char*>(buffer.data()), produced);
      finished = state.block_state == ISAL_BLOCK_FINISH;
    } while (!finished && state.avail_out == 0);

    // What the stream's end left unread, in the input or in whole bytes of the bit buffer read ahead of it.
    const bool trailing = state.avail_in > 0 || state.read_in_length >= 8;
    release();
    if (!finished || (trailing && limits.whole_input))
    {
      return {};
    }
    return result;
  }
}
