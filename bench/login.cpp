// Logs accounts in to a running server for the load test and writes, for each account, the bodies of the commands
// that the load test drives under its session. The server must run with auth_mode "nosteam" (the ticket is the
// account id's 8 bytes). Each account gets a player, selected as its current one and made a mid-game one
// (bench/mid_game.hpp) by checkpoint saves. The accounts are logged in on `threads` threads at once.
//
//   bench_login <base_url> <envelope_key (base64 of 16 bytes)> <accounts> <out_dir> [threads=4]
//
// Writes, the bodies separated by NUL bytes in account order, for bench_load_client's "@file" form:
//   read.bodies             CMD_GET_PLAYER_LIST, one per account;
//   write.bodies            CMD_SEND_IPANDPORT, two per account that store different values;
//   checkpoint_load.bodies  CMD_CHECKPOINT_LOAD, one per account;
//   checkpoint_save.bodies  CMD_CHECKPOINT_SAVE, two per account that store different values;
//   session.keys            each account's crypto_key (base64), a line each in account order: the key that
//                           account's replies are encrypted with;
//   play.bodies             the real-play mix, eight per account in the order played: a checkpoint load, four
//                           checkpoint saves (the two above in turn), a mission start and end, the present box list.
// The first account plays the mix through twice here, each reply checked to be NOERR.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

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

namespace
{
  // One account's request bodies, by file.
  struct account_bodies
  {
    std::string read, write, checkpoint_load, checkpoint_save, play;
    std::string crypto_key; // the session's key, for bench_floor to read the replies
  };

  void append(std::string& to, const std::string& body)
  {
    to += body;
    to += '\0';
  }

  account_bodies log_in(const std::string& url, const envelope::key& common, const int i)
  {
    const std::uint64_t account_id = 76561198000000000ull + static_cast<std::uint64_t>(i) + 1;
    std::string ticket(8, '\0');
    for (int b = 0; b < 8; ++b)
    {
      ticket[static_cast<std::size_t>(b)] = static_cast<char>((account_id >> (8 * b)) & 0xff);
    }
    const auto login = call(url, common,
                            {{"msgid", "CMD_AUTH_STEAMTICKET"},
                             {"steam_ticket", crypto::base64::encode(ticket)},
                             {"steam_ticket_size", ticket.size()}},
                            nullptr);
    const auto hash =
      crypto::base64::encode(crypto::md5::compute(login.at("loginid_password").get<std::string>(), false));
    const auto opened = call(
      url, common,
      {{"msgid", "CMD_REQAUTH_HTTPS"}, {"user_name", login.at("account_id").get<std::string>()}, {"hash", hash}},
      nullptr);
    session s{opened.at("session").get<std::string>(), envelope::make_key(opened.at("crypto_key").get<std::string>())};
    if (!s.cipher)
    {
      throw std::runtime_error("the session's crypto_key is not a key");
    }
    const auto list = call(url, common, {{"msgid", "CMD_GET_PLAYER_LIST"}}, &s);
    if (list.at("player_list").empty())
    {
      call(url, common, {{"msgid", "CMD_CREATE_PLAYER"}}, &s);
    }
    call(url, common, {{"msgid", "CMD_SET_CURRENTPLAYER"}, {"index", 0}}, &s);
    std::vector<std::uint64_t> crew_ids;
    for (auto save : bench::mid_game_seed())
    {
      save["msgid"] = "CMD_CHECKPOINT_SAVE";
      // The reply held by name: a range-for over a member of the temporary would read it after its end.
      auto reply = call(url, common, save, &s);
      for (const auto& member : reply["added_crew"])
      {
        crew_ids.push_back(member.at("unique_id").get<std::uint64_t>());
      }
    }

    account_bodies out;
    out.crypto_key = opened.at("crypto_key").get<std::string>();
    append(out.read, body_of(common, {{"msgid", "CMD_GET_PLAYER_LIST"}}, &s));
    const auto load = body_of(common, {{"msgid", "CMD_CHECKPOINT_LOAD"}}, &s);
    append(out.checkpoint_load, load);
    std::string saves[write_variants];
    for (int variant = 0; variant < write_variants; ++variant)
    {
      auto save = bench::checkpoint_save(variant, crew_ids);
      save["msgid"] = "CMD_CHECKPOINT_SAVE";
      saves[variant] = body_of(common, save, &s);
      append(out.checkpoint_save, saves[variant]);
      // Two variants that store different addresses and ports, sent in turn.
      append(out.write, body_of(common,
                                {{"msgid", "CMD_SEND_IPANDPORT"},
                                 {"ex_ip", variant == 0 ? "203.0.113.7" : "198.51.100.9"},
                                 {"ex_port", 40000 + 1000 * variant + i},
                                 {"in_ip", variant == 0 ? "192.168.1.20" : "10.0.0.20"},
                                 {"in_port", 5733 + variant},
                                 {"nat", variant == 0 ? "RESTRICTED_PORT_CONE_NAT" : "FULL_CONE_NAT"}},
                                &s));
    }
    std::vector<nlohmann::json> play{{{"msgid", "CMD_CHECKPOINT_LOAD"}}};
    append(out.play, load);
    for (int n = 0; n < 4; ++n)
    {
      append(out.play, saves[n % write_variants]);
    }
    for (auto message : {bench::mission_start(), bench::mission_end(), bench::present_box_list()})
    {
      append(out.play, body_of(common, message, &s));
      play.push_back(std::move(message));
    }
    if (i == 0)
    {
      // The mix as the load test sends it, twice: every reply NOERR.
      for (int round = 0; round < 2; ++round)
      {
        call(url, common, play[0], &s);
        for (int n = 0; n < 4; ++n)
        {
          auto save = bench::checkpoint_save(n % write_variants, crew_ids);
          save["msgid"] = "CMD_CHECKPOINT_SAVE";
          call(url, common, save, &s);
        }
        for (std::size_t m = 1; m < play.size(); ++m)
        {
          call(url, common, play[m], &s);
        }
      }
    }
    return out;
  }
}

