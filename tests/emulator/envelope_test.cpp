/*
 * Exercises the envelope codec in both directions against test_game, which plays the client. A
 * body is base64 over a Blowfish-encrypted outer JSON object; its data field is base64 over the
 * message text, which may be compressed and then encrypted with a session key. Decoding therefore
 * takes two steps: decode_outer with the common key, then decode_data with the session's key, if
 * the outer object asks for one. Many refusals are checked together with their reason text, which
 * shows at which step the input was stopped. The limits on size, nesting and shared memory are
 * tried at their edges, with values on both sides.
 */
#include <random>

#include <gtest/gtest.h>

#include "emulator/envelope.hpp"
#include "support/game_client.hpp"
#include "utils/compression.hpp"
#include "utils/cryptography.hpp"

namespace envelope = emulator::envelope;
namespace crypto = utils::cryptography;

namespace
{
  // Test-only keys.
  const std::string common_text = crypto::base64::encode("0123456789abcdef");
  const std::string other_text = crypto::base64::encode("fedcba9876543210");
  const std::string session_text = crypto::base64::encode("session-key-16b!");

  struct envelope_test : testing::Test
  {
    std::shared_ptr<const envelope::key> common = envelope::make_key(common_text);
    std::shared_ptr<const envelope::key> session = envelope::make_key(session_text);

    // Runs both decoding steps as one. The session key may be null when the outer object has
    // session_crypto off; a failure in either step gives nullopt.
    std::optional<nlohmann::json> server_decode(const std::string& body, const envelope::key* session_key)
    {
      const auto outer = envelope::decode_outer(*common, body);
      if (!outer)
      {
        return std::nullopt;
      }
      return envelope::decode_data(*outer, session_key);
    }
  };

  // Chosen to upset a careless writer: quotes that need escaping, a character outside ASCII, and a
  // number too large for 32 bits.
  const nlohmann::json message{{"msgid", "CMD_TEST"}, {"text", "a/b+c \"quoted\" ü"}, {"n", 12345678901234ull}};
}

TEST_F(envelope_test, requests_of_the_client_decode_in_every_combination_of_layers)
{
  ASSERT_TRUE(common && session);
  for (const bool compress : {false, true})
  {
    for (const bool session_crypto : {false, true})
    {
      SCOPED_TRACE(testing::Message() << "compress " << compress << ", session " << session_crypto);
      // The third field is the session_key text that travels in the outer object; the last is the
      // cipher key itself, which is not sent.
      test_game::envelope_fields fields{compress, session_crypto, session_crypto ? "0123abcd" : "", session_text};
      const auto body = test_game::encode(common_text, nlohmann::json{{"msgid", "CMD_X"}, {"k", 1}}, fields);

      const auto outer = envelope::decode_outer(*common, body);
      ASSERT_TRUE(outer);
      EXPECT_EQ(outer->compress, compress);
      EXPECT_EQ(outer->session_crypto, session_crypto);
      EXPECT_EQ(outer->session_key, fields.session_key);
      // The key is passed in all four combinations. With session_crypto off it has to be ignored,
      // or the plain data would be garbled.
      const auto data = envelope::decode_data(*outer, session.get());
      ASSERT_TRUE(data);
      EXPECT_EQ(*data, (nlohmann::json{{"msgid", "CMD_X"}, {"k", 1}}));
    }
  }
}

TEST_F(envelope_test, replies_decode_in_the_client_with_the_original_size)
{
  for (const bool session_crypto : {false, true})
  {
    SCOPED_TRACE(session_crypto);
    envelope::encode_options options;
    options.session_crypto = session_crypto;
    options.session_key = session_crypto ? "0123abcd" : "";
    options.session = session.get();
    const auto body = envelope::encode(*common, message, options);
    ASSERT_FALSE(body.empty());

    const auto decoded = test_game::decode(common_text, body, session_text);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->message, message);
    // The options do not set compress or original_size, so this and the size check below also pin
    // down that both are on by default.
    EXPECT_EQ(decoded->outer["compress"], true);
    EXPECT_EQ(decoded->outer["session_crypto"], session_crypto);
    EXPECT_EQ(decoded->outer["session_key"], options.session_key);
    // The size is that of the message text before compression and encryption.
    EXPECT_EQ(decoded->outer["original_size"], message.dump().size());
    // The outer text is what the JSON library writes for the same object.
    const auto outer_text = crypto::blowfish::decrypt(*common, crypto::base64::decode(body));
    EXPECT_EQ(outer_text, decoded->outer.dump());
  }
}

