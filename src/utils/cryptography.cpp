#include "utils/cryptography.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>

#include <sys/random.h>

#include "utils/blowfish_kernel.hpp"
#include "utils/string.hpp"

// libtomcrypt defines a function-like macro `byte`; this is the only file that includes its header.
#define LTM_DESC
#include <tomcrypt.h>
#undef byte

namespace utils::cryptography
{
  namespace
  {
    // Registrations made once, on first use: libtommath as the big-number back end, and the descriptors that
    // the operations below look up by index.
    struct registry
    {
      int blowfish = -1;
      int sha1 = -1;
      int sha256 = -1;
      int fortuna = -1;

      registry()
      {
        ltc_mp = ltm_desc;
        this->blowfish = register_cipher(&blowfish_desc);
        this->sha1 = register_hash(&sha1_desc);
        this->sha256 = register_hash(&sha256_desc);
        this->fortuna = register_prng(&fortuna_desc);
      }
    };

    const registry& get_registry()
    {
      static const registry r;
      return r;
    }

    std::string to_upper_hex(const unsigned char* data, const size_t length)
    {
      static constexpr char digits[] = "0123456789ABCDEF";
      std::string result(length * 2, '\0');
      for (size_t i = 0; i < length; ++i)
      {
        result[i * 2] = digits[data[i] >> 4];
        result[i * 2 + 1] = digits[data[i] & 0x0F];
      }
      return result;
    }

    unsigned char* bytes(std::string& s)
    {
      return reinterpret_cast<unsigned char*>(s.data());
    }

    const unsigned char* bytes(const std::string_view s)
    {
      return reinterpret_cast<const unsigned char*>(s.data());
    }
  }

  namespace base64
  {
    namespace
    {
      constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

      static_assert(std::endian::native == std::endian::little, "the tables below are laid out for little-endian");

      // The two characters of every 12 bits.
      constexpr std::array<std::uint16_t, 4096> make_pair_table()
      {
        std::array<std::uint16_t, 4096> table{};
        for (std::size_t i = 0; i < table.size(); ++i)
        {
          // Stored so that a little-endian store writes the first character first.
          table[i] = static_cast<std::uint16_t>(static_cast<unsigned char>(alphabet[i >> 6]) |
                                                static_cast<unsigned char>(alphabet[i & 63]) << 8);
        }
        return table;
      }
      constexpr auto pair_table = make_pair_table();

      // The value of each character shifted to its place in a group of four; outside the alphabet, only the
      // marker bit.
      constexpr std::uint32_t not_base64 = 0x80000000u;
      struct decode_tables
      {
        std::uint32_t at[4][256];
      };
      constexpr decode_tables make_decode_tables()
      {
        decode_tables t{};
        for (std::size_t c = 0; c < 256; ++c)
        {
          for (std::size_t place = 0; place < 4; ++place)
          {
            t.at[place][c] = not_base64;
          }
        }
        for (std::uint32_t v = 0; v < 64; ++v)
        {
          const auto c = static_cast<unsigned char>(alphabet[v]);
          for (std::size_t place = 0; place < 4; ++place)
          {
            t.at[place][c] = v << (6 * (3 - place));
          }
        }
        return t;
      }
      constexpr auto decoding = make_decode_tables();

      inline void store_pair(char* out, const std::uint32_t twelve_bits)
      {
        std::memcpy(out, &pair_table[twelve_bits], 2);
      }

      // The groups of `length` bytes (a multiple of 3) from `in`; the end of what was written.
      char* encode_groups(const unsigned char* in, const std::size_t length, char* out)
      {
        for (std::size_t i = 0; i < length; i += 3, out += 4)
        {
          const std::uint32_t v = std::uint32_t{in[i]} << 16 | std::uint32_t{in[i + 1]} << 8 | in[i + 2];
          store_pair(out, v >> 12);
          store_pair(out + 2, v & 0xfff);
        }
        return out;
      }

      // The padded group of the last 1 or 2 bytes (nothing for 0).
      char* encode_rest(const unsigned char* in, const std::size_t rest, char* out)
      {
        if (rest == 0)
        {
          return out;
        }
        const std::uint32_t v = std::uint32_t{in[0]} << 16 | (rest == 2 ? std::uint32_t{in[1]} << 8 : 0u);
        store_pair(out, v >> 12);
        out[2] = rest == 2 ? alphabet[(v >> 6) & 63] : '=';
        out[3] = '=';
        return out + 4;
      }

