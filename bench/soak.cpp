// A long run of real play against a running server, for its memory over time (bench/soak.sh samples the server).
// Each account plays on a thread of its own, round after round: logged in anew every `login_every` rounds (ticket
// login and session opening), then the player list, the checkpoint load, two checkpoint saves, a mission start
// and end, the Steam shop's credit, the item shop's list and a purchase into the present box, the present box list
// and its collection. The server must run with auth_mode "nosteam" and steam_shop_free_coins on.
//
//   bench_soak <base_url> <envelope_key (base64 of 16 bytes)> <accounts> <seconds> [login_every=10]
//
// Prints a line every 60 s and at the end: requests so far, those without a reply, and the results other than
// NOERR by name. Accounts 76561198100000001 on, so that they do not meet the load test's.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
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
  using json = nlohmann::json;

  struct session
  {
    std::string id;
    std::shared_ptr<const envelope::key> cipher;
  };

  struct tally
  {
    std::mutex mutex;
    std::uint64_t requests = 0;
    std::uint64_t unanswered = 0;
    std::map<std::string, std::uint64_t> results; // msgid: result, other than NOERR
  };

  class player
  {
  public:
    player(std::string url, const envelope::key& common, tally& counts, const int index)
      : url_(std::move(url)), common_(common), counts_(counts),
        account_id_(76561198100000000ull + static_cast<std::uint64_t>(index) + 1)
    {
    }

    // The reply's message; empty without a reply that decodes. Counts the request and its result.
    std::optional<json> call(const json& message, const bool with_session = true)
    {
      envelope::encode_options options;
      options.original_size = false;
      if (with_session)
      {
        options.session_crypto = true;
        options.session_key = session_.id;
        options.session = session_.cipher.get();
      }
      const auto reply = utils::http::post_data(url_, envelope::encode(common_, message, options));
      std::optional<json> data;
      if (reply && reply->status == 200)
      {
        const auto fields = envelope::decode_outer(common_, reply->body);
        data = fields ? envelope::decode_data(*fields, with_session ? session_.cipher.get() : nullptr) : std::nullopt;
      }
      std::lock_guard lock(counts_.mutex);
      ++counts_.requests;
      if (!data)
      {
        ++counts_.unanswered;
      }
      else if (const auto result = data->value("result", std::string()); result != "NOERR")
      {
        ++counts_.results[message.value("msgid", std::string()) + ": " + result];
      }
      return data;
    }

    bool log_in()
    {
      std::string ticket(8, '\0');
      for (int b = 0; b < 8; ++b)
      {
        ticket[static_cast<std::size_t>(b)] = static_cast<char>((account_id_ >> (8 * b)) & 0xff);
      }
      const auto login = call({{"msgid", "CMD_AUTH_STEAMTICKET"},
                               {"steam_ticket", crypto::base64::encode(ticket)},
                               {"steam_ticket_size", ticket.size()}},
                              false);
      if (!login || !login->contains("loginid_password"))
      {
        return false;
      }
      const auto hash =
        crypto::base64::encode(crypto::md5::compute(login->at("loginid_password").get<std::string>(), false));
      const auto opened = call(
        {{"msgid", "CMD_REQAUTH_HTTPS"}, {"user_name", login->at("account_id").get<std::string>()}, {"hash", hash}},
        false);
      if (!opened || !opened->contains("session"))
      {
        return false;
      }
      session_ = {opened->at("session").get<std::string>(),
                  envelope::make_key(opened->at("crypto_key").get<std::string>())};
      return session_.cipher != nullptr;
    }

    // A new account's player, made a mid-game one.
    bool set_up()
    {
      const auto list = call({{"msgid", "CMD_GET_PLAYER_LIST"}});
      if (!list)
      {
        return false;
      }
      const bool fresh = list->value("player_list", json::array()).empty();
      if (fresh && !call({{"msgid", "CMD_CREATE_PLAYER"}}))
      {
        return false;
      }
      call({{"msgid", "CMD_SET_CURRENTPLAYER"}, {"index", 0}});
      for (auto save : bench::mid_game_seed())
      {
        save["msgid"] = "CMD_CHECKPOINT_SAVE";
        const auto saved = call(save);
        if (!saved)
        {
          return false;
        }
        for (const auto& member : saved->value("added_crew", json::array()))
        {
          crew_ids_.push_back(member.at("unique_id").get<std::uint64_t>());
        }
      }
      return true;
    }

    void play_round(const int round)
    {
      call({{"msgid", "CMD_GET_PLAYER_LIST"}});
      call({{"msgid", "CMD_CHECKPOINT_LOAD"}});
      for (int variant = 0; variant < 2; ++variant)
      {
        auto save = bench::checkpoint_save(variant, crew_ids_);
        save["msgid"] = "CMD_CHECKPOINT_SAVE";
        call(save);
      }
      call(bench::mission_start());
      call(bench::mission_end());
      call({{"msgid", "CMD_STEAM_SHOP_OPEN"}, {"lang", "english"}, {"steam_item_id", 3}});
      call({{"msgid", "CMD_PURCHASE_SHOP_GET_ITEM_LIST"}});
      call({{"msgid", "CMD_PURCHASE_SHOP_BUY_ITEM"}, {"id", round % 2 ? 10090 : 40032}});
      call(bench::present_box_list());
      call({{"msgid", "CMD_PRESENT_BOX_GET_ALL"}});
    }

  private:
    std::string url_;
    const envelope::key& common_;
    tally& counts_;
    std::uint64_t account_id_;
    session session_;
    std::vector<std::uint64_t> crew_ids_;
  };

  void print(tally& counts, const long elapsed_s)
  {
    std::lock_guard lock(counts.mutex);
    std::printf("%5ld s  requests %llu  unanswered %llu", elapsed_s, static_cast<unsigned long long>(counts.requests),
                static_cast<unsigned long long>(counts.unanswered));
    for (const auto& [name, n] : counts.results)
    {
      std::printf("  [%s] %llu", name.c_str(), static_cast<unsigned long long>(n));
    }
    std::printf("\n");
    std::fflush(stdout);
  }
}