TEST_F(envelope_test, replies_of_every_size_decode_with_zlib_and_libtomcrypt)
{
  // Texts from a few bytes to several deflate blocks, compressible and not (the base64 of random bytes), so that
  // every path of the compressor and of the interleaved cipher writes part of some reply.
  std::mt19937 engine(91);
  // 7 and 8 lie on either side of a Blowfish block of 8 bytes; 63 and 64 on either side of the
  // first list element below.
  for (const std::size_t size : {0u, 1u, 7u, 8u, 31u, 63u, 64u, 100u, 1000u, 65536u, 200000u, 600000u})
  {
    std::string noise(size, '\0');
    for (auto& c : noise)
    {
      c = static_cast<char>(engine());
    }
    // The noise hardly compresses, while the list repeats one number and does. It has size / 64
    // elements: none for 63, one for 64, and 9375 for 600000.
    const nlohmann::json reply{{"msgid", "CMD_TEST"}, {"noise", crypto::base64::encode(noise)},
                               {"list", std::vector<std::size_t>(size / 64, size)}};
    for (const bool session_crypto : {false, true})
    {
      envelope::encode_options options;
      options.session_crypto = session_crypto;
      options.session_key = "0123abcd";
      options.session = session.get();
      const auto decoded = test_game::decode(common_text, envelope::encode(*common, reply, options), session_text);
      ASSERT_TRUE(decoded) << size << " " << session_crypto;
      EXPECT_EQ(decoded->message, reply) << size << " " << session_crypto;
    }
  }
}

TEST_F(envelope_test, bodies_are_wrapped_every_76_characters_and_wrapped_input_decodes)
{
  const auto body = envelope::encode(*common, message, {});
  ASSERT_GE(body.size(), 2u);
  EXPECT_EQ(body.substr(body.size() - 2), "\r\n");
  // line_start is where the current line begins, and each step moves it past the two characters of
  // the break. Ending exactly at body.size() proves that no text follows the last break.
  std::size_t line_start = 0;
  for (auto pos = body.find("\r\n"); pos != std::string::npos; pos = body.find("\r\n", line_start))
  {
    EXPECT_LE(pos - line_start, 76u);
    line_start = pos + 2;
  }
  EXPECT_EQ(line_start, body.size());

  // The server's own reply decodes as a request, and so does a body whose '+' came as "%2B".
  EXPECT_EQ(server_decode(body, nullptr), message);
  std::string escaped;
  for (const char c : body)
  {
    escaped += c == '+' ? std::string("%2B") : std::string(1, c);
  }
  EXPECT_EQ(server_decode(escaped, nullptr), message);
}

