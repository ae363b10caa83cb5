#include <random>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/hex.hpp"
#include "utils/cryptography.hpp"
#include "utils/string.hpp"

namespace
{
  namespace crypto = utils::cryptography;

  std::string from_hex(const std::string_view hex)
  {
    std::string result;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
    {
      result.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return result;
  }

  using test::to_hex;

  // RFC 4648 section 10.
  TEST(Base64Test, EncodesAndDecodesRfc4648Vectors)
  {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : cases)
    {
      EXPECT_EQ(crypto::base64::encode(plain), encoded) << plain;
      EXPECT_EQ(crypto::base64::decode(encoded), plain) << encoded;
    }
  }

  TEST(Base64Test, EncodesBinaryBytes)
  {
    const std::string bytes("\x00\xFF\xFE\x80\x00", 5);
    EXPECT_EQ(crypto::base64::encode(bytes), "AP/+gAA=");
    EXPECT_EQ(crypto::base64::decode("AP/+gAA="), bytes);
  }

  TEST(Base64Test, LenientDecoderSkipsEveryCharacterOutsideTheAlphabet)
  {
    const std::pair<std::string, std::string> cases[] = {
        {"Zm9vYmFy", "foobar"},
        {"Zm9v\r\nYmFy", "foobar"},
        {"Zm 9v\tYm\nFy", "foobar"},
        {"=Zm9=vY=mFy=", "foobar"},
        {"Zm9vYmFy====", "foobar"},
        {"%Zm9vYm%Fy!", "foobar"},
        {"Zm9vYg", "foob"},                     // missing padding
        {"Zm9v\r\n=Y m\nFy", "foobar"},
        {std::string("Zm9v\0", 5), "foo"},      // a NUL as the very last byte is ignored
        {std::string("Zm9v\0YmFy", 9), "foobar"}, // and one inside is skipped like any other
    };
    for (const auto& [text, plain] : cases)
    {
      EXPECT_EQ(crypto::base64::decode(text), plain) << text;
    }
  }

  TEST(Base64Test, InvalidTextDecodesToEmpty)
  {
    const std::string cases[] = {
        "Zm9vY",       // five alphabet characters: one left over
        "Z",           // one alone
        "Zm9vY=",      // padding does not rescue a leftover character
        "",            // nothing at all
        "====\r\n",    // no alphabet characters
    };
    for (const auto& text : cases)
    {
      EXPECT_EQ(crypto::base64::decode(text), "") << text;
    }
  }

  TEST(Base64Test, NormalizeGivesCanonicalText)
  {
    EXPECT_EQ(crypto::base64::normalize("Zm9v\r\nYg"), "Zm9vYg==");
    EXPECT_EQ(crypto::base64::normalize("Zm9vYmFy"), "Zm9vYmFy");
    EXPECT_EQ(crypto::base64::normalize("Zm9vY"), "");
  }

  // Schneier's published Blowfish test vectors: key, plain block, cipher block.
  struct blowfish_vector
  {
    const char* key;
    const char* plain;
    const char* cipher;
  };