      std::string encode_own(const unsigned char* in, const std::size_t length)
      {
        std::string result(4 * ((length + 2) / 3), '\0');
        const auto whole = length / 3 * 3;
        encode_rest(in + whole, length - whole, encode_groups(in, whole, result.data()));
        return result;
      }

      inline std::uint32_t group(const unsigned char* p)
      {
        return decoding.at[0][p[0]] | decoding.at[1][p[1]] | decoding.at[2][p[2]] | decoding.at[3][p[3]];
      }

      inline unsigned char* store_group(unsigned char* out, const std::uint32_t v)
      {
        out[0] = static_cast<unsigned char>(v >> 16);
        out[1] = static_cast<unsigned char>(v >> 8);
        out[2] = static_cast<unsigned char>(v);
        return out + 3;
      }

      // libtomcrypt's lenient decoder, byte for byte: whole groups of four alphabet characters at a time while the
      // text holds nothing else, one character at a time (skipping what is not base64) where it does.
      std::string decode_own(const std::string_view text)
      {
        std::string result(text.size() / 4 * 3 + 3, '\0');
        auto* out = reinterpret_cast<unsigned char*>(result.data());
        const auto* p = reinterpret_cast<const unsigned char*>(text.data());
        const auto* const end = p + text.size();
        std::uint32_t bits = 0;
        unsigned count = 0;
        while (p < end)
        {
          if (count == 0)
          {
            for (; end - p >= 8; p += 8)
            {
              const auto a = group(p);
              const auto b = group(p + 4);
              if (((a | b) & not_base64) != 0)
              {
                break;
              }
              out = store_group(store_group(out, a), b);
            }
            if (end - p >= 4)
            {
              if (const auto a = group(p); (a & not_base64) == 0)
              {
                out = store_group(out, a);
                p += 4;
                continue;
              }
            }
            if (p == end)
            {
              break;
            }
          }
          const auto v = decoding.at[3][*p++];
          if ((v & not_base64) != 0)
          {
            continue;
          }
          bits = bits << 6 | v;
          if (++count == 4)
          {
            out = store_group(out, bits);
            bits = 0;
            count = 0;
          }
        }
        if (count == 1)
        {
          return {};
        }
        if (count > 1)
        {
          bits <<= 6 * (4 - count);
          *out++ = static_cast<unsigned char>(bits >> 16);
          if (count == 3)
          {
            *out++ = static_cast<unsigned char>(bits >> 8);
          }
        }
        result.resize(static_cast<std::size_t>(out - reinterpret_cast<unsigned char*>(result.data())));
        return result;
      }

      std::string encode_libtomcrypt(const void* data, const size_t length)
      {
        // Four characters per started group of three bytes, and the NUL the library writes after them.
        unsigned long out_length = 4 * ((length + 2) / 3) + 1;
        std::string result(out_length, '\0');
        if (base64_encode(static_cast<const unsigned char*>(data), length, bytes(result), &out_length) != CRYPT_OK)
        {
          return {};
        }
        result.resize(out_length);
        return result;
      }

      std::string decode_libtomcrypt(const std::string_view text)
      {
        // base64_decode of this library version is the lenient decoder: it skips every non-alphabet character.
        unsigned long out_length = text.size() / 4 * 3 + 3;
        std::string result(out_length, '\0');
        if (base64_decode(bytes(text), text.size(), bytes(result), &out_length) != CRYPT_OK)
        {
          return {};
        }
        result.resize(out_length);
        return result;
      }
    }

    std::string encode(const void* data, const size_t length, const implementation use)
    {
      // The library treats a null pointer as a programming error and aborts, so empty input stops here.
      if (length == 0)
      {
        return {};
      }
      return use == implementation::own ? encode_own(static_cast<const unsigned char*>(data), length)
                                        : encode_libtomcrypt(data, length);
    }

    std::string encode(const std::string_view data, const implementation use)
    {
      return encode(data.data(), data.size(), use);
    }