TEST_F(envelope_test, undecodable_bodies_are_refused)
{
  const test_game::envelope_fields plain{true, false, "", ""};
  const test_game::envelope_fields with_session{true, true, "sid", session_text};
  const auto good = test_game::encode(common_text, message, plain);
  const auto sessioned = test_game::encode(common_text, message, with_session);
  // The encrypted bytes of a good body, so that cases can cut them and encode them again as proper
  // base64.
  const auto raw = crypto::base64::decode(good);

  // Encrypts any JSON under the right key, so these cases fail on the shape of the outer object
  // and not on the cipher.
  auto outer_of = [&](const nlohmann::json& outer) {
    return crypto::base64::encode(crypto::blowfish::encrypt(*common, outer.dump()));
  };
  const auto data_of = [](const std::string& bytes) { return crypto::base64::encode(bytes); };

  // The two cuts differ: 8 bytes less leaves whole blocks but loses the end of the text with its
  // padding, while 3 bytes less leaves a length that is no multiple of 8. In the last case
  // compress is the number 1, which is not taken for true.
  const std::pair<const char*, std::string> outer_cases[] = {
    {"empty", ""},
    {"not base64", "!!!!"},
    {"one stray character", good.substr(0, 5)},
    {"truncated", crypto::base64::encode(raw.substr(0, raw.size() - 8))},
    {"cut inside a block", crypto::base64::encode(raw.substr(0, raw.size() - 3))},
    {"under another key", test_game::encode(other_text, message, plain)},
    {"outer not JSON", crypto::base64::encode(crypto::blowfish::encrypt(*common, "not json"))},
    {"outer an array", outer_of(nlohmann::json::array({1, 2}))},
    {"field missing", outer_of({{"compress", true}, {"data", ""}, {"session_crypto", false}})},
    {"field of the wrong type",
     outer_of({{"compress", 1}, {"data", ""}, {"session_crypto", false}, {"session_key", ""}})},
  };
  for (const auto& [name, body] : outer_cases)
  {
    EXPECT_FALSE(envelope::decode_outer(*common, body)) << name;
  }

  // Builds the outer object directly, so that decode_data is tested without the common layer.
  // session_crypto keeps its default, off, and a null session key will do.
  const auto fields = [](bool compress, std::string data) {
    envelope::outer o;
    o.compress = compress;
    o.data = std::move(data);
    return o;
  };
  const std::pair<const char*, envelope::outer> data_cases[] = {
    {"data empty", fields(true, "")},
    {"data not zlib", fields(true, data_of("plain text"))},
    {"data truncated zlib", fields(true, data_of(utils::compression::zlib::compress(message.dump(), 1).substr(0, 10)))},
    {"data not JSON", fields(false, data_of("{nope"))},
    {"data not an object", fields(false, data_of("[1,2]"))},
  };
  for (const auto& [name, outer] : data_cases)
  {
    EXPECT_FALSE(envelope::decode_data(outer, nullptr)) << name;
  }

  // The session layer: no key, or another key, gives nothing.
  const auto outer = envelope::decode_outer(*common, sessioned);
  ASSERT_TRUE(outer);
  EXPECT_FALSE(envelope::decode_data(*outer, nullptr));
  // The temporary pointer from make_key lives until the end of the full expression, so the raw
  // pointer stays valid during the call.
  EXPECT_FALSE(envelope::decode_data(*outer, envelope::make_key(other_text).get()));
  EXPECT_EQ(envelope::decode_data(*outer, session.get()), message);
}

