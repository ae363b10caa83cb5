#include "emulator/envelope.hpp"

#include <charconv>
#include <cstring>
#include <memory>
#include <shared_mutex>
#include <unordered_map>

#include "utils/compression.hpp"
#include "utils/json_input.hpp"
#include "utils/string.hpp"

namespace emulator::envelope
{
  namespace cryptography = utils::cryptography;

  namespace
  {
    constexpr std::size_t key_length = 16;
    constexpr std::size_t session_cache_capacity = 4096;

    // The client may send '+' as "%2B"; line breaks are skipped by the base64 decoder anyway.
    std::string_view unescaped(const std::string_view text, std::string& storage)
    {
      if (text.find('%') == std::string_view::npos)
      {
        return text;
      }
      storage = utils::string::unescape_base64(text);
      return storage;
    }

    // Characters that JSON strings hold without an escape and the JSON writer leaves as they are.
    bool is_plain_json_char(const char c)
    {
      return c >= 0x20 && c <= 0x7e && c != '"' && c != '\\';
    }

    bool is_json_blank(const char c)
    {
      return c == ' ' || c == '\t' || c == '\n' || c == '\r';
    }

    // The outer object as clients write it: flat, the four fields once each (and original_size, digits, at
    // most once), strings of printable ASCII without escapes, nothing after it but blanks. Read in one pass; any
    // other text gives nullopt and goes to the JSON parser, which reads these texts to the same fields.
    std::optional<outer> read_plain_outer(const std::string_view text)
    {
      std::size_t i = 0;
      const auto skip_blanks = [&] {
        while (i < text.size() && is_json_blank(text[i]))
        {
          ++i;
        }
      };
      const auto next_is = [&](const char c) {
        if (i < text.size() && text[i] == c)
        {
          ++i;
          return true;
        }
        return false;
      };
      const auto read_string = [&](std::string_view& value) {
        if (!next_is('"'))
        {
          return false;
        }
        const auto start = i;
        for (; i < text.size(); ++i)
        {
          if (text[i] == '"')
          {
            value = text.substr(start, i - start);
            ++i;
            return true;
          }
          if (!is_plain_json_char(text[i]))
          {
            return false;
          }
        }
        return false;
      };
      const auto read_bool = [&](bool& value) {
        if (text.substr(i, 4) == "true")
        {
          value = true;
          i += 4;
          return true;
        }
        if (text.substr(i, 5) == "false")
        {
          value = false;
          i += 5;
          return true;
        }
        return false;
      };

      const auto read_size = [&](std::optional<std::uint64_t>& value) {
        std::uint64_t n = 0;
        const auto start = i;
        // At most 19 digits: no overflow; a longer number goes to the JSON parser.
        for (; i < text.size() && i - start < 19 && text[i] >= '0' && text[i] <= '9'; ++i)
        {
          n = n * 10 + static_cast<std::uint64_t>(text[i] - '0');
        }
        if (i == start || (text[start] == '0' && i - start > 1) ||
            (i < text.size() && (text[i] >= '0' && text[i] <= '9')))
        {
          return false;
        }
        value = n;
        return true;
      };

      outer result;
      unsigned seen = 0;
      skip_blanks();
      if (!next_is('{'))
      {
        return std::nullopt;
      }
      do
      {
        skip_blanks();
        std::string_view key, value;
        if (!read_string(key))
        {
          return std::nullopt;
        }
        skip_blanks();
        if (!next_is(':'))
        {
          return std::nullopt;
        }
        skip_blanks();
        unsigned field = 0;
        if (key == "compress")
        {
          field = 1;
          if (!read_bool(result.compress))
          {
            return std::nullopt;
          }
        }
        else if (key == "session_crypto")
        {
          field = 2;
          if (!read_bool(result.session_crypto))
          {
            return std::nullopt;
          }
        }
        else if (key == "data" || key == "session_key")
        {
          field = key == "data" ? 4 : 8;
          if (!read_string(value))
          {
            return std::nullopt;
          }
          (field == 4 ? result.data : result.session_key).assign(value);
        }
        else if (key == "original_size")
        {
          field = 16;
          if (!read_size(result.original_size))
          {
            return std::nullopt;
          }
        }
        if (field == 0 || (seen & field) != 0)
        {
          return std::nullopt;
        }
        seen |= field;
        skip_blanks();
      } while (next_is(','));
      if (!next_is('}'))
      {
        return std::nullopt;
      }
      skip_blanks();
      if (i != text.size() || (seen & 15) != 15)
      {
        return std::nullopt;
      }
      return result;
    }

