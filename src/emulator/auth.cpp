#include "emulator/auth.hpp"

#include <cstring>

#include <nlohmann/json.hpp>

#include "emulator/remote.hpp"
#include "utils/config.hpp"
#include "utils/cryptography.hpp"
#include "utils/log.hpp"
#include "utils/string.hpp"

namespace auth
{
  namespace
  {
    // Bounded little-endian reads over a byte string.
    class reader
    {
    public:
      explicit reader(std::string_view bytes) : bytes_(bytes) {}

      bool u32(std::uint32_t& out)
      {
        return read(out);
      }

      bool u64(std::uint64_t& out)
      {
        return read(out);
      }

      bool skip(std::uint64_t count)
      {
        if (count > remaining())
        {
          return false;
        }
        pos_ += static_cast<std::size_t>(count);
        return true;
      }

      std::size_t remaining() const { return bytes_.size() - pos_; }
      std::size_t position() const { return pos_; }

    private:
      template <class T>
      bool read(T& out)
      {
        if (remaining() < sizeof(T))
        {
          return false;
        }
        unsigned char raw[sizeof(T)];
        std::memcpy(raw, bytes_.data() + pos_, sizeof(T));
        out = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i)
        {
          out |= static_cast<T>(raw[i]) << (8 * i);
        }
        pos_ += sizeof(T);
        return true;
      }

      std::string_view bytes_;
      std::size_t pos_ = 0;
    };

    std::uint64_t read_le64(std::string_view bytes)
    {
      std::uint64_t value = 0;
      reader(bytes).u64(value);
      return value;
    }
  }

  std::optional<auth_mode> find_auth_mode(std::string_view name)
  {
    for (std::size_t i = 0; i < auth_mode_names.size(); ++i)
    {
      if (auth_mode_names[i] == name)
      {
        return static_cast<auth_mode>(i);
      }
    }
    return std::nullopt;
  }

  std::optional<steam_ticket> parse_steam_ticket(std::string_view bytes)
  {
    reader r(bytes);
    std::uint32_t gc_length = 0, session_length = 0, ownership_length = 0;
    if (!r.u32(gc_length) || !r.skip(gc_length) || !r.u32(session_length) || !r.skip(session_length) ||
        !r.u32(ownership_length) || ownership_length > r.remaining())
    {
      return std::nullopt;
    }
    const auto ownership = bytes.substr(r.position(), ownership_length);

    reader o(ownership);
    std::uint32_t ticket_length = 0, version = 0;
    steam_ticket ticket;
    // Length, version, Steam id and app id at least, then the signature after the signed part.
    if (!o.u32(ticket_length) || !o.u32(version) || !o.u64(ticket.steam_id) || ticket_length < 20 ||
        ownership.size() - std::min<std::size_t>(ownership.size(), ticket_length) < ticket_signature_size)
    {
      return std::nullopt;
    }
    ticket.signed_part = ownership.substr(0, ticket_length);
    ticket.signature = ownership.substr(ticket_length, ticket_signature_size);
    return ticket;
  }

  std::optional<std::uint64_t> check_ticket_offline(std::string_view bytes, std::string_view public_key_der)
  {
    if (public_key_der.empty())
    {
      return std::nullopt;
    }
    const auto ticket = parse_steam_ticket(bytes);
    if (!ticket ||
        !utils::cryptography::rsa::verify_signature(ticket->signed_part, ticket->signature, public_key_der))
    {
      return std::nullopt;
    }
    return ticket->steam_id;
  }

  std::optional<std::uint64_t> check_ticket_nosteam(std::string_view bytes)
  {
    if (const auto ticket = parse_steam_ticket(bytes))
    {
      return ticket->steam_id;
    }
    if (bytes.size() < 8)
    {
      return std::nullopt;
    }
    return read_le64(bytes);
  }

  std::optional<token_ticket> parse_token_ticket(std::string_view bytes)
  {
    if (bytes.size() < token_ticket_size)
    {
      return std::nullopt;
    }
    token_ticket ticket;
    ticket.account_id = read_le64(bytes);
    ticket.token = std::string(bytes.substr(8, 32));
    for (const char c : ticket.token)
    {
      const auto u = static_cast<unsigned char>(c);
      if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z')))
      {
        return std::nullopt;
      }
    }
    return ticket;
  }

  std::optional<std::uint64_t> check_ticket_remote(const std::string& steam_ticket, std::uint64_t steam_ticket_size)
  {
    const auto reply = remote::post_command(
      "kwtstm/main",
      {{"msgid", "CMD_AUTH_STEAMTICKET"}, {"steam_ticket", steam_ticket}, {"steam_ticket_size", steam_ticket_size}});
    if (!reply)
    {
      return std::nullopt;
    }
    const auto result = reply->find("result");
    const auto account = reply->find("account_id");
    if (result == reply->end() || *result != "NOERR" || account == reply->end() || !account->is_string())
    {
      return std::nullopt;
    }
    return utils::string::parse_uint64(account->get_ref<const std::string&>());
  }

  bool is_account_allowed(std::uint64_t account_id)
  {
    const auto id = static_cast<std::int64_t>(account_id);
    if (const auto deny = get_deny_list(); deny && deny->contains(id))
    {
      return false;
    }
    if (const auto allow = get_allow_list(); allow && !allow->contains(id))
    {
      return false;
    }
    return true;
  }

  void print_start_up_warnings(const config::settings& cfg)
  {
    const auto mode = find_auth_mode(cfg.auth_mode);
    if (mode == auth_mode::nosteam)
    {
      console::print(3, "[auth] auth_mode \"nosteam\": login tickets are not verified, a client can log in as any "
                        "account\n");
    }
    if ((mode == auth_mode::offline || mode == auth_mode::hybrid) &&
        utils::cryptography::base64::decode(cfg.steam_public_key).empty())
    {
      console::print(3, "[auth] steam_public_key is not set or does not decode: offline tickets are refused\n");
    }
    if (mode == auth_mode::vantor && cfg.official_base_url.empty())
    {
      console::print(3, "[auth] official_base_url is not set: tickets cannot be forwarded and are refused\n");
    }
  }
}