    char* encode_to(const void* data, const size_t length, char* out)
    {
      const auto* in = static_cast<const unsigned char*>(data);
      const auto whole = length / 3 * 3;
      return encode_rest(in + whole, length - whole, encode_groups(in, whole, out));
    }

    std::string encode_lines(const std::string_view data)
    {
      // 57 bytes make a line of 76 characters; a last group that ends a line of 76 is followed by its own break
      // and the closing one, as wrap_lines has it.
      constexpr std::size_t line_bytes = 57;
      const auto characters = 4 * ((data.size() + 2) / 3);
      std::string result;
      utils::string::resize_uninitialized(result, characters + 2 * (characters / 76) + 2); // written whole below
      const auto* in = reinterpret_cast<const unsigned char*>(data.data());
      char* out = result.data();
      std::size_t i = 0;
      for (; data.size() - i >= line_bytes; i += line_bytes)
      {
        out = encode_groups(in + i, line_bytes, out);
        out[0] = '\r';
        out[1] = '\n';
        out += 2;
      }
      const auto whole = (data.size() - i) / 3 * 3;
      out = encode_rest(in + i + whole, data.size() - i - whole, encode_groups(in + i, whole, out));
      if (data.size() - i > line_bytes - 3)
      {
        out[0] = '\r';
        out[1] = '\n';
        out += 2;
      }
      out[0] = '\r';
      out[1] = '\n';
      return result;
    }

    std::string decode(const std::string_view text, const implementation use)
    {
      if (text.empty())
      {
        return {};
      }
      return use == implementation::own ? decode_own(text) : decode_libtomcrypt(text);
    }

    std::string normalize(const std::string_view text)
    {
      return encode(decode(text));
    }
  }

  namespace blowfish
  {
    struct key_access
    {
      static_assert(sizeof(symmetric_ECB) <= sizeof(key::schedule_), "key schedule storage too small");
      static_assert(alignof(symmetric_ECB) <= 16, "key schedule storage under-aligned");

      static symmetric_ECB* ecb(key& k)
      {
        return std::launder(reinterpret_cast<symmetric_ECB*>(k.schedule_));
      }

      static symmetric_ECB* ecb(const key& k)
      {
        // The ECB routines take a non-const state but only read the key schedule.
        return ecb(const_cast<key&>(k));
      }

      static kernel::schedule schedule(const key& k)
      {
        const auto& blowfish = ecb(k)->key.blowfish;
        return {blowfish.K, blowfish.S};
      }

      static bool setup(key& k, const std::string_view raw)
      {
        destroy_key(k);
        const auto cipher = get_registry().blowfish;
        if (cipher < 0 || raw.empty())
        {
          return false;
        }

        auto* state = new (k.schedule_) symmetric_ECB{};
        if (ecb_start(cipher, bytes(raw), static_cast<int>(raw.size()), 0, state) != CRYPT_OK)
        {
          zeromem(k.schedule_, sizeof(k.schedule_));
          return false;
        }

        k.valid_ = true;
        return true;
      }

      static void destroy(key& k)
      {
        if (k.valid_)
        {
          ecb_done(ecb(k));
          k.valid_ = false;
        }
        zeromem(k.schedule_, sizeof(k.schedule_));
      }
    };

    key::~key()
    {
      if (this->valid_)
      {
        key_access::destroy(*this);
      }
    }

    bool setup_key(key& k, const std::string_view raw)
    {
      return key_access::setup(k, raw);
    }

    bool setup_key_base64(key& k, const std::string_view text)
    {
      const auto raw = base64::decode(text);
      if (raw.empty())
      {
        destroy_key(k);
        return false;
      }
      return key_access::setup(k, raw);
    }

    std::string encrypt(const key& k, const std::string_view data)
    {
      if (!k.valid())
      {
        return {};
      }
      std::string result;
      result.reserve(data.size() + 8);
      result.append(data);
      if (!encrypt_in_place(k, result))
      {
        return {};
      }
      return result;
    }

    bool encrypt_in_place(const key& k, std::string& data)
    {
      if (!k.valid())
      {
        return false;
      }
      const auto padding = 8 - data.size() % 8;
      data.append(padding, static_cast<char>(padding));
      return encrypt_blocks(k, data.data(), data.size());
    }