    void set_reason(const char** reason, const char* text)
    {
      if (reason)
      {
        *reason = text;
      }
    }

    // The client's escaped form of a message: the object's text written as one JSON string, "{\"msgid\":...}"
    // with its quotes and line breaks escaped. Nothing else (a text outside quotes, a string that holds no
    // object) is read.
    nlohmann::json read_escaped_object(std::string_view text)
    {
      while (!text.empty() && is_json_blank(text.front()))
      {
        text.remove_prefix(1);
      }
      while (!text.empty() && is_json_blank(text.back()))
      {
        text.remove_suffix(1);
      }
      if (!text.starts_with("\"{") || !text.ends_with("}\""))
      {
        return nlohmann::json(nlohmann::json::value_t::discarded);
      }
      const auto quoted = nlohmann::json::parse(text, nullptr, false);
      if (!quoted.is_string())
      {
        return nlohmann::json(nlohmann::json::value_t::discarded);
      }
      return utils::json_input::parse(quoted.get_ref<const std::string&>());
    }

    class session_cache
    {
    public:
      std::shared_ptr<const key> get(const std::string_view crypto_key)
      {
        {
          std::shared_lock lock(mutex_);
          if (const auto it = keys_.find(crypto_key); it != keys_.end())
          {
            return it->second;
          }
        }

        auto made = make_key(crypto_key);
        if (!made)
        {
          return nullptr;
        }

        std::unique_lock lock(mutex_);
        if (keys_.size() >= session_cache_capacity)
        {
          // Sessions are replaced at every login, so old keys go stale; dropping one keeps the cache bounded.
          keys_.erase(keys_.begin());
        }
        return keys_.try_emplace(std::string(crypto_key), std::move(made)).first->second;
      }

    private:
      std::shared_mutex mutex_;
      std::unordered_map<std::string, std::shared_ptr<const key>, utils::string::fnv1a_hash, std::equal_to<>> keys_;
    };
  }

  std::shared_ptr<const key> make_key(const std::string_view base64_key)
  {
    const auto raw = cryptography::base64::decode(base64_key);
    if (raw.size() != key_length)
    {
      return nullptr;
    }
    auto k = std::make_shared<key>();
    if (!cryptography::blowfish::setup_key(*k, raw))
    {
      return nullptr;
    }
    return k;
  }

  std::shared_ptr<const key> session_cipher(const std::string_view crypto_key)
  {
    static session_cache cache;
    return cache.get(crypto_key);
  }

  std::optional<outer> decode_outer(const key& common, const std::string_view body, const char** reason)
  {
    std::string storage;
    const auto text =
      cryptography::blowfish::decrypt_base64(common, unescaped(body, storage), cryptography::blowfish::padding::strict);
    if (text.empty())
    {
      set_reason(reason, "the envelope does not decrypt");
      return std::nullopt;
    }
    if (auto plain = read_plain_outer(text))
    {
      return plain;
    }

    if (!utils::json_input::nesting_within(text))
    {
      set_reason(reason, "the envelope nests too deeply");
      return std::nullopt;
    }
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (!parsed.is_object())
    {
      set_reason(reason, "the envelope is no JSON object");
      return std::nullopt;
    }
    const auto compress = parsed.find("compress");
    const auto data = parsed.find("data");
    const auto session_crypto = parsed.find("session_crypto");
    const auto session_key = parsed.find("session_key");
    const auto original_size = parsed.find("original_size");
    if (compress == parsed.end() || !compress->is_boolean() || data == parsed.end() || !data->is_string() ||
        session_crypto == parsed.end() || !session_crypto->is_boolean() || session_key == parsed.end() ||
        !session_key->is_string() || (original_size != parsed.end() && !original_size->is_number_unsigned()))
    {
      set_reason(reason, "the envelope lacks a field or has one of the wrong type");
      return std::nullopt;
    }

    outer result;
    result.compress = compress->get<bool>();
    result.session_crypto = session_crypto->get<bool>();
    result.session_key = std::move(session_key->get_ref<std::string&>());
    result.data = std::move(data->get_ref<std::string&>());
    if (original_size != parsed.end())
    {
      result.original_size = original_size->get<std::uint64_t>();
    }
    return result;
  }

