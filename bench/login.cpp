// Logs accounts in to a running server for the load test and writes, for each account, the body of a read and of
// a write command under its session. The server must run with auth_mode "nosteam" (the ticket is the account
// id's 8 bytes). Each account gets a player, selected as its current one, so the read command lists something.
//
//   bench_login <base_url> <envelope_key (base64 of 16 bytes)> <accounts> <out_dir>
//
// Writes <out_dir>/read.bodies (CMD_GET_PLAYER_LIST, one per account) and <out_dir>/write.bodies
// (CMD_SEND_IPANDPORT, two per account that store different values), the bodies separated by NUL bytes, for
// bench_load_client's "@file" form, and the first account's read body alone to <out_dir>/read0.body. Each
// player is made a mid-game one (bench/mid_game.hpp) by checkpoint saves, and <out_dir>/checkpoint_load.bodies
// (one per account) and <out_dir>/checkpoint_save.bodies (two per account that store different values) hold the
// checkpoint commands of that player.
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "emulator/envelope.hpp"
#include "mid_game.hpp"
#include "utils/cryptography.hpp"
#include "utils/http.hpp"

namespace
{
  namespace envelope = emulator::envelope;
  namespace crypto = utils::cryptography;

  // Write bodies per account (bench_load_client's variants).
  constexpr int write_variants = 2;

  struct session
  {
    std::string id;
    std::shared_ptr<const envelope::key> cipher;
  };

  std::string body_of(const envelope::key& common, const nlohmann::json& message, const session* s)
  {
    envelope::encode_options options;
    options.original_size = false;
    if (s)
    {
      options.session_crypto = true;
      options.session_key = s->id;
      options.session = s->cipher.get();
    }
    return envelope::encode(common, message, options);
  }

  // The reply's message; throws when the call or its decoding fails, or the result is an error.
  nlohmann::json call(const std::string& url, const envelope::key& common, const nlohmann::json& message,
                      const session* s)
  {
    const auto reply = utils::http::post_data(url, body_of(common, message, s));
    if (!reply || reply->status != 200)
    {
      throw std::runtime_error("no reply to " + message.value("msgid", std::string()));
    }
    const auto fields = envelope::decode_outer(common, reply->body);
    auto data = fields ? envelope::decode_data(*fields, s ? s->cipher.get() : nullptr) : std::nullopt;
    if (!data || data->value("result", std::string()) != "NOERR")
    {
      throw std::runtime_error("the reply to " + message.value("msgid", std::string()) +
                               " is not NOERR: " + (data ? data->dump() : reply->body));
    }
    return std::move(*data);
  }
}

int main(int argc, char** argv)
{
  if (argc < 5)
  {
    std::fprintf(stderr, "usage: %s base_url envelope_key accounts out_dir\n", argv[0]);
    return 2;
  }
  const std::string url = std::string(argv[1]) + "/kwtstm/main";
  const auto common = envelope::make_key(argv[2]);
  const int accounts = std::atoi(argv[3]);
  const std::string out_dir = argv[4];
  if (!common || accounts <= 0)
  {
    std::fprintf(stderr, "the key is not base64 of 16 bytes, or no accounts\n");
    return 2;
  }

  std::ofstream read_bodies(out_dir + "/read.bodies", std::ios::binary);
  std::ofstream write_bodies(out_dir + "/write.bodies", std::ios::binary);
  std::ofstream checkpoint_load_bodies(out_dir + "/checkpoint_load.bodies", std::ios::binary);
  std::ofstream checkpoint_save_bodies(out_dir + "/checkpoint_save.bodies", std::ios::binary);
  try
  {
    for (int i = 0; i < accounts; ++i)
    {
      const std::uint64_t account_id = 76561198000000000ull + static_cast<std::uint64_t>(i) + 1;
      std::string ticket(8, '\0');
      for (int b = 0; b < 8; ++b)
      {
        ticket[static_cast<std::size_t>(b)] = static_cast<char>((account_id >> (8 * b)) & 0xff);
      }
      const auto login = call(url, *common,
                              {{"msgid", "CMD_AUTH_STEAMTICKET"},
                               {"steam_ticket", crypto::base64::encode(ticket)},
                               {"steam_ticket_size", ticket.size()}},
                              nullptr);
      const auto hash = crypto::base64::encode(crypto::md5::compute(login.at("loginid_password").get<std::string>(),
                                                                    false));
      const auto opened = call(url, *common,
                               {{"msgid", "CMD_REQAUTH_HTTPS"},
                                {"user_name", login.at("account_id").get<std::string>()},
                                {"hash", hash}},
                               nullptr);
      session s{opened.at("session").get<std::string>(),
                envelope::make_key(opened.at("crypto_key").get<std::string>())};
      if (!s.cipher)
      {
        throw std::runtime_error("the session's crypto_key is not a key");
      }
      const auto list = call(url, *common, {{"msgid", "CMD_GET_PLAYER_LIST"}}, &s);
      if (list.at("player_list").empty())
      {
        call(url, *common, {{"msgid", "CMD_CREATE_PLAYER"}}, &s);
      }
      call(url, *common, {{"msgid", "CMD_SET_CURRENTPLAYER"}, {"index", 0}}, &s);
      std::vector<std::uint64_t> crew_ids;
      for (auto save : bench::mid_game_seed())
      {
        save["msgid"] = "CMD_CHECKPOINT_SAVE";
        for (const auto& member : call(url, *common, save, &s)["added_crew"])
        {
          crew_ids.push_back(member.at("unique_id").get<std::uint64_t>());
        }
      }
      checkpoint_load_bodies << body_of(*common, {{"msgid", "CMD_CHECKPOINT_LOAD"}}, &s) << '\0';
      for (int variant = 0; variant < write_variants; ++variant)
      {
        auto save = bench::checkpoint_save(variant, crew_ids);
        save["msgid"] = "CMD_CHECKPOINT_SAVE";
        checkpoint_save_bodies << body_of(*common, save, &s) << '\0';
      }

      const auto read_body = body_of(*common, {{"msgid", "CMD_GET_PLAYER_LIST"}}, &s);
      read_bodies << read_body << '\0';
      if (i == 0)
      {
        std::ofstream(out_dir + "/read0.body", std::ios::binary) << read_body;
      }
      // Two variants that store different addresses and ports, sent in turn.
      for (int variant = 0; variant < write_variants; ++variant)
      {
        write_bodies << body_of(*common,
                                {{"msgid", "CMD_SEND_IPANDPORT"},
                                 {"ex_ip", variant == 0 ? "203.0.113.7" : "198.51.100.9"},
                                 {"ex_port", 40000 + 1000 * variant + i},
                                 {"in_ip", variant == 0 ? "192.168.1.20" : "10.0.0.20"},
                                 {"in_port", 5733 + variant},
                                 {"nat", variant == 0 ? "RESTRICTED_PORT_CONE_NAT" : "FULL_CONE_NAT"}},
                                &s)
                     << '\0';
      }
    }
  }
  catch (const std::exception& e)
  {
    std::fprintf(stderr, "login failed: %s\n", e.what());
    return 1;
  }
  return read_bodies.good() && write_bodies.good() && checkpoint_load_bodies.good() && checkpoint_save_bodies.good()
           ? 0
           : 1;
}
