#include "utils/blowfish_kernel.hpp"

#include <bit>
#include <cstring>

namespace utils::cryptography::blowfish::kernel
{
  namespace
  {
    static_assert(std::endian::native == std::endian::little, "the loads below swap little-endian words");

    inline std::uint32_t load_be(const unsigned char* p) noexcept
    {
      std::uint32_t v;
      std::memcpy(&v, p, sizeof(v));
      return __builtin_bswap32(v);
    }

    inline void store_be(unsigned char* p, const std::uint32_t v) noexcept
    {
      const auto b = __builtin_bswap32(v);
      std::memcpy(p, &b, sizeof(b));
    }

    inline std::uint32_t f(const std::uint32_t (*s)[256], const std::uint32_t x) noexcept
    {
      return ((s[0][x >> 24] + s[1][(x >> 16) & 0xff]) ^ s[2][(x >> 8) & 0xff]) + s[3][x & 0xff];
    }

    // N blocks at once: each round of every block before the next round, so the lookups of one block fill the
    // latency of the others'.
    template <std::size_t N>
    inline void encrypt_n(const schedule& key, unsigned char* data) noexcept
    {
      const auto* p = key.p;
      const auto* s = key.s;
      std::uint32_t l[N], r[N];
      for (std::size_t n = 0; n < N; ++n)
      {
        l[n] = load_be(data + 8 * n);
        r[n] = load_be(data + 8 * n + 4);
      }
      for (std::size_t round = 0; round < 16; round += 2)
      {
        for (std::size_t n = 0; n < N; ++n)
        {
          l[n] ^= p[round];
          r[n] ^= f(s, l[n]);
        }
        for (std::size_t n = 0; n < N; ++n)
        {
          r[n] ^= p[round + 1];
          l[n] ^= f(s, r[n]);
        }
      }
      for (std::size_t n = 0; n < N; ++n)
      {
        store_be(data + 8 * n, r[n] ^ p[17]);
        store_be(data + 8 * n + 4, l[n] ^ p[16]);
      }
    }

    template <std::size_t N>
    inline void decrypt_n(const schedule& key, unsigned char* data) noexcept
    {
      const auto* p = key.p;
      const auto* s = key.s;
      std::uint32_t l[N], r[N];
      for (std::size_t n = 0; n < N; ++n)
      {
        r[n] = load_be(data + 8 * n) ^ p[17];
        l[n] = load_be(data + 8 * n + 4) ^ p[16];
      }
      for (std::size_t round = 16; round > 0; round -= 2)
      {
        for (std::size_t n = 0; n < N; ++n)
        {
          l[n] ^= f(s, r[n]);
          r[n] ^= p[round - 1];
        }
        for (std::size_t n = 0; n < N; ++n)
        {
          r[n] ^= f(s, l[n]);
          l[n] ^= p[round - 2];
        }
      }
      for (std::size_t n = 0; n < N; ++n)
      {
        store_be(data + 8 * n, l[n]);
        store_be(data + 8 * n + 4, r[n]);
      }
    }
  }

  namespace
  {
    template <bool Encrypt, std::size_t N>
    inline void run_n(const schedule& key, unsigned char* data) noexcept
    {
      if constexpr (Encrypt)
      {
        encrypt_n<N>(key, data);
      }
      else
      {
        decrypt_n<N>(key, data);
      }
    }

    // Eight blocks at a time (measured faster than two or four on x86-64: the lookups, not the registers, bound
    // it), then four, then one.
    template <bool Encrypt>
    void run(const schedule& key, unsigned char* data, std::size_t blocks) noexcept
    {
      for (; blocks >= 8; blocks -= 8, data += 64)
      {
        run_n<Encrypt, 8>(key, data);
      }
      if (blocks >= 4)
      {
        run_n<Encrypt, 4>(key, data);
        blocks -= 4;
        data += 32;
      }
      for (; blocks > 0; --blocks, data += 8)
      {
        run_n<Encrypt, 1>(key, data);
      }
    }
  }

  void encrypt(const schedule& key, unsigned char* data, const std::size_t blocks) noexcept
  {
    run<true>(key, data, blocks);
  }

  void decrypt(const schedule& key, unsigned char* data, const std::size_t blocks) noexcept
  {
    run<false>(key, data, blocks);
  }
}