  utils::byte_budget& request_budget()
  {
    static utils::byte_budget budget(16 * 1024 * 1024);
    return budget;
  }

  std::optional<nlohmann::json> decode_data(const outer& fields, const key* session, const char** reason,
                                            const inflation& within)
  {
    std::string storage;
    const auto encoded = unescaped(fields.data, storage);

    std::string bytes;
    if (fields.session_crypto)
    {
      if (!session)
      {
        set_reason(reason, "no session key for the data");
        return std::nullopt;
      }
      bytes = cryptography::blowfish::decrypt_base64(*session, encoded, cryptography::blowfish::padding::strict);
    }
    else
    {
      bytes = cryptography::base64::decode(encoded);
    }
    if (bytes.empty())
    {
      set_reason(reason, fields.session_crypto ? "the data does not decrypt" : "the data is no base64");
      return std::nullopt;
    }

    if (fields.compress)
    {
      utils::compression::zlib::inflate_limits limits;
      limits.max_size = std::min(within.max_size, max_message_size);
      if (fields.original_size && *fields.original_size < limits.max_size)
      {
        limits.max_size = static_cast<std::size_t>(*fields.original_size);
      }
      limits.whole_input = true;
      limits.budget = within.budget;
      bytes = utils::compression::zlib::decompress(bytes, limits);
      if (bytes.empty())
      {
        set_reason(reason, "the data does not inflate to one whole stream within its size");
        return std::nullopt;
      }
    }
    auto message = utils::json_input::parse(bytes);
    if (message.is_object())
    {
      return message;
    }
    if (message.is_discarded() && !utils::json_input::nesting_within(bytes))
    {
      set_reason(reason, "the data nests too deeply");
      return std::nullopt;
    }
    // Well-formed JSON is parsed as it is above, so only a text that is no object gets here.
    message = read_escaped_object(bytes);
    if (!message.is_object())
    {
      set_reason(reason, "the data is no JSON object");
      return std::nullopt;
    }
    return message;
  }