TEST_F(envelope_test, escaped_data_text_of_the_client_is_repaired_before_parsing)
{
  envelope::outer o;
  o.compress = false;
  // The data is a JSON string whose content is the object's text. Unescaping it gives
  // {"msgid":"CMD_X", a line break, then "k":1}, and the break between the tokens is an ordinary
  // JSON blank.
  o.data = crypto::base64::encode(R"("{\"msgid\":\"CMD_X\",\r\n\"k\":1}")");
  EXPECT_EQ(envelope::decode_data(o, nullptr), (nlohmann::json{{"msgid", "CMD_X"}, {"k", 1}}));

  // Only the shape the client writes: the object's text as one JSON string, blanks around it.
  const std::pair<std::string, std::optional<nlohmann::json>> cases[] = {
    {" \r\n\"{\\\"msgid\\\":\\\"CMD_X\\\"}\"\n", nlohmann::json{{"msgid", "CMD_X"}}},
    // An escaped quote inside a string of the message stays a quote inside the string.
    {R"("{\"msgid\":\"CMD_X\",\"t\":\"a\\\"b\"}")", nlohmann::json{{"msgid", "CMD_X"}, {"t", "a\"b"}}},
    {R"({\"msgid\":\"CMD_X\"})", std::nullopt},             // escapes without the quotes around
    {R"("{\"msgid\":\"CMD_X\"}" x)", std::nullopt},         // text after the string
    {R"("{\"msgid\":\"CMD_X\"}""{}")", std::nullopt},       // two strings
    {R"("{\"msgid\":\"CMD_X\",\"a\":\"\q\"}")", std::nullopt}, // not a JSON string
    {R"("{msgid}")", std::nullopt},                           // a string that holds no object
    {R"("[\"msgid\"]")", std::nullopt},
    {R"(\{"msgid":"CMD_X"})", std::nullopt},                 // stray backslashes
  };
  for (const auto& [text, expected] : cases)
  {
    o.data = crypto::base64::encode(text);
    const char* reason = nullptr;
    const auto got = envelope::decode_data(o, nullptr, &reason);
    EXPECT_EQ(got, expected) << text;
    if (!expected)
    {
      // Each failed repair reports the same reason, so a caller cannot tell from it how the text
      // was malformed.
      EXPECT_STREQ(reason, "the data is no JSON object") << text;
    }
  }
}

namespace
{
  // `text` followed by `tail`, encrypted without the padding that encrypt adds, so the decrypted text ends in
  // `tail` exactly. The length of both together is a multiple of 8.
  std::string encrypt_with_tail(const envelope::key& key, const std::string& text, const std::string& tail)
  {
    const auto plain = text + tail;
    EXPECT_EQ(plain.size() % 8, 0u);
    const auto encrypted = crypto::blowfish::encrypt(key, plain);
    return encrypted.substr(0, plain.size());
  }

  // Blanks after `text` up to 8 - tail_size modulo 8, so that the tail ends a block.
  std::string filled(std::string text, std::size_t tail_size)
  {
    while ((text.size() + tail_size) % 8 != 0)
    {
      text.push_back(' ');
    }
    return text;
  }

  // An array `levels` deep around 0.
  std::string nested(std::size_t levels)
  {
    return std::string(levels, '[') + "0" + std::string(levels, ']');
  }
}

TEST_F(envelope_test, both_layers_take_only_whole_pkcs5_padding)
{
  // Written by hand, because the tests need control over the bytes after the object. The data is
  // base64 and needs no JSON escaping.
  const std::string outer_text = R"({"compress":false,"data":")" + crypto::base64::encode(message.dump()) +
                                 R"(","session_crypto":false,"session_key":""})";
  const std::string message_text = message.dump();
  struct case_t
  {
    const char* name;
    std::string tail;
    bool decodes;
  };
  // Blanks before a tail are JSON blanks, so the texts parse whatever the padding check leaves of them.
  const case_t cases[] = {
    {"one byte of 1", "\x01", true},
    {"three bytes of 3", "\x03\x03\x03", true},
    {"a block of 8", std::string(8, '\x08'), true},
    {"pad 0", std::string(" \x00", 2), false},
    {"pad 9 (a tab)", "\x09", false},
    {"above 8", "\x0a", false},
    {"inconsistent bytes", "\x01\x02\x03", false},
    {"inconsistent eight", "\x07" + std::string(7, '\x08'), false},
  };
  for (const auto& c : cases)
  {
    const auto body = crypto::base64::encode(encrypt_with_tail(*common, filled(outer_text, c.tail.size()), c.tail));
    const char* reason = nullptr;
    const auto outer = envelope::decode_outer(*common, body, &reason);
    EXPECT_EQ(outer.has_value(), c.decodes) << "outer layer, " << c.name;
    if (!c.decodes)
    {
      // The tab and the newline would pass as JSON blanks, so this reason proves that the padding
      // check refused them and not the parser.
      EXPECT_STREQ(reason, "the envelope does not decrypt") << c.name;
    }

    // compress keeps its default, off, so the decrypted bytes are parsed as the message text
    // directly.
    envelope::outer o;
    o.session_crypto = true;
    o.data = crypto::base64::encode(encrypt_with_tail(*session, filled(message_text, c.tail.size()), c.tail));
    EXPECT_EQ(envelope::decode_data(o, session.get()).has_value(), c.decodes) << "session layer, " << c.name;
  }
}

