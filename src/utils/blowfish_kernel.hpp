#pragma once

#include <cstddef>
#include <cstdint>

// Blowfish-ECB over whole 8-byte blocks where they stand (big-endian halves, as libtomcrypt and the game read
// them), several blocks interleaved so that their S-box lookups overlap. The schedule is the one libtomcrypt's
// key setup computes: 18 subkeys and four S-boxes.
namespace utils::cryptography::blowfish::kernel
{
  struct schedule
  {
    const std::uint32_t* p;         // P[18]
    const std::uint32_t (*s)[256]; // S[4][256]
  };

  void encrypt(const schedule& key, unsigned char* data, std::size_t blocks) noexcept;
  void decrypt(const schedule& key, unsigned char* data, std::size_t blocks) noexcept;
}
