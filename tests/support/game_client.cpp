/*
 * Plays the game's client: it wraps a JSON message in the encrypted envelope, posts it and unwraps
 * the reply. encode builds the layers from the inside out (compression, session cipher, base64,
 * outer JSON, common cipher, base64, line breaks) and decode peels them off in reverse. The client
 * object keeps the session id and cipher key between calls; login fills them, and from then on
 * call adds the session layer by itself. Bad keys and unreadable replies show as empty results,
 * which the callers check.
 */
#include "support/game_client.hpp"

#include "support/http_client.hpp"
#include "support/reference_codecs.hpp"
#include "utils/compression.hpp"
#include "utils/cryptography.hpp"

// The client encodes and decodes with the reference implementations (zlib's own deflate and inflate, libtomcrypt's
// Blowfish and base64), so every test that talks through it checks the server's own primitives against them.
namespace test_game
{
  namespace crypto = utils::cryptography;
  namespace reference = test_reference;

  namespace
  {
    bool setup(crypto::blowfish::key& k, const std::string& base64_key)
    {
      const auto raw = crypto::base64::decode(base64_key);
      // Refuses a key that does not decode to 16 bytes; encode and decode then give up with an
      // empty result.
      return raw.size() == 16 && crypto::blowfish::setup_key(k, raw);
    }

    std::string wrap76(const std::string& text)
    {
      std::string out;
      for (std::size_t i = 0; i < text.size(); ++i)
      {
        out.push_back(text[i]);
        // 80 characters become 76, a line break, 4 and a final line break. Exactly 76 end in two
        // breaks, one from the loop and one from the return.
        if ((i + 1) % 76 == 0)
        {
          out += "\r\n";
        }
      }
      return out + "\r\n";
    }
  }

  std::string encode(const std::string& common_key, const nlohmann::json& message, const envelope_fields& fields,
                     bool with_original_size)
  {
    crypto::blowfish::key common;
    if (!setup(common, common_key))
    {
      return {};
    }
    const auto text = message.dump();
    // Compression has to come before encryption, since cipher text hardly shrinks and decode
    // inflates after decrypting.
    std::string payload = fields.compress ? utils::compression::zlib::compress(text, 6) : text;
    std::string data;
    if (fields.session_crypto)
    {
      crypto::blowfish::key session;
      if (!setup(session, fields.session_cipher_key))
      {
        return {};
      }
      data = reference::base64_encode(reference::blowfish_encrypt(session, payload));
    }
    else
    {
      data = reference::base64_encode(payload);
    }
    // The session_key field is what call fills with the session id; the cipher key itself stays
    // out of the message.
    nlohmann::json outer{{"compress", fields.compress},
                         {"data", data},
                         {"session_crypto", fields.session_crypto},
                         {"session_key", fields.session_key}};
    if (with_original_size)
    {
      // The length of the JSON before compression, not that of the data field.
      outer["original_size"] = text.size();
    }
    return wrap76(reference::base64_encode(reference::blowfish_encrypt(common, outer.dump())));
  }

  std::optional<decoded> decode(const std::string& common_key, const std::string& body,
                                const std::string& session_cipher_key)
  {
    crypto::blowfish::key common;
    if (!setup(common, common_key))
    {
      return std::nullopt;
    }
    const auto outer_text = reference::blowfish_decrypt(common, reference::base64_decode(body));
    // With exceptions off, a parse error gives a discarded value, which is no object, so a wrong
    // key or garbage ends in nullopt.
    auto outer = nlohmann::json::parse(outer_text.value_or(""), nullptr, false);
    if (!outer.is_object() || !outer.contains("data") || !outer["data"].is_string())
    {
      return std::nullopt;
    }
    std::optional<std::string> bytes = reference::base64_decode(outer["data"].get<std::string>());
    // The flags in the reply decide, not what the client sent, so an answer without the session
    // layer can be read inside a session too.
    if (outer.value("session_crypto", false))
    {
      crypto::blowfish::key session;
      if (!setup(session, session_cipher_key))
      {
        return std::nullopt;
      }
      bytes = reference::blowfish_decrypt(session, *bytes);
    }
    if (bytes && outer.value("compress", false))
    {
      bytes = reference::zlib_inflate(*bytes);
    }
    // A failed decryption or inflation leaves bytes without a value; the empty text put in its
    // place does not parse and ends in nullopt as well.
    auto message = nlohmann::json::parse(bytes.value_or(""), nullptr, false);
    if (message.is_discarded())
    {
      return std::nullopt;
    }
    return decoded{std::move(outer), std::move(message)};
  }