TEST_F(envelope_test, a_message_inflates_to_one_whole_stream_of_at_most_16_mib_and_its_stated_size)
{
  const auto zlib = [](const std::string& text) { return utils::compression::zlib::compress(text, 9); };
  const std::string text = message.dump();
  // A message of exactly the limit: the object and blanks after it.
  const auto largest = text + std::string(envelope::max_message_size - text.size(), ' ');
  struct case_t
  {
    const char* name;
    std::string bytes;
    std::optional<std::uint64_t> original_size;
    bool decodes;
  };
  // A stated size is an upper bound: one more than the real length is accepted, one less is
  // refused. The fixed limit holds regardless of it. The data must be a single stream up to its
  // last byte, so a trailing byte and a second valid stream are both refused.
  const case_t cases[] = {
    {"no size stated", zlib(text), std::nullopt, true},
    {"the stated size", zlib(text), text.size(), true},
    {"less than the stated size", zlib(text), text.size() + 1, true},
    {"more than the stated size", zlib(text), text.size() - 1, false},
    {"exactly 16 MiB", zlib(largest), std::nullopt, true},
    {"one byte more than 16 MiB", zlib(largest + " "), std::nullopt, false},
    {"a stated size above 16 MiB does not lift the limit", zlib(largest + " "), largest.size() + 1, false},
    {"a bomb of 64 MiB", zlib(std::string(64 * 1024 * 1024, '[')), std::nullopt, false},
    {"a byte after the stream", zlib(text) + "x", std::nullopt, false},
    {"a second stream after the stream", zlib(text) + zlib(text), std::nullopt, false},
  };
  for (const auto& c : cases)
  {
    envelope::outer o;
    o.compress = true;
    o.data = crypto::base64::encode(c.bytes);
    o.original_size = c.original_size;
    const char* reason = nullptr;
    const auto got = envelope::decode_data(o, nullptr, &reason);
    EXPECT_EQ(got.has_value(), c.decodes) << c.name;
    if (c.decodes)
    {
      EXPECT_EQ(*got, message) << c.name;
    }
    else
    {
      // The bomb of '[' would also nest too deeply, so getting this reason shows that the size is
      // enforced before the nesting is examined.
      EXPECT_STREQ(reason, "the data does not inflate to one whole stream within its size") << c.name;
    }
  }
}

TEST_F(envelope_test, json_nested_deeper_than_64_levels_is_refused_before_it_is_built)
{
  const auto data_of = [](const std::string& text) {
    envelope::outer o;
    o.compress = true;
    o.data = crypto::base64::encode(utils::compression::zlib::compress(text, 9));
    return o;
  };
  struct case_t
  {
    const char* name;
    std::string text;
    bool decodes;
  };
  // The enclosing object is a level itself: 1 + 63 arrays makes 64, and 1 + 64 makes 65. Objects
  // count like arrays. In the strings case the escaped quote does not end the first string, while
  // the quote after the escaped backslash does end the second.
  const case_t cases[] = {
    {"64 levels", R"({"msgid":"CMD_X","a":)" + nested(63) + "}", true},
    {"65 levels", R"({"msgid":"CMD_X","a":)" + nested(64) + "}", false},
    {"65 levels of objects", R"({"msgid":"CMD_X","a":)" + [] {
       std::string t;
       for (int i = 0; i < 64; ++i) t += R"({"b":)";
       return t + "0" + std::string(64, '}');
     }() + "}", false},
    {"brackets inside strings do not count",
     R"({"msgid":"CMD_X","s":")" + std::string(100, '[') + R"(\"[[[","t":"]]]\\"})", true},
    {"16 MiB of [", std::string(envelope::max_message_size, '['), false},
  };
  for (const auto& c : cases)
  {
    const char* reason = nullptr;
    EXPECT_EQ(envelope::decode_data(data_of(c.text), nullptr, &reason).has_value(), c.decodes) << c.name;
    if (!c.decodes)
    {
      // Unclosed brackets are no valid JSON either, so this reason shows that the depth is checked
      // ahead of the parse.
      EXPECT_STREQ(reason, "the data nests too deeply") << c.name;
    }
  }

  // The outer layer too.
  const auto outer_text = R"({"compress":false,"data":"","session_crypto":false,"session_key":"","x":)";
  // With the outer object as one level these are 63 and 65 deep, one on each side of the limit.
  for (const auto& [levels, decodes] : {std::pair{62u, true}, std::pair{64u, false}})
  {
    const auto body =
      crypto::base64::encode(crypto::blowfish::encrypt(*common, outer_text + nested(levels) + "}"));
    const char* reason = nullptr;
    EXPECT_EQ(envelope::decode_outer(*common, body, &reason).has_value(), decodes) << levels;
    if (!decodes)
    {
      EXPECT_STREQ(reason, "the envelope nests too deeply");
    }
  }
}

