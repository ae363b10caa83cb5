// The own base64 code against libtomcrypt's: the input decoded by the lenient decoder (any bytes: line breaks,
// padding, escapes and garbage anywhere) and encoded as bytes must give the same results from both, and the
// encoding must decode back to the input and, written in lines, be the encoding wrapped.
#include "fuzz_support.hpp"
#include "utils/string.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, const std::size_t size)
{
  namespace base64 = fuzz::crypto::base64;
  using fuzz::crypto::implementation;
  const auto input = fuzz::as_text(data, size);
  if (base64::decode(input) != base64::decode(input, implementation::libtomcrypt))
  {
    fuzz::fail("the decoder reads otherwise than libtomcrypt's");
  }
  const auto encoded = base64::encode(input);
  if (encoded != base64::encode(input, implementation::libtomcrypt))
  {
    fuzz::fail("the encoder writes otherwise than libtomcrypt's");
  }
  if (base64::decode(encoded) != input)
  {
    fuzz::fail("an encoding does not decode to its bytes");
  }
  if (base64::encode_lines(input) != utils::string::wrap_lines(encoded))
  {
    fuzz::fail("the encoding in lines is not the encoding wrapped");
  }
  return 0;
}
