#pragma once

#include <array>
#include <climits>
#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <zlib.h>

#include "utils/cryptography.hpp"

// Independent implementations of the envelope's primitives, for tests and fuzz targets to check the server's own
// code against: zlib's own inflate, libtomcrypt's Blowfish and base64, and a comparison of JSON values that tells
// their kinds apart.
namespace test_reference
{
  namespace crypto = utils::cryptography;

  // zlib's own inflate of one whole stream with nothing after it; nullopt when zlib refuses it or it inflates past
  // max_size bytes.
  inline std::optional<std::string> zlib_inflate(const std::string_view stream,
                                                 const std::size_t max_size = 64 * 1024 * 1024)
  {
    z_stream z{};
    if (stream.size() > UINT_MAX || inflateInit(&z) != Z_OK)
    {
      return std::nullopt;
    }
    std::array<Bytef, 16384> buffer;
    std::string out;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
    z.avail_in = static_cast<uInt>(stream.size());
    int status = Z_OK;
    do
    {
      z.next_out = buffer.data();
      z.avail_out = static_cast<uInt>(buffer.size());
      status = inflate(&z, Z_NO_FLUSH);
      out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - z.avail_out);
    } while (status == Z_OK && out.size() <= max_size && (z.avail_out == 0 || z.avail_in > 0));
    const bool whole = status == Z_STREAM_END && z.avail_in == 0 && out.size() <= max_size;
    inflateEnd(&z);
    return whole ? std::optional(std::move(out)) : std::nullopt;
  }

  // Blowfish-ECB by libtomcrypt, with PKCS #5 padding appended; empty when the key is unset.
  inline std::string blowfish_encrypt(const crypto::blowfish::key& key, const std::string_view data)
  {
    const auto padding = 8 - data.size() % 8;
    std::string out(data);
    out.append(padding, static_cast<char>(padding));
    if (!crypto::blowfish::encrypt_blocks(key, out.data(), out.size(), crypto::implementation::libtomcrypt))
    {
      return {};
    }
    return out;
  }

  // Decrypted by libtomcrypt, the padding that the last byte states dropped; nullopt when the key is unset, the
  // length is no multiple of 8 or the padding is not whole.
  inline std::optional<std::string> blowfish_decrypt(const crypto::blowfish::key& key, const std::string_view data)
  {
    std::string out(data);
    if (out.empty() ||
        !crypto::blowfish::decrypt_blocks(key, out.data(), out.size(), crypto::implementation::libtomcrypt))
    {
      return std::nullopt;
    }
    const auto n = static_cast<unsigned char>(out.back());
    if (n == 0 || n > 8 || out.find_first_not_of(static_cast<char>(n), out.size() - n) != std::string::npos)
    {
      return std::nullopt;
    }
    out.resize(out.size() - n);
    return out;
  }

  inline std::string base64_encode(const std::string_view data)
  {
    return crypto::base64::encode(data, crypto::implementation::libtomcrypt);
  }

  inline std::string base64_decode(const std::string_view text)
  {
    return crypto::base64::decode(text, crypto::implementation::libtomcrypt);
  }

  // Equal values of equal kinds all the way down: nlohmann's == takes 0 and 0u, or 1 and 1.0, as equal, and
  // 0.0 as -0.0.
  inline bool same_json(const nlohmann::json& a, const nlohmann::json& b)
  {
    if (a.type() != b.type())
    {
      return false;
    }
    if (a.is_discarded())
    {
      return true;
    }
    if (a.is_object())
    {
      if (a.size() != b.size())
      {
        return false;
      }
      for (auto it = a.begin(); it != a.end(); ++it)
      {
        const auto other = b.find(it.key());
        if (other == b.end() || !same_json(*it, *other))
        {
          return false;
        }
      }
      return true;
    }
    if (a.is_array())
    {
      if (a.size() != b.size())
      {
        return false;
      }
      for (std::size_t i = 0; i < a.size(); ++i)
      {
        if (!same_json(a[i], b[i]))
        {
          return false;
        }
      }
      return true;
    }
    if (a.is_number_float())
    {
      return a == b && std::signbit(a.get<double>()) == std::signbit(b.get<double>());
    }
    return a == b;
  }
}