  std::string encode(const key& common, const nlohmann::json& message, const encode_options& options)
  {
    // A byte that is not UTF-8 in a text of the message (a row written by another tool) becomes U+FFFD, so one
    // bad text does not cost the client the whole reply.
    return encode_text(common, message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), options);
  }

  namespace
  {
    // A buffer of one thread kept from one reply to the next: no allocation and no zero fill for a reply's middle
    // layers. One that grew past a large reply's size is freed after that reply.
    class scratch
    {
    public:
      static constexpr std::size_t kept_size = 1 << 20;

      // Room for n bytes; what it held before is lost.
      unsigned char* room(const std::size_t n)
      {
        if (n > size_)
        {
          bytes_.reset(new unsigned char[n]);
          size_ = n;
        }
        return bytes_.get();
      }
      void trim()
      {
        if (size_ > kept_size)
        {
          bytes_.reset();
          size_ = 0;
        }
      }

    private:
      std::unique_ptr<unsigned char[]> bytes_;
      std::size_t size_ = 0;
    };

    // PKCS #5 padding after `size` bytes (room for 8 more), as cryptography::blowfish::encrypt pads; the padded size.
    std::size_t pad(unsigned char* bytes, const std::size_t size)
    {
      const auto padding = 8 - size % 8;
      std::memset(bytes + size, static_cast<int>(padding), padding);
      return size + padding;
    }

    unsigned char* append(unsigned char* out, const std::string_view text)
    {
      if (!text.empty()) // an empty view may hold no pointer
      {
        std::memcpy(out, text.data(), text.size());
      }
      return out + text.size();
    }
  }

  std::string encode_text(const key& common, const std::string_view text, const encode_options& options)
  {
    const auto& key = options.session_key;
    // Printable ASCII without quotes or backslashes is written as it stands, as the JSON writer would.
    const bool plain_key = std::all_of(key.begin(), key.end(), is_plain_json_char);
    std::string escaped_key; // the key as a JSON string, when it is not plain
    if (!plain_key)
    {
      try
      {
        escaped_key = nlohmann::json(key).dump();
      }
      catch (const nlohmann::json::exception&)
      {
        // A session key that is not UTF-8 is none that this server gave out.
        return {};
      }
    }
    if (options.session_crypto && !options.session)
    {
      return {};
    }

    // The data layer: the text, compressed, then padded and encrypted where it stands in this thread's buffer.
    thread_local scratch data_buffer, outer_buffer;
    const unsigned char* data = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t data_size = text.size();
    if (options.compress)
    {
      const auto room = utils::compression::zlib::compress_fast_bound(text.size());
      auto* compressed = data_buffer.room(room + 8);
      data_size = utils::compression::zlib::compress_fast(text, compressed, room);
      if (data_size == 0)
      {
        // Not within the room (never seen): zlib writes it.
        const auto stream = utils::compression::zlib::compress(text, 1);
        if (stream.empty())
        {
          return {};
        }
        compressed = data_buffer.room(stream.size() + 8);
        data_size = stream.size();
        append(compressed, stream);
      }
      data = compressed;
    }
    if (options.session_crypto)
    {
      auto* bytes = data_buffer.room(data_size + 8); // holds the compressed bytes already if compressed
      if (!options.compress)
      {
        append(bytes, text);
      }
      data_size = pad(bytes, data_size);
      if (!cryptography::blowfish::encrypt_blocks(*options.session, bytes, data_size))
      {
        return {};
      }
      data = bytes;
    }
    if (data_size == 0)
    {
      return {};
    }

    // The outer object with its keys in sorted order, as the JSON library writes objects, and the data layer's
    // base64 written into it. Only the session key comes from outside and needs escaping; base64 needs none.
    const std::string_view head = options.compress ? R"({"compress":true,"data":")" : R"({"compress":false,"data":")";
    const std::string_view crypto = options.session_crypto ? R"(,"session_crypto":true,"session_key":)"
                                                           : R"(,"session_crypto":false,"session_key":)";
    const std::string_view size_key = R"(,"original_size":)";
    char digits[24];
    const auto digits_end = std::to_chars(digits, digits + sizeof(digits), text.size()).ptr;
    const std::string_view original_size(digits, static_cast<std::size_t>(digits_end - digits));
    const auto data_characters = cryptography::base64::encoded_size(data_size);
    const auto outer_room = head.size() + data_characters + 1 + size_key.size() + original_size.size() +
                            crypto.size() + key.size() + escaped_key.size() + 3 + 8;
    auto* const outer = outer_buffer.room(outer_room);
    auto* o = append(outer, head);
    o = reinterpret_cast<unsigned char*>(
      cryptography::base64::encode_to(data, data_size, reinterpret_cast<char*>(o)));
    *o++ = '"';
    if (options.original_size)
    {
      o = append(append(o, size_key), original_size);
    }
    o = append(o, crypto);
    if (plain_key)
    {
      *o++ = '"';
      o = append(o, key);
      *o++ = '"';
    }
    else
    {
      o = append(o, escaped_key);
    }
    *o++ = '}';
    const auto outer_size = pad(outer, static_cast<std::size_t>(o - outer));
    std::string body;
    if (cryptography::blowfish::encrypt_blocks(common, outer, outer_size))
    {
      body = cryptography::base64::encode_lines(std::string_view(reinterpret_cast<const char*>(outer), outer_size));
    }
    data_buffer.trim();
    outer_buffer.trim();
    return body;
  }
}