  constexpr blowfish_vector blowfish_vectors[] = {
      {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
      {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
      {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
      {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
      {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
      {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
      {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
      // Variable key lengths, including the 16-byte keys the server uses.
      {"F0E1D2C3B4A59687", "FEDCBA9876543210", "E87A244E2CC85E82"},
      {"F0E1D2C3B4A5968778", "FEDCBA9876543210", "15750E7A4F4EC577"},
      {"F0E1D2C3B4A5968778695A4B3C2D1E", "FEDCBA9876543210", "79D9373A714CA34F"},
      {"F0E1D2C3B4A5968778695A4B3C2D1E0F", "FEDCBA9876543210", "93142887EE3BE15C"},
  };

  TEST(BlowfishTest, MatchesPublishedEcbVectors)
  {
    for (const auto& v : blowfish_vectors)
    {
      crypto::blowfish::key key;
      ASSERT_TRUE(crypto::blowfish::setup_key(key, from_hex(v.key))) << v.key;

      const auto plain = from_hex(v.plain);
      const auto encrypted = crypto::blowfish::encrypt(key, plain);
      ASSERT_EQ(encrypted.size(), 16u) << v.key;
      EXPECT_EQ(to_hex(encrypted.substr(0, 8)), v.cipher) << v.key;

      // The vector's cipher block alone decrypts to its plain block, minus what its last byte reads as padding.
      const auto last = static_cast<unsigned char>(plain.back());
      const auto expected = last <= 8 ? plain.substr(0, 8 - last) : plain;
      EXPECT_EQ(crypto::blowfish::decrypt(key, from_hex(v.cipher)), expected) << v.key;
      EXPECT_EQ(crypto::blowfish::decrypt(key, encrypted), plain) << v.key;
    }
  }

  class BlowfishKeyTest : public testing::Test
  {
  protected:
    void SetUp() override
    {
      ASSERT_TRUE(crypto::blowfish::setup_key_base64(this->key_, crypto::base64::encode(from_hex(
                                                                     "F0E1D2C3B4A5968778695A4B3C2D1E0F"))));
    }

    crypto::blowfish::key key_;
  };

  TEST_F(BlowfishKeyTest, PadsToWholeBlocks)
  {
    const std::pair<size_t, size_t> sizes[] = {{0, 8}, {1, 8}, {7, 8}, {8, 16}, {13, 16}, {16, 24}, {100, 104}};
    for (const auto& [in, out] : sizes)
    {
      const std::string data(in, 'x');
      const auto encrypted = crypto::blowfish::encrypt(this->key_, data);
      EXPECT_EQ(encrypted.size(), out) << in;
      EXPECT_EQ(crypto::blowfish::decrypt(this->key_, encrypted), data) << in;
    }

    // The padding bytes themselves (ECB: equal blocks encrypt alike). 13 bytes gain three bytes of 0x03;
    // a whole block gains a block of eight 0x08.
    const std::string thirteen(13, 'x');
    EXPECT_EQ(crypto::blowfish::encrypt(this->key_, thirteen),
              crypto::blowfish::encrypt(this->key_, thirteen + "\x03\x03\x03").substr(0, 16));
    const auto pad_block = crypto::blowfish::encrypt(this->key_, "");
    const auto eight = crypto::blowfish::encrypt(this->key_, std::string(8, '\x08'));
    EXPECT_EQ(eight.substr(0, 8), pad_block);
    EXPECT_EQ(eight.substr(8), pad_block);
  }

  TEST_F(BlowfishKeyTest, DecryptKeepsBlocksWhoseLastByteIsNoPadding)
  {
    // A block whose decrypted last byte is 0 or above 8 comes back whole.
    for (const auto* plain : {"0102030405060700", "01020304050607FF", "0102030405060709"})
    {
      const auto block = from_hex(plain);
      const auto encrypted = crypto::blowfish::encrypt(this->key_, block);
      ASSERT_EQ(encrypted.size(), 16u);
      EXPECT_EQ(crypto::blowfish::decrypt(this->key_, encrypted.substr(0, 8)), block) << plain;
    }

    // A last byte of 1 to 8 drops that many bytes; the bytes before it are not compared.
    const auto block = from_hex("AAAAAAAAAAAAAA03");
    const auto encrypted = crypto::blowfish::encrypt(this->key_, block);
    EXPECT_EQ(crypto::blowfish::decrypt(this->key_, encrypted.substr(0, 8)), from_hex("AAAAAAAAAA"));
  }

  TEST_F(BlowfishKeyTest, StrictPaddingTakesOnlyWholePkcs5Padding)
  {
    // Blocks encrypted without padding of their own (the encryption's extra block cut off), so the decrypted
    // last block is exactly the plain text below.
    const auto strict = crypto::blowfish::padding::strict;
    const std::pair<const char*, const char*> cases[] = {
      {"AAAAAAAAAAAAAA01", "AAAAAAAAAAAAAA"},
      {"AAAAAAAAAA030303", "AAAAAAAAAA"},
      {"0808080808080808", ""},
      {"AAAAAAAAAAAAAA00", nullptr}, // pad 0
      {"AAAAAAAAAAAAAA09", nullptr}, // above 8
      {"AAAAAAAAAAAAAAFF", nullptr},
      {"AAAAAAAAAA020303", nullptr}, // inconsistent bytes
      {"AAAAAAAAAAAA0304", nullptr},
      {"0708080808080808", nullptr},
    };
    for (const auto& [plain, expected] : cases)
    {
      const auto encrypted = crypto::blowfish::encrypt(this->key_, from_hex(plain)).substr(0, 8);
      const auto got = crypto::blowfish::decrypt(this->key_, encrypted, strict);
      EXPECT_EQ(got, expected ? from_hex(expected) : "") << plain;
      EXPECT_EQ(crypto::blowfish::decrypt_base64(this->key_, crypto::base64::encode(encrypted), strict), got) << plain;
    }
    // Eight bytes of padding in a block of their own, after data.
    const auto two_blocks = crypto::blowfish::encrypt(this->key_, "12345678");
    EXPECT_EQ(crypto::blowfish::decrypt(this->key_, two_blocks, strict), "12345678");
  }

  TEST_F(BlowfishKeyTest, RejectsInputThatIsNotWholeBlocks)
  {
    EXPECT_EQ(crypto::blowfish::decrypt(this->key_, std::string(12, 'a')), "");
    EXPECT_EQ(crypto::blowfish::decrypt(this->key_, std::string(1, 'a')), "");
    EXPECT_EQ(crypto::blowfish::decrypt(this->key_, ""), "");
  }

  TEST_F(BlowfishKeyTest, Base64FormsRoundTrip)
  {
    const std::string data = R"({"msgid":"CMD_TEST","data":[1,2,3]})";
    const auto text = crypto::blowfish::encrypt_base64(this->key_, data);
    EXPECT_EQ(text, crypto::base64::encode(crypto::blowfish::encrypt(this->key_, data)));
    EXPECT_EQ(crypto::blowfish::decrypt_base64(this->key_, text), data);
    // Line breaks from the client do not matter to the lenient decoder.
    EXPECT_EQ(crypto::blowfish::decrypt_base64(this->key_, text.substr(0, 10) + "\r\n" + text.substr(10)), data);
    EXPECT_EQ(crypto::blowfish::decrypt_base64(this->key_, "%%%"), "");
    EXPECT_EQ(crypto::blowfish::decrypt_base64(this->key_, "Zm9vYmFy"), ""); // six bytes: not a block
  }

  TEST_F(BlowfishKeyTest, OneKeyServesManyCallsAndThreads)
  {
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t)
    {
      threads.emplace_back([&, t] {
        for (int i = 0; i < 200; ++i)
        {
          const auto data = fmt::format("thread {} message {}", t, i);
          if (crypto::blowfish::decrypt(this->key_, crypto::blowfish::encrypt(this->key_, data)) != data)
          {
            ++failures;
          }
        }
      });
    }
    for (auto& thread : threads)
    {
      thread.join();
    }
    EXPECT_EQ(failures, 0);
  }

  TEST(BlowfishTest, UnsetOrBadKeysGiveEmptyResults)
  {
    crypto::blowfish::key unset;
    EXPECT_FALSE(unset.valid());
    EXPECT_EQ(crypto::blowfish::encrypt(unset, "data"), "");
    EXPECT_EQ(crypto::blowfish::decrypt(unset, std::string(8, 'a')), "");
    EXPECT_EQ(crypto::blowfish::encrypt_base64(unset, "data"), "");

    // A key that does not decode, or whose length Blowfish refuses, leaves the key unset.
    const std::string bad_keys[] = {"", "%%%%", "Zm9vY", crypto::base64::encode(std::string(7, 'k')),
                                    crypto::base64::encode(std::string(57, 'k'))};
    for (const auto& text : bad_keys)
    {
      crypto::blowfish::key key;
      EXPECT_FALSE(crypto::blowfish::setup_key_base64(key, text)) << text;
      EXPECT_FALSE(key.valid()) << text;
      EXPECT_EQ(crypto::blowfish::encrypt(key, "data"), "") << text;
    }

    // A failed setup also unsets a key that was set before; destroy_key unsets it for good.
    crypto::blowfish::key key;
    ASSERT_TRUE(crypto::blowfish::setup_key(key, std::string(16, 'k')));
    EXPECT_FALSE(crypto::blowfish::setup_key(key, "short"));
    EXPECT_FALSE(key.valid());
    ASSERT_TRUE(crypto::blowfish::setup_key(key, std::string(16, 'k')));
    crypto::blowfish::destroy_key(key);
    EXPECT_FALSE(key.valid());
    EXPECT_EQ(crypto::blowfish::encrypt(key, "data"), "");
  }

  std::string random_bytes(std::mt19937& engine, const std::size_t length)
  {
    std::string bytes(length, '\0');
    for (auto& b : bytes)
    {
      b = static_cast<char>(engine());
    }
    return bytes;
  }

  // The own code against libtomcrypt's, byte for byte: random texts of every length up to a few hundred
  // characters (and some long ones), from a mix of base64 characters, padding, line breaks, blanks, escapes,
  // NULs and bytes outside ASCII placed anywhere, and random bytes to encode (also in lines, as bodies are).
  TEST(Base64Test, OwnCodeMatchesLibtomcryptOnRandomInput)
  {
    std::mt19937 engine(20261229);
    static constexpr char others[] = "=\r\n \t%-_.\0\x80\xff";
    const auto text_of = [&](const std::size_t length, const unsigned other_percent) {
      std::string text(length, '\0');
      for (auto& c : text)
      {
        c = engine() % 100 < other_percent
              ? others[engine() % (sizeof(others) - 1)]
              : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[engine() % 64];
      }
      return text;
    };
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 300; ++n)
    {
      lengths.push_back(n);
    }
    for (const std::size_t n : {1023u, 4096u, 65537u})
    {
      lengths.push_back(n);
    }
    for (const auto length : lengths)
    {
      const auto bytes = random_bytes(engine, length);
      ASSERT_EQ(crypto::base64::encode(bytes), crypto::base64::encode(bytes, crypto::implementation::libtomcrypt))
        << length;
      ASSERT_EQ(crypto::base64::encode_lines(bytes),
                utils::string::wrap_lines(crypto::base64::encode(bytes, crypto::implementation::libtomcrypt)))
        << length;
      for (const unsigned other_percent : {0u, 2u, 30u, 90u})
      {
        // In a buffer of exactly its size, so that a read past the end shows.
        const auto text = text_of(length, other_percent);
        const std::vector<char> exact(text.begin(), text.end());
        ASSERT_EQ(crypto::base64::decode({exact.data(), exact.size()}),
                  crypto::base64::decode(text, crypto::implementation::libtomcrypt))
          << length << " " << other_percent << "% others: " << text;
      }
      // Canonical base64, and the same wrapped as envelope bodies are.
      const auto encoded = crypto::base64::encode(bytes);
      std::string wrapped;
      for (std::size_t i = 0; i < encoded.size(); i += 76)
      {
        wrapped.append(encoded, i, 76).append("\r\n");
      }
      for (const auto& text : {encoded, wrapped})
      {
        ASSERT_EQ(crypto::base64::decode(text), bytes) << length;
        ASSERT_EQ(crypto::base64::decode(text, crypto::implementation::libtomcrypt), bytes) << length;
      }
    }
  }

  // The interleaved kernel against libtomcrypt's ECB, byte for byte: many random keys of every length Blowfish
  // takes, data of every block count up to 40 (past the kernel's groups of eight and four) and some long ones.
  TEST(BlowfishTest, OwnKernelMatchesLibtomcryptOnRandomKeysAndData)
  {
    using crypto::implementation;
    std::mt19937 engine(4272);
    for (int round = 0; round < 200; ++round)
    {
      const auto raw_key = random_bytes(engine, 8 + round % 49);
      crypto::blowfish::key key;
      ASSERT_TRUE(crypto::blowfish::setup_key(key, raw_key));
      const std::size_t blocks = round < 41 ? static_cast<std::size_t>(round) : engine() % (round < 190 ? 41 : 5000);
      const auto plain = random_bytes(engine, 8 * blocks);

      auto own = plain;
      auto library = plain;
      ASSERT_TRUE(crypto::blowfish::encrypt_blocks(key, own.data(), own.size()));
      ASSERT_TRUE(crypto::blowfish::encrypt_blocks(key, library.data(), library.size(), implementation::libtomcrypt));
      ASSERT_EQ(to_hex(own), to_hex(library)) << "encrypting " << blocks << " blocks, key " << to_hex(raw_key);
      if (blocks > 0)
      {
        ASSERT_NE(own, plain);
      }

      // Each side decrypts what the other encrypted.
      ASSERT_TRUE(crypto::blowfish::decrypt_blocks(key, own.data(), own.size(), implementation::libtomcrypt));
      ASSERT_TRUE(crypto::blowfish::decrypt_blocks(key, library.data(), library.size()));
      ASSERT_EQ(own, plain) << blocks;
      ASSERT_EQ(library, plain) << blocks;

      // Decrypting random data (what a client may send) agrees as well.
      auto own_decrypted = plain;
      auto library_decrypted = plain;
      ASSERT_TRUE(crypto::blowfish::decrypt_blocks(key, own_decrypted.data(), own_decrypted.size()));
      ASSERT_TRUE(crypto::blowfish::decrypt_blocks(key, library_decrypted.data(), library_decrypted.size(),
                                                   implementation::libtomcrypt));
      ASSERT_EQ(own_decrypted, library_decrypted) << blocks;
    }
  }

  TEST(BlowfishTest, BlocksNeedASetKeyAndWholeBlocks)
  {
    for (const auto use : {crypto::implementation::own, crypto::implementation::libtomcrypt})
    {
      crypto::blowfish::key unset;
      std::string data(16, 'd');
      EXPECT_FALSE(crypto::blowfish::encrypt_blocks(unset, data.data(), data.size(), use));
      EXPECT_FALSE(crypto::blowfish::decrypt_blocks(unset, data.data(), data.size(), use));

      crypto::blowfish::key key;
      ASSERT_TRUE(crypto::blowfish::setup_key(key, std::string(16, 'k')));
      std::string partial(12, 'd');
      EXPECT_FALSE(crypto::blowfish::encrypt_blocks(key, partial.data(), partial.size(), use));
      EXPECT_FALSE(crypto::blowfish::decrypt_blocks(key, partial.data(), partial.size(), use));
      EXPECT_EQ(partial, std::string(12, 'd'));
      EXPECT_EQ(data, std::string(16, 'd'));
      EXPECT_TRUE(crypto::blowfish::encrypt_blocks(key, nullptr, 0, use));
    }
  }

  // FIPS 180-2 / RFC 6234 test vectors.
  TEST(DigestTest, Sha256MatchesPublishedVectors)
  {
    const std::pair<std::string, std::string> cases[] = {
        {"", "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"},
        {"abc", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248D6A61D20638B8E5C026930C3E6039A33CE45964FF2167F6ECEDD419DB06C1"},
        {std::string(1000000, 'a'), "CDC76E5C9914FB9281A1C7E284D73E67F1809A48A497200E046D39CCC7112CD0"},
    };
    for (const auto& [input, digest] : cases)
    {
      EXPECT_EQ(crypto::sha256::compute(input), digest) << input.substr(0, 60);
      EXPECT_EQ(crypto::sha256::compute(input.data(), input.size()), digest);
    }
  }

  // RFC 7914 section 11 (PBKDF2-HMAC-SHA256).
  TEST(DigestTest, Pbkdf2Sha256MatchesThePublishedVector)
  {
    const auto key = crypto::pbkdf2::sha256("passwd", "salt", 1, 64);
    std::string hex;
    for (const unsigned char c : key)
    {
      static constexpr char digits[] = "0123456789abcdef";
      hex += digits[c >> 4];
      hex += digits[c & 15];
    }
    EXPECT_EQ(hex, "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
                   "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783");
    EXPECT_NE(crypto::pbkdf2::sha256("passwd", "salt", 2, 64), key);
    EXPECT_EQ(crypto::pbkdf2::sha256("passwd", "salt", 0, 64), "");
    EXPECT_EQ(crypto::pbkdf2::sha256("", "salt", 1, 32), "");  // the library takes no empty password

    EXPECT_TRUE(crypto::constant_time_equal("abc", "abc"));
    EXPECT_TRUE(crypto::constant_time_equal("", ""));
    EXPECT_FALSE(crypto::constant_time_equal("abc", "abd"));
    EXPECT_FALSE(crypto::constant_time_equal("abc", "ab"));
  }

  // RFC 1321 appendix A.5.
  TEST(DigestTest, Md5MatchesRfc1321Vectors)
  {
    const std::pair<std::string, std::string> cases[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"a", "0CC175B9C0F1B6A831C399E269772661"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "D174AB98D277D9F5A5611C2C9F419D9F"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57EDF4A22BE3C955AC49DA2E2107B67A"},
    };
    for (const auto& [input, digest] : cases)
    {
      EXPECT_EQ(crypto::md5::compute(input, true), digest) << input;
      const auto raw = crypto::md5::compute(input.data(), input.size(), false);
      EXPECT_EQ(raw.size(), 16u);
      EXPECT_EQ(to_hex(raw), digest) << input;
    }
  }

  // A 1024-bit key made for these tests only, with signatures over `rsa_message` made by an independent tool.
  constexpr auto rsa_message = "qbx test ticket body";
  constexpr auto rsa_spki =
      "MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQDg4z0ofzb/AWL6XVTEXcX+fLW5mF0B3wlDIFIqBpi91pU8J6W+MLbNrv4tFL9+zCXhGzMJgDRa"
      "bCi8Bmq6JB08z0d8aHW3HlJCwnkCTPxBRIG2etL1STn7NMzN/nzYlAes1DV1g5Ta0Clqy9MdXmcTNe9O6Ruj+GhFbGlEvXT47QIDAQAB";
  constexpr auto rsa_pkcs1 =
      "MIGJAoGBAODjPSh/Nv8BYvpdVMRdxf58tbmYXQHfCUMgUioGmL3WlTwnpb4wts2u/i0Uv37MJeEbMwmANFpsKLwGarokHTzPR3xodbceUkLCeQJM"
      "/EFEgbZ60vVJOfs0zM3+fNiUB6zUNXWDlNrQKWrL0x1eZxM1707pG6P4aEVsaUS9dPjtAgMBAAE=";
  constexpr auto rsa_sha1_signature =
      "jz/j/HWi00Yro4forwowHwNtSL63VZtG0smY2dr7xfd5KJ6hHuqDpO9nhSHv49XmzTpdj5KWAGXWtL+JoJp02wT5jkrt54rdh24Am6AjqpSgcpvo"
      "j7h0/Tva5lqNg54ZTm/mbkxu4By6LyQMCGamY1KapwDmbgn1y4HgIbtTAoY=";
  constexpr auto rsa_sha256_signature =
      "wnRhWlFj4gz9IvpGfwloqJVqYeGvIwdQgqmPXfhhpAUF9adGsYqWXAzIYoCPuSya1WMfE29IS/lNgHKi9hAxn3oYY2JBPUchkLBu037WCWvRSMME"
      "XWuDC/zktjxFcIlHg+Yr4AH0XsEtvqm4U0UrwDed0/pXSSEC41ENbSjS6SU=";

  TEST(RsaTest, VerifiesPkcs1Sha1Signatures)
  {
    const auto spki = crypto::base64::decode(rsa_spki);
    const auto pkcs1 = crypto::base64::decode(rsa_pkcs1);
    const auto signature = crypto::base64::decode(rsa_sha1_signature);
    ASSERT_EQ(signature.size(), 128u);

    EXPECT_TRUE(crypto::rsa::verify_signature(rsa_message, signature, spki));
    EXPECT_TRUE(crypto::rsa::verify_signature(rsa_message, signature, pkcs1));

    auto flipped = signature;
    flipped[40] ^= 0x01;
    auto other_key = spki;
    other_key[60] ^= 0x01;

    struct bad_case
    {
      const char* name;
      std::string message;
      std::string signature;
      std::string key;
    };
    const bad_case cases[] = {
        {"other message", "qbx test ticket bodY", signature, spki},
        {"empty message", "", signature, spki},
        {"flipped signature bit", rsa_message, flipped, spki},
        {"short signature", rsa_message, signature.substr(0, 127), spki},
        {"empty signature", rsa_message, "", spki},
        {"SHA-256 signature", rsa_message, crypto::base64::decode(rsa_sha256_signature), spki},
        {"other key", rsa_message, signature, other_key},
        {"garbage key", rsa_message, signature, "not a key"},
        {"empty key", rsa_message, signature, ""},
        {"truncated key", rsa_message, signature, spki.substr(0, spki.size() - 1)},
    };
    for (const auto& c : cases)
    {
      EXPECT_FALSE(crypto::rsa::verify_signature(c.message, c.signature, c.key)) << c.name;
    }
  }

  TEST(CryptographyTest, NullViewsAreEmptyInput)
  {
    // A default string_view has no data pointer; the library must never see it.
    const std::string_view none;
    EXPECT_EQ(crypto::base64::encode(none), "");
    EXPECT_EQ(crypto::base64::encode(nullptr, 0), "");
    EXPECT_EQ(crypto::base64::decode(none), "");
    EXPECT_EQ(crypto::base64::normalize(none), "");
    EXPECT_EQ(crypto::sha256::compute(none), "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855");
    EXPECT_EQ(crypto::md5::compute(none, true), "D41D8CD98F00B204E9800998ECF8427E");
    EXPECT_FALSE(crypto::rsa::verify_signature(none, none, none));

    crypto::blowfish::key key;
    EXPECT_FALSE(crypto::blowfish::setup_key(key, none));
    EXPECT_FALSE(crypto::blowfish::setup_key_base64(key, none));
    ASSERT_TRUE(crypto::blowfish::setup_key(key, std::string(16, 'k')));
    EXPECT_EQ(crypto::blowfish::encrypt(key, none).size(), 8u);
    EXPECT_EQ(crypto::blowfish::decrypt(key, none), "");
    EXPECT_EQ(crypto::blowfish::decrypt_base64(key, none), "");
  }

  TEST(FortunaTest, DrawsSixteenFreshBytesFromManyThreads)
  {
    crypto::random::initialize();
    crypto::random::initialize(); // idempotent

    std::mutex mutex;
    std::set<std::string> seen;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
    {
      threads.emplace_back([&] {
        for (int i = 0; i < 250; ++i)
        {
          const auto bytes = crypto::random::get_bytes();
          std::lock_guard lock(mutex);
          EXPECT_EQ(bytes.size(), 16u);
          seen.insert(bytes);
        }
      });
    }
    for (auto& thread : threads)
    {
      thread.join();
    }
    EXPECT_EQ(seen.size(), 1000u);
  }

  TEST(FortunaTest, TokensAre32HexDigitsOr24Base64CharactersAndDiffer)
  {
    const auto hex = crypto::random::generate_token(0, false);
    EXPECT_EQ(hex.size(), 32u);
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(crypto::random::generate_token(0, false), hex);

    const auto b64 = crypto::random::generate_token(0, true);
    EXPECT_EQ(b64.size(), 24u);
    EXPECT_EQ(b64.substr(22), "==");
    EXPECT_EQ(crypto::base64::decode(b64).size(), 16u);
  }
}