TEST_F(envelope_test, every_form_of_the_outer_object_reads_as_its_json_says)
{
  // The fields as a JSON reader takes them from the text: the four of the right types, extra keys ignored, the
  // last of a repeated key.
  const auto expected = [](const std::string& text) -> std::optional<envelope::outer> {
    // The last argument turns exceptions off; a syntax error gives a discarded value, for which
    // is_object() is false.
    const auto parsed = nlohmann::json::parse(text, nullptr, false);
    // contains() must come before each operator[], because parsed is const and reading a missing
    // key of a const object is undefined.
    if (!parsed.is_object() || !parsed.contains("compress") || !parsed["compress"].is_boolean() ||
        !parsed.contains("data") || !parsed["data"].is_string() || !parsed.contains("session_crypto") ||
        !parsed["session_crypto"].is_boolean() || !parsed.contains("session_key") ||
        !parsed["session_key"].is_string())
    {
      return std::nullopt;
    }
    // original_size may be absent, but when present it must be an unsigned integer.
    // 18446744073709551615 is the largest that fits 64 bits; one more is parsed as a
    // floating-point number and is refused, as are -1, 1.5 and "12".
    if (parsed.contains("original_size") && !parsed["original_size"].is_number_unsigned())
    {
      return std::nullopt;
    }
    envelope::outer o;
    o.compress = parsed["compress"].get<bool>();
    o.data = parsed["data"].get<std::string>();
    o.session_crypto = parsed["session_crypto"].get<bool>();
    o.session_key = parsed["session_key"].get<std::string>();
    if (parsed.contains("original_size"))
    {
      o.original_size = parsed["original_size"].get<std::uint64_t>();
    }
    return o;
  };

  // Covers field order, blanks, escapes, raw UTF-8, extra and repeated keys, missing fields, wrong
  // types and broken syntax. Where compress appears twice, the later false wins; 012 fails as
  // syntax, since JSON allows no leading zero.
  const std::string texts[] = {
    R"({"compress":true,"data":"QUJD","session_crypto":false,"session_key":""})",
    R"({"session_key":"sid","session_crypto":true,"data":"QUJD","compress":false})",
    " \r\n{ \"compress\" : false ,\t\"data\":\"\", \"session_crypto\":false, \"session_key\":\"x y\" }\n ",
    R"({"compress":true,"data":"QUJD","session_crypto":false,"session_key":"a\"b\u0041"})",
    R"({"compress":true,"data":"QUJD","session_crypto":false,"session_key":"\u00fc"})",
    "{\"compress\":true,\"data\":\"QUJD\",\"session_crypto\":false,\"session_key\":\"\xc3\xbc\"}",
    R"({"compress":true,"data":"QUJD","session_crypto":false,"session_key":"","extra":[1,{"a":2}]})",
    R"({"compress":true,"data":"QUJD","compress":false,"session_crypto":false,"session_key":""})",
    R"({"compress":true,"data":"QUJD","session_crypto":false})",
    R"({"compress":1,"data":"QUJD","session_crypto":false,"session_key":""})",
    R"({"compress":truex,"data":"QUJD","session_crypto":false,"session_key":""})",
    R"({"compress":true,"data":"QUJD","session_crypto":false,"session_key":""} x)",
    R"({"compress":true,"data":"QUJD","session_crypto":false,"session_key":"",})",
    R"({"compress":true,"data":"QUJD","session_crypto":false,"session_key":""})" + std::string(1, '\0'),
    R"({"compress":true,"data":"QUJD","session_crypto":false,"session_key":"")",
    R"({"compress":true,"data":"QUJD,"session_crypto":false,"session_key":""})",
    "{}",
    R"({"compress":true,"data":"QUJD","original_size":120,"session_crypto":false,"session_key":""})",
    R"({"compress":true,"data":"QUJD","session_crypto":false,"session_key":"","original_size":0})",
    R"({"compress":true,"data":"QUJD","session_crypto":false,"session_key":"","original_size":18446744073709551615})",
    R"({"compress":true,"data":"QUJD","session_crypto":false,"session_key":"","original_size":18446744073709551616})",
    R"({"compress":true,"data":"QUJD","session_crypto":false,"session_key":"","original_size":1234567890123456789})",
    R"({"compress":true,"data":"QUJD","session_crypto":false,"session_key":"","original_size":12345678901234567890})",
    R"({"compress":true,"data":"QUJD","session_crypto":false,"session_key":"","original_size":-1})",
    R"({"compress":true,"data":"QUJD","session_crypto":false,"session_key":"","original_size":1.5})",
    R"({"compress":true,"data":"QUJD","session_crypto":false,"session_key":"","original_size":012})",
    R"({"compress":true,"data":"QUJD","session_crypto":false,"session_key":"","original_size":"12"})",
    R"({"compress":true,"data":"QUJD","session_crypto":false,"session_key":"","original_size":1,"original_size":2})",
  };
  for (const auto& text : texts)
  {
    const auto body = crypto::base64::encode(crypto::blowfish::encrypt(*common, text));
    const auto read = envelope::decode_outer(*common, body);
    const auto want = expected(text);
    // Both must accept or both refuse. ASSERT is needed because the lines below dereference read.
    ASSERT_EQ(read.has_value(), want.has_value()) << text;
    if (want)
    {
      EXPECT_EQ(read->compress, want->compress) << text;
      EXPECT_EQ(read->data, want->data) << text;
      EXPECT_EQ(read->session_crypto, want->session_crypto) << text;
      EXPECT_EQ(read->session_key, want->session_key) << text;
      EXPECT_EQ(read->original_size, want->original_size) << text;
    }
  }
}