    namespace
    {
      bool run_blocks(const bool encrypt, const key& k, void* data, const std::size_t size, const implementation use)
      {
        if (!k.valid() || size % 8 != 0)
        {
          return false;
        }
        auto* blocks = static_cast<unsigned char*>(data);
        if (use == implementation::own)
        {
          (encrypt ? kernel::encrypt : kernel::decrypt)(key_access::schedule(k), blocks, size / 8);
          return true;
        }
        return size == 0 || (encrypt ? ecb_encrypt : ecb_decrypt)(blocks, blocks, size, key_access::ecb(k)) == CRYPT_OK;
      }
    }

    bool encrypt_blocks(const key& k, void* data, const std::size_t size, const implementation use)
    {
      return run_blocks(true, k, data, size, use);
    }

    bool decrypt_blocks(const key& k, void* data, const std::size_t size, const implementation use)
    {
      return run_blocks(false, k, data, size, use);
    }

    namespace
    {
      // Whether the decrypted data ends in n bytes of value n, n from 1 to 8.
      bool has_strict_padding(const std::string& data)
      {
        if (data.empty())
        {
          return false;
        }
        const auto v = static_cast<unsigned char>(data.back());
        if (v == 0 || v > 8 || v > data.size())
        {
          return false;
        }
        return std::all_of(data.end() - v, data.end(), [v](const char c) { return static_cast<unsigned char>(c) == v; });
      }

      // Decrypts `data` where it stands and drops the padding; false when the key is unset, the length is not a
      // multiple of 8 or the strict padding check fails.
      bool decrypt_in_place(const key& k, std::string& data, const padding mode)
      {
        if (data.size() % 8 != 0 || !k.valid())
        {
          return false;
        }
        if (!decrypt_blocks(k, data.data(), data.size()))
        {
          return false;
        }
        if (mode == padding::strict && !has_strict_padding(data))
        {
          return false;
        }
        if (!data.empty())
        {
          const auto v = static_cast<unsigned char>(data.back());
          if (v <= 8)
          {
            data.erase(data.size() - v);
          }
        }
        return true;
      }
    }

    std::string decrypt(const key& k, const std::string_view data, const padding mode)
    {
      if (data.size() % 8 != 0 || !k.valid())
      {
        return {};
      }
      std::string result(data);
      if (!decrypt_in_place(k, result, mode))
      {
        return {};
      }
      return result;
    }

    std::string encrypt_base64(const key& k, const std::string_view data)
    {
      const auto encrypted = encrypt(k, data);
      if (encrypted.empty())
      {
        return {};
      }
      return base64::encode(encrypted);
    }

    std::string decrypt_base64(const key& k, const std::string_view text, const padding mode)
    {
      auto decoded = base64::decode(text);
      if (decoded.empty() || !decrypt_in_place(k, decoded, mode))
      {
        return {};
      }
      return decoded;
    }

    void destroy_key(key& k)
    {
      key_access::destroy(k);
    }
  }

  namespace sha256
  {
    std::string compute(const void* data, const size_t length)
    {
      hash_state state;
      unsigned char digest[32]{};
      sha256_init(&state);
      if (length > 0)
      {
        sha256_process(&state, static_cast<const unsigned char*>(data), length);
      }
      sha256_done(&state, digest);
      return to_upper_hex(digest, sizeof(digest));
    }

    std::string compute(const std::string_view data)
    {
      return compute(data.data(), data.size());
    }
  }

  namespace pbkdf2
  {
    std::string sha256(const std::string_view password, const std::string_view salt, const std::uint32_t iterations,
                       const std::size_t length)
    {
      if (length == 0 || iterations == 0 || iterations > 0x7fffffffu)
      {
        return {};
      }
      // The library refuses null pointers, which empty views may carry.
      static constexpr unsigned char empty = 0;
      std::string out(length, '\0');
      unsigned long out_length = length;
      const auto* p = password.empty() ? &empty : bytes(password);
      const auto* s = salt.empty() ? &empty : bytes(salt);
      if (pkcs_5_alg2(p, password.size(), s, salt.size(), static_cast<int>(iterations), get_registry().sha256,
                      bytes(out), &out_length) != CRYPT_OK ||
          out_length != length)
      {
        return {};
      }
      return out;
    }
  }