  namespace
  {
    std::string result_text(const nlohmann::json& message)
    {
      const auto it = message.is_object() ? message.find("result") : message.end();
      return it != message.end() && it->is_string() ? it->get<std::string>() : std::string();
    }
  }

  client::client(std::string base_url, std::string common_key)
    : base_url_(std::move(base_url)), common_key_(std::move(common_key))
  {
  }

  reply client::call(const std::string& endpoint, const std::string& msgid, nlohmann::json fields, bool compress)
  {
    fields["msgid"] = msgid;
    envelope_fields env;
    env.compress = compress;
    // Having a session id is what switches the session cipher on.
    env.session_crypto = !session_id_.empty();
    env.session_key = session_id_;
    env.session_cipher_key = crypto_key_;
    return post_raw(endpoint, encode(common_key_, fields, env));
  }

  reply client::post_raw(const std::string& endpoint, const std::string& body)
  {
    test_http::request request;
    request.url = base_url_ + "/kwtstm/" + endpoint;
    request.method = "POST";
    request.body = body;
    request.headers = {"Content-Type: application/json"};
    const auto answer = test_http::send(request);
    reply r;
    r.status = answer.status;
    r.body = answer.body;
    // A body that cannot be decoded leaves the envelope empty, while the status and the raw body
    // remain for the test to look at.
    if (!answer.body.empty())
    {
      r.envelope = decode(common_key_, answer.body, crypto_key_);
    }
    return r;
  }

  void client::set_session(std::string session_id, std::string crypto_key)
  {
    session_id_ = std::move(session_id);
    crypto_key_ = std::move(crypto_key);
  }

  void client::clear_session()
  {
    session_id_.clear();
    crypto_key_.clear();
  }

  std::optional<client::login_result> client::login(const std::string& ticket_base64, std::uint64_t ticket_size)
  {
    // The two login messages must go out without the session layer, and a login that fails leaves
    // no old session behind.
    clear_session();
    user_id_ = player_id_ = player_index_ = 0;
    const auto ticket = call("main", "CMD_AUTH_STEAMTICKET",
                             {{"steam_ticket", ticket_base64}, {"steam_ticket_size", ticket_size}});
    if (result_of(ticket) != "NOERR")
    {
      return std::nullopt;
    }
    login_result result;
    // result_of gives NOERR only when there is an envelope, so it can be dereferenced here.
    const auto& t = ticket.envelope->message;
    result.account_id = t.value("account_id", "");
    result.password = t.value("loginid_password", "");

    const auto hash = crypto::base64::encode(crypto::md5::compute(result.password, false));
    const auto session = call("main", "CMD_REQAUTH_HTTPS", {{"user_name", result.account_id}, {"hash", hash}});
    if (result_of(session) != "NOERR")
    {
      return std::nullopt;
    }
    const auto& s = session.envelope->message;
    result.user_id = s.value("user_id", std::uint64_t{0});
    user_id_ = result.user_id;
    set_session(s.value("session", ""), s.value("crypto_key", ""));
    return result;
  }

  bool client::enter_game(const std::string& ticket_base64, const std::uint64_t ticket_size)
  {
    if (!login(ticket_base64, ticket_size))
    {
      return false;
    }
    const auto created = send("CMD_CREATE_PLAYER");
    if (result_text(created) != "NOERR")
    {
      return false;
    }
    player_id_ = created.value("player_id", std::uint64_t{0});
    player_index_ = created.value("player_index", std::uint64_t{0});
    // A reply that cannot be read comes back from send as null JSON, whose result text is empty,
    // so it counts as a failure.
    return result_text(send("CMD_SET_CURRENTPLAYER", {{"index", player_index_}})) == "NOERR";
  }

  nlohmann::json client::send(const std::string& msgid, nlohmann::json fields)
  {
    auto r = call("main", msgid, std::move(fields));
    return r.envelope ? std::move(r.envelope->message) : nlohmann::json();
  }

  std::string result_of(const reply& r)
  {
    return r.envelope ? result_text(r.envelope->message) : std::string();
  }
}