TEST_F(envelope_test, a_reply_is_its_layers_written_one_after_the_other_in_every_combination)
{
  // Texts that fit a block exactly, that compress, and that do not; session keys plain and to escape.
  std::mt19937 engine(7);
  std::string noise(70'000, '\0');
  for (auto& c : noise)
  {
    c = static_cast<char>(engine());
  }
  // encode_text takes its text as it is, so the 64 times 'x' need not be JSON. Uncompressed, it
  // fills eight cipher blocks exactly, and the padding becomes a block of its own.
  const std::string texts[] = {message.dump(), std::string(64, 'x'), R"({"n":")" + crypto::base64::encode(noise) + "\"}"};
  for (const auto& text : texts)
  {
    // The second key holds a quote and a backslash, which have to be escaped in the outer object.
    for (const std::string session_key : {"0123abcd", "a\"b\\c"})
    {
      // Each bit of mode switches one option, so 0 to 7 covers all combinations: mode 5 is
      // compress and original_size without the session layer.
      for (int mode = 0; mode < 8; ++mode)
      {
        envelope::encode_options options;
        options.compress = (mode & 1) != 0;
        options.session_crypto = (mode & 2) != 0;
        options.original_size = (mode & 4) != 0;
        options.session_key = session_key;
        options.session = session.get();
        SCOPED_TRACE(testing::Message() << "text of " << text.size() << " bytes, key " << session_key << ", mode "
                                        << mode);

        // The result is compared byte for byte, so the same compressor must be used here; another
        // level could give a valid stream with different bytes. Compression comes before
        // encryption, since encrypted bytes hardly compress.
        std::string data = options.compress ? utils::compression::zlib::compress_fast(text) : text;
        if (options.session_crypto)
        {
          data = crypto::blowfish::encrypt(*session, data);
        }
        // ordered_json writes fields in the order they are added, so original_size has to go in
        // between data and session_crypto to match the body.
        nlohmann::ordered_json outer{{"compress", options.compress}, {"data", crypto::base64::encode(data)}};
        if (options.original_size)
        {
          // The length of the plain text, even in the modes that do not compress it.
          outer["original_size"] = text.size();
        }
        outer["session_crypto"] = options.session_crypto;
        outer["session_key"] = session_key;
        const auto expected = crypto::base64::encode_lines(crypto::blowfish::encrypt(*common, outer.dump()));

        EXPECT_EQ(envelope::encode_text(*common, text, options), expected);
      }
    }
  }
}

TEST_F(envelope_test, a_failed_encoding_gives_an_empty_body)
{
  // A default-constructed key was never given key bytes. encode reports this with an empty body,
  // which a caller has to check for before sending.
  envelope::key unset;
  EXPECT_EQ(envelope::encode(unset, message, {}), "");

  envelope::encode_options no_session_key;
  // The session layer is asked for while the session pointer is left at its default. The encoder
  // must not fall back to sending the data without that layer.
  no_session_key.session_crypto = true;
  EXPECT_EQ(envelope::encode(*common, message, no_session_key), "");
}

