#include "utils/compression.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <memory>
#include <mutex>
#include <vector>

#include <zlib.h>

namespace utils::compression::zlib
{
  namespace
  {
    constexpr size_t chunk_size = 16384;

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

    struct inflater
    {
      z_stream stream{};
      bool ready = false;

      inflater()
      {
        ready = inflateInit(&stream) == Z_OK;
      }
      ~inflater()
      {
        if (ready)
        {
          inflateEnd(&stream);
        }
      }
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

    stream_pool<inflater>& inflaters()
    {
      static stream_pool<inflater> pool;
      return pool;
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

  std::string decompress(const std::string_view data, const inflate_limits& limits)
  {
    // One output buffer per thread, reused by every call.
    thread_local std::array<Bytef, chunk_size> buffer;

    auto i = inflaters().take();
    if (!i)
    {
      i = std::make_unique<inflater>();
      if (!i->ready)
      {
        return {};
      }
    }
    auto& stream = i->stream;
    // Back to the pool in a clean state however the call ends.
    const auto release = [&] {
      if (inflateReset(&stream) == Z_OK)
      {
        inflaters().give_back(std::move(i));
      }
    };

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
          release();
          return {};
        }

        const auto produced = buffer.size() - stream.avail_out;
        if (produced > limits.max_size - result.size())
        {
          release();
          return {};
        }
        result.append(reinterpret_cast<const char*>(buffer.data()), produced);
        if (status == Z_STREAM_END)
        {
          finished = true;
          break;
        }
      } while (stream.avail_out == 0);
    }

    // What the last inflate call left unread, and the chunks after it.
    const bool trailing = stream.avail_in > 0 || remaining > 0;
    release();
    if (!finished || (trailing && limits.whole_input))
    {
      return {};
    }
    return result;
  }
}