int main(int argc, char** argv)
{
  if (argc < 5)
  {
    std::fprintf(stderr, "usage: %s base_url envelope_key accounts out_dir [threads]\n", argv[0]);
    return 2;
  }
  const std::string url = std::string(argv[1]) + "/kwtstm/main";
  const auto common = envelope::make_key(argv[2]);
  const int accounts = std::atoi(argv[3]);
  const std::string out_dir = argv[4];
  const int threads = argc > 5 ? std::clamp(std::atoi(argv[5]), 1, 64) : 4;
  if (!common || accounts <= 0)
  {
    std::fprintf(stderr, "the key is not base64 of 16 bytes, or no accounts\n");
    return 2;
  }

  std::vector<account_bodies> bodies(static_cast<std::size_t>(accounts));
  std::atomic<int> next{0};
  std::mutex failure_mutex;
  std::string failure;
  std::vector<std::thread> workers;
  for (int t = 0; t < std::min(threads, accounts); ++t)
  {
    workers.emplace_back([&] {
      for (int i = next++; i < accounts; i = next++)
      {
        try
        {
          bodies[static_cast<std::size_t>(i)] = log_in(url, *common, i);
        }
        catch (const std::exception& e)
        {
          std::lock_guard lock(failure_mutex);
          failure = "account " + std::to_string(i) + ": " + e.what();
          next = accounts;
        }
      }
    });
  }
  for (auto& w : workers)
  {
    w.join();
  }
  if (!failure.empty())
  {
    std::fprintf(stderr, "login failed: %s\n", failure.c_str());
    return 1;
  }

  const std::pair<const char*, std::string account_bodies::*> files[] = {
    {"read.bodies", &account_bodies::read},
    {"write.bodies", &account_bodies::write},
    {"checkpoint_load.bodies", &account_bodies::checkpoint_load},
    {"checkpoint_save.bodies", &account_bodies::checkpoint_save},
    {"play.bodies", &account_bodies::play},
  };
  for (const auto& [name, member] : files)
  {
    std::ofstream out(out_dir + "/" + name, std::ios::binary);
    for (const auto& b : bodies)
    {
      out << b.*member;
    }
    if (!out.good())
    {
      std::fprintf(stderr, "cannot write %s\n", name);
      return 1;
    }
  }
  // The accounts' session keys: the load test reads the replies of a sample of accounts with them.
  std::ofstream keys(out_dir + "/session.keys", std::ios::binary);
  for (const auto& b : bodies)
  {
    keys << b.crypto_key << '\n';
  }
  if (!keys.good())
  {
    std::fprintf(stderr, "cannot write session.keys\n");
    return 1;
  }
  return 0;
}
