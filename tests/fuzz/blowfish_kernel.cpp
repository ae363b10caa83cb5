// The interleaved Blowfish kernel against libtomcrypt's ECB. The first byte picks the key's length (8 to 56
// bytes), the key's bytes follow, and the rest, cut to whole blocks, is encrypted and decrypted by both: the
// results must be the same bytes, and each side must decrypt what the other encrypted.
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, const std::size_t size)
{
  namespace blowfish = fuzz::crypto::blowfish;
  using fuzz::crypto::implementation;
  if (size == 0)
  {
    return 0;
  }
  const std::size_t key_length = 8 + data[0] % 49;
  if (size < 1 + key_length)
  {
    return 0;
  }
  blowfish::key key;
  if (!blowfish::setup_key(key, fuzz::as_text(data + 1, key_length)))
  {
    fuzz::fail("a key of 8 to 56 bytes was refused");
  }
  const auto rest = fuzz::as_text(data + 1 + key_length, size - 1 - key_length);
  const std::string plain(rest.substr(0, rest.size() / 8 * 8));

  auto own = plain;
  auto library = plain;
  if (!blowfish::encrypt_blocks(key, own.data(), own.size()) ||
      !blowfish::encrypt_blocks(key, library.data(), library.size(), implementation::libtomcrypt))
  {
    fuzz::fail("whole blocks were not encrypted");
  }
  if (own != library)
  {
    fuzz::fail("the kernel encrypts otherwise than libtomcrypt");
  }
  blowfish::decrypt_blocks(key, own.data(), own.size(), implementation::libtomcrypt);
  blowfish::decrypt_blocks(key, library.data(), library.size());
  if (own != plain || library != plain)
  {
    fuzz::fail("one side does not decrypt what the other encrypted");
  }

  // The input read as ciphertext, as a client's body is.
  own = plain;
  library = plain;
  blowfish::decrypt_blocks(key, own.data(), own.size());
  blowfish::decrypt_blocks(key, library.data(), library.size(), implementation::libtomcrypt);
  if (own != library)
  {
    fuzz::fail("the kernel decrypts otherwise than libtomcrypt");
  }
  return 0;
}