TEST_F(envelope_test, a_text_that_is_not_utf8_is_written_with_replacement_characters)
{
  // 0xff and 0xfe occur nowhere in valid UTF-8. The JSON library's dump() throws on them by
  // default, so a single bad stored text could otherwise cost the client the whole reply.
  const auto body = envelope::encode(*common, nlohmann::json{{"a", std::string("ok\xff\xfe")}, {"b", "kept"}}, {});
  ASSERT_NE(body, "");
  const auto reply = test_game::decode(common_text, body);
  ASSERT_TRUE(reply);
  // Each bad byte becomes its own U+FFFD, the bytes ef bf bd; the text around them and the other
  // fields are kept.
  EXPECT_EQ(reply->message["a"], "ok\xef\xbf\xbd\xef\xbf\xbd");
  EXPECT_EQ(reply->message["b"], "kept");
}

TEST(envelope_keys, keys_must_be_16_bytes_and_session_keys_are_reused)
{
  EXPECT_TRUE(envelope::make_key(common_text));
  EXPECT_FALSE(envelope::make_key(""));
  // Lengths of 5 and 17 bytes, below and just above the required 16, are refused rather than
  // padded or cut.
  EXPECT_FALSE(envelope::make_key(crypto::base64::encode("short")));
  EXPECT_FALSE(envelope::make_key(crypto::base64::encode("seventeen bytes!!")));

  const auto a = envelope::session_cipher(session_text);
  ASSERT_TRUE(a);
  // Comparing the shared pointers compares addresses, so this shows that the same key object is
  // handed out again and not an equal new one.
  EXPECT_EQ(envelope::session_cipher(session_text), a);
  EXPECT_NE(envelope::session_cipher(other_text), a);
  EXPECT_FALSE(envelope::session_cipher("not a key"));
}

TEST_F(envelope_test, a_message_inflates_only_within_what_the_shared_budget_has_left)
{
  // 300 KB of text: its buffer grows past 256 KiB, drawn from the budget from 64 KiB on.
  const nlohmann::json large{{"msgid", "CMD_TEST"}, {"pad", std::string(300'000, 'p')}};
  const auto data_of = [](const nlohmann::json& m) {
    envelope::outer o;
    o.compress = true;
    o.data = crypto::base64::encode(utils::compression::zlib::compress(m.dump(), 9));
    return o;
  };
  const auto large_data = data_of(large);
  const auto small_data = data_of(message);
  utils::byte_budget budget(1024 * 1024);
  // The size limit and the budget apply together: a message within max_message_size can still be
  // refused when the budget runs short.
  const envelope::inflation within{envelope::max_message_size, &budget};

  // With the budget free it inflates, and gives back what it drew.
  EXPECT_EQ(envelope::decode_data(large_data, nullptr, nullptr, within), large);
  // What a message draws is returned by the time decode_data ends, not when the caller drops the
  // result.
  EXPECT_EQ(budget.held(), 0u);

  // While others hold all but 256 KiB, it is refused as any message that does not inflate; a small message
  // inflates outside the budget.
  ASSERT_TRUE(budget.take(768 * 1024));
  const char* reason = nullptr;
  // Of the 1024 KiB only 256 are left, less than the buffer for 300,000 characters needs, though
  // the same data inflated a moment ago.
  EXPECT_FALSE(envelope::decode_data(large_data, nullptr, &reason, within));
  EXPECT_STREQ(reason, "the data does not inflate to one whole stream within its size");
  // The failed attempt has returned whatever it drew on the way, so only the 768 KiB taken by the
  // test remain held.
  EXPECT_EQ(budget.held(), 768u * 1024);
  // Takes the last 256 KiB, so the small message has to inflate with nothing left in the budget.
  ASSERT_TRUE(budget.take(256 * 1024));
  EXPECT_EQ(envelope::decode_data(small_data, nullptr, nullptr, within), message);

  // Returns both amounts at once, 768 + 256 KiB. The same data then inflates again, so a refusal
  // leaves no lasting effect.
  budget.give_back(1024 * 1024);
  EXPECT_EQ(envelope::decode_data(large_data, nullptr, nullptr, within), large);
  // Without a budget only the size counts.
  EXPECT_EQ(envelope::decode_data(large_data, nullptr), large);
}