int main(int argc, char** argv)
{
  if (argc < 5)
  {
    std::fprintf(stderr, "usage: %s base_url envelope_key accounts seconds [login_every]\n", argv[0]);
    return 2;
  }
  const std::string url = std::string(argv[1]) + "/kwtstm/main";
  const auto common = envelope::make_key(argv[2]);
  const int accounts = std::atoi(argv[3]);
  const long seconds = std::atol(argv[4]);
  const int login_every = argc > 5 ? std::atoi(argv[5]) : 10;
  // Bounded: a run cannot flood the machine or last past a few hours.
  if (!common || accounts < 1 || accounts > 256 || seconds < 1 || seconds > 4 * 3600 || login_every < 1)
  {
    std::fprintf(stderr, "the key is not base64 of 16 bytes, or accounts not 1-256, seconds not 1-14400, or "
                         "login_every below 1\n");
    return 2;
  }

  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::seconds(seconds);
  tally counts;
  std::atomic<int> failed_set_up{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < accounts; ++i)
  {
    threads.emplace_back([&, i] {
      player p(url, *common, counts, i);
      if (!p.log_in() || !p.set_up())
      {
        ++failed_set_up;
        return;
      }
      for (int round = 1; std::chrono::steady_clock::now() < end; ++round)
      {
        if (round % login_every == 0 && !p.log_in())
        {
          continue;
        }
        p.play_round(round);
      }
    });
  }
  std::thread reporter([&] {
    for (auto next = start + std::chrono::seconds(60); next < end; next += std::chrono::seconds(60))
    {
      std::this_thread::sleep_until(next);
      print(counts, std::chrono::duration_cast<std::chrono::seconds>(next - start).count());
    }
  });
  for (auto& t : threads)
  {
    t.join();
  }
  reporter.join();
  print(counts,
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count());
  if (failed_set_up > 0)
  {
    std::fprintf(stderr, "%d accounts failed to log in or set up\n", failed_set_up.load());
    return 1;
  }
  return 0;
}
