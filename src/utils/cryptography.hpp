#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Byte-string cryptography over libtomcrypt. Nothing here throws on bad input: a failed operation returns an
// empty string (or false), and callers test for it. The library's header stays inside cryptography.cpp.
namespace utils::cryptography
{
  // Which code runs base64 and the Blowfish block cipher: this project's own (the default), or libtomcrypt's, kept
  // as the reference that tests, fuzz targets and benchmarks compare ours with. Both give the same bytes.
  enum class implementation
  {
    own,
    libtomcrypt,
  };

  namespace base64
  {
    // Standard base64 with '=' padding and no line breaks.
    std::string encode(const void* data, size_t length, implementation use = implementation::own);
    std::string encode(std::string_view data, implementation use = implementation::own);
    // encode's text written to `out` (room for encoded_size(length) characters); the end of what was written.
    char* encode_to(const void* data, size_t length, char* out);
    constexpr size_t encoded_size(const size_t length)
    {
      return 4 * ((length + 2) / 3);
    }

    // Lenient decoding: every character outside the alphabet (line breaks, blanks, '=', ...) is skipped wherever
    // it stands and a NUL as the last byte is ignored. One alphabet character left over at the end makes the text
    // invalid. Empty on error, and also for text without any alphabet character.
    std::string decode(std::string_view text, implementation use = implementation::own);

    // encode's text with CR LF after every 76 characters and at the end, as utils::string::wrap_lines writes it.
    std::string encode_lines(std::string_view data);

    // The encoding of the decoding of `text`: canonical base64 of what the lenient decoder reads.
    std::string normalize(std::string_view text);
  }

  namespace blowfish
  {
    // A Blowfish-ECB key schedule. It is set up once and only read afterwards, so one key may serve many threads
    // at the same time. The schedule lives inside the object: setting up a key allocates nothing.
    class key
    {
    public:
      key() noexcept = default;
      ~key();

      key(const key&) = delete;
      key& operator=(const key&) = delete;

      // True once a setup has succeeded (and until destroy_key).
      bool valid() const noexcept
      {
        return this->valid_;
      }

    private:
      friend struct key_access;

      alignas(16) unsigned char schedule_[4272]{};
      bool valid_ = false;
    };

    // ECB over whole blocks where they stand, without padding; false (and nothing changed) when the key is unset or
    // the size is not a multiple of 8. The own code runs several blocks interleaved.
    bool encrypt_blocks(const key& k, void* data, std::size_t size, implementation use = implementation::own);
    bool decrypt_blocks(const key& k, void* data, std::size_t size, implementation use = implementation::own);

    // Sets up `k` with the raw key bytes (8 to 56 bytes). On failure, `k` is left unset and false is returned.
    bool setup_key(key& k, std::string_view raw);
    // Sets up `k` with the bytes of the base64 `text`. On failure, `k` is left unset and false is returned.
    bool setup_key_base64(key& k, std::string_view text);

    // ECB with PKCS #5 padding: 1 to 8 bytes of value n are appended, a multiple of 8 gains a whole block.
    // Empty when the key is unset.
    std::string encrypt(const key& k, std::string_view data);
    // The same where the data stands: padded and encrypted; false (and the data unchanged) when the key is unset.
    bool encrypt_in_place(const key& k, std::string& data);
    // How decrypt treats the padding. lenient: the last v bytes are dropped when the last byte v is at most 8
    // (the other padding bytes are not compared; 0 drops nothing, above 8 keeps everything). strict: the data
    // must end in 1 to 8 bytes of value n, n of them, or the result is empty.
    enum class padding
    {
      lenient,
      strict,
    };

    // Decrypts and drops the padding. Empty when the key is unset, the length is not a multiple of 8 or the
    // strict padding check fails.
    std::string decrypt(const key& k, std::string_view data, padding mode = padding::lenient);

    // base64 of encrypt; decrypt of the base64-decoded text. An empty intermediate result gives an empty result.
    std::string encrypt_base64(const key& k, std::string_view data);
    std::string decrypt_base64(const key& k, std::string_view text, padding mode = padding::lenient);

    // Releases the key schedule; `k` is unset afterwards. The destructor does the same.
    void destroy_key(key& k);
  }

  namespace sha256
  {
    // 64 upper-case hexadecimal digits of the SHA-256 digest.
    std::string compute(const void* data, size_t length);
    std::string compute(std::string_view data);
  }

  namespace pbkdf2
  {
    // PBKDF2-HMAC-SHA256 of the password with the salt: `length` raw bytes; empty when it fails (an empty password
    // among others).
    std::string sha256(std::string_view password, std::string_view salt, std::uint32_t iterations,
                       std::size_t length);
  }

  // True when both byte strings are equal; the time taken depends on their lengths only.
  bool constant_time_equal(std::string_view a, std::string_view b);

  namespace md5
  {
    // The 16 raw digest bytes, or 32 upper-case hexadecimal digits when `hex`.
    std::string compute(const void* data, size_t length, bool hex);
    std::string compute(std::string_view data, bool hex);
  }

  namespace rsa
  {
    // RSASSA-PKCS1-v1_5 with SHA-1 over `message`. The key is DER: an RSAPublicKey, an RSAPrivateKey or an X.509
    // SubjectPublicKeyInfo. True only when the key imports and the signature is valid.
    bool verify_signature(std::string_view message, std::string_view signature, std::string_view public_key_der);
  }

  namespace random
  {
    // Registers and seeds the process-wide Fortuna generator from the system's random source. Idempotent and
    // thread-safe. Throws std::runtime_error when the generator cannot be registered or seeded, so start-up
    // calls it early and stops on failure; get_bytes runs it on first use as well.
    void initialize();

    // 16 bytes from the Fortuna generator; draws are serialised by a mutex. Throws like initialize, and when the
    // generator fails to deliver (never a short or predictable result).
    std::string get_bytes();

    // 16 bytes of get_bytes: 24 characters of padded base64, or 32 lower-case hexadecimal digits. The integer is
    // not read.
    std::string generate_token(int, bool base64);
  }
}