  bool constant_time_equal(const std::string_view a, const std::string_view b)
  {
    if (a.size() != b.size())
    {
      return false;
    }
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
    {
      difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return difference == 0;
  }

  namespace md5
  {
    std::string compute(const void* data, const size_t length, const bool hex)
    {
      hash_state state;
      unsigned char digest[16]{};
      md5_init(&state);
      if (length > 0)
      {
        md5_process(&state, static_cast<const unsigned char*>(data), length);
      }
      md5_done(&state, digest);
      if (hex)
      {
        return to_upper_hex(digest, sizeof(digest));
      }
      return {reinterpret_cast<const char*>(digest), sizeof(digest)};
    }

    std::string compute(const std::string_view data, const bool hex)
    {
      return compute(data.data(), data.size(), hex);
    }
  }

  namespace rsa
  {
    bool verify_signature(const std::string_view message, const std::string_view signature,
                          const std::string_view public_key_der)
    {
      const auto hash = get_registry().sha1;
      if (hash < 0 || public_key_der.empty() || signature.empty())
      {
        return false;
      }

      rsa_key key{};
      if (rsa_import(bytes(public_key_der), public_key_der.size(), &key) != CRYPT_OK)
      {
        return false;
      }

      hash_state state;
      unsigned char digest[20]{};
      sha1_init(&state);
      if (!message.empty())
      {
        sha1_process(&state, bytes(message), message.size());
      }
      sha1_done(&state, digest);

      int valid = 0;
      const auto result = rsa_verify_hash_ex(bytes(signature), signature.size(), digest, sizeof(digest),
                                             LTC_PKCS_1_V1_5, hash, 0, &valid, &key);
      rsa_free(&key);
      return result == CRYPT_OK && valid == 1;
    }
  }

  namespace random
  {
    namespace
    {
      struct generator
      {
        std::mutex mutex;
        prng_state state{};
        bool ready = false;

        ~generator()
        {
          if (this->ready)
          {
            fortuna_done(&this->state);
          }
        }
      };

      generator& get_generator()
      {
        static generator g;
        return g;
      }

      [[noreturn]] void fail(const char* what)
      {
        throw std::runtime_error(std::string("PRNG ") + fortuna_desc.name + " " + what);
      }

      void read_system_entropy(unsigned char* out, const size_t length)
      {
        size_t done = 0;
        while (done < length)
        {
          const auto n = getrandom(out + done, length - done, 0);
          if (n < 0)
          {
            if (errno == EINTR)
            {
              continue;
            }
            fail("could not be seeded!");
          }
          done += static_cast<size_t>(n);
        }
      }

      // Seeds the generator from 32 bytes of the system's random source. Every step must succeed: a generator
      // that holds only guessable inputs would hand out guessable credentials.
      void initialize_locked(generator& g)
      {
        if (g.ready)
        {
          return;
        }

        if (get_registry().fortuna < 0)
        {
          fail("could not be registered!");
        }

        std::memset(&g.state, 0, sizeof(g.state));
        if (fortuna_start(&g.state) != CRYPT_OK)
        {
          fail("could not be started!");
        }

        unsigned char seed[32];
        read_system_entropy(seed, sizeof(seed));
        const auto added = fortuna_add_entropy(seed, sizeof(seed), &g.state);
        zeromem(seed, sizeof(seed));
        if (added != CRYPT_OK || fortuna_ready(&g.state) != CRYPT_OK)
        {
          fortuna_done(&g.state);
          fail("could not be seeded!");
        }

        g.ready = true;
      }
    }

    void initialize()
    {
      auto& g = get_generator();
      std::lock_guard lock(g.mutex);
      initialize_locked(g);
    }

    std::string get_bytes()
    {
      auto& g = get_generator();
      std::lock_guard lock(g.mutex);
      initialize_locked(g);

      std::string result(16, '\0');
      if (fortuna_read(bytes(result), result.size(), &g.state) != result.size())
      {
        fail("could not deliver random bytes!");
      }
      return result;
    }

    std::string generate_token(int, const bool base64)
    {
      const auto bytes = get_bytes();
      return base64 ? base64::encode(bytes) : string::dump_hex(bytes, "", false);
    }
  }
}
