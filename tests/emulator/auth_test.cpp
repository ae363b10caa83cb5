#include <gtest/gtest.h>

#include "emulator/auth.hpp"
#include "emulator/remote.hpp"
#include "support/fake_http_server.hpp"
#include "support/game_client.hpp"
#include "support/scoped_work_dir.hpp"
#include "support/steam_tickets.hpp"
#include "utils/cryptography.hpp"
#include "utils/io.hpp"

namespace
{
  const std::string common_key = utils::cryptography::base64::encode("0123456789abcdef"); // test-only

  const test_tickets::key_pair& keys()
  {
    static const auto pair = test_tickets::make_key_pair();
    return pair;
  }
}

TEST(auth, modes_are_found_by_their_exact_names)
{
  for (std::size_t i = 0; i < auth::auth_mode_names.size(); ++i)
  {
    EXPECT_EQ(auth::find_auth_mode(auth::auth_mode_names[i]), static_cast<auth::auth_mode>(i));
  }
  EXPECT_FALSE(auth::find_auth_mode("Offline"));
  EXPECT_FALSE(auth::find_auth_mode(""));
  EXPECT_FALSE(auth::find_auth_mode("offline "));
}

TEST(auth, offline_tickets_pass_only_with_a_valid_signature_under_the_configured_key)
{
  const std::uint64_t id = 76561198000000001ull;
  const auto ticket = test_tickets::make_ticket(id, &keys());
  EXPECT_EQ(auth::check_ticket_offline(ticket, keys().public_der), id);

  // No key: every ticket is refused.
  EXPECT_FALSE(auth::check_ticket_offline(ticket, ""));
  // Another key.
  EXPECT_FALSE(auth::check_ticket_offline(ticket, test_tickets::make_key_pair().public_der));

  // A flipped bit in each region: the signed Steam id, the signature, and bytes outside both, which the
  // signature does not cover but the layout still reads.
  const auto parsed = auth::parse_steam_ticket(ticket);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->steam_id, id);
  const auto signed_at = static_cast<std::size_t>(parsed->signed_part.data() - ticket.data());
  const auto signature_at = static_cast<std::size_t>(parsed->signature.data() - ticket.data());
  for (const auto at : {signed_at + 8, signed_at + 20, signature_at, signature_at + 127})
  {
    auto bad = ticket;
    bad[at] ^= 0x01;
    EXPECT_FALSE(auth::check_ticket_offline(bad, keys().public_der)) << at;
  }
  auto outside = ticket;
  outside[5] ^= 0x01; // inside the game-coordinator token
  EXPECT_EQ(auth::check_ticket_offline(outside, keys().public_der), id);
}

TEST(auth, malformed_tickets_are_refused_without_reading_past_their_end)
{
  const auto ticket = test_tickets::make_ticket(42, nullptr);
  ASSERT_TRUE(auth::parse_steam_ticket(ticket));
  for (std::size_t cut = 0; cut < ticket.size(); ++cut)
  {
    EXPECT_FALSE(auth::parse_steam_ticket(ticket.substr(0, cut))) << cut;
  }

  // Lengths that point past the end, or an ownership ticket too short for its fields.
  auto set_u32 = [](std::string t, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
    {
      t[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    }
    return t;
  };
  const std::size_t ownership_at = 4 + 20 + 4 + 24 + 4;
  EXPECT_FALSE(auth::parse_steam_ticket(set_u32(ticket, 0, 0xFFFFFFFFu)));
  EXPECT_FALSE(auth::parse_steam_ticket(set_u32(ticket, 24, 0x7FFFFFFFu)));
  EXPECT_FALSE(auth::parse_steam_ticket(set_u32(ticket, ownership_at - 4, 0xFFFFFFF0u)));
  EXPECT_FALSE(auth::parse_steam_ticket(set_u32(ticket, ownership_at, 0xFFFFFFFFu)));
  EXPECT_FALSE(auth::parse_steam_ticket(set_u32(ticket, ownership_at, 8)));
}

TEST(auth, nosteam_takes_the_id_of_a_ticket_or_its_first_eight_bytes)
{
  EXPECT_EQ(auth::check_ticket_nosteam(test_tickets::make_ticket(7, nullptr)), 7u);
  EXPECT_EQ(auth::check_ticket_nosteam(std::string("\x01\x02\x00\x00\x00\x00\x00\x00", 8)), 0x0201u);
  EXPECT_FALSE(auth::check_ticket_nosteam("short"));
}

TEST(auth, token_tickets_hold_an_id_and_32_letters_or_digits)
{
  const std::string token = "0123456789abcdefABCDEF0123456789";
  const auto ticket = auth::parse_token_ticket(test_tickets::token_ticket(0x1122334455667788ull, token));
  ASSERT_TRUE(ticket);
  EXPECT_EQ(ticket->account_id, 0x1122334455667788ull);
  EXPECT_EQ(ticket->token, token);

  EXPECT_FALSE(auth::parse_token_ticket(test_tickets::token_ticket(1, token.substr(1))));
  for (const char bad : {'-', '=', ' ', '\0', '\xc3'})
  {
    auto t = token;
    t[31] = bad;
    EXPECT_FALSE(auth::parse_token_ticket(test_tickets::token_ticket(1, t))) << int(bad);
  }
  // Bytes past the first 40 are not read.
  EXPECT_TRUE(auth::parse_token_ticket(test_tickets::token_ticket(1, token) + "trailing"));
}

TEST(auth, forwarded_tickets_take_the_account_id_of_the_official_server)
{
  // The fake official server answers by the ticket text: "good" NOERR with an id, "bad" an error result,
  // "garbled" a body that is no envelope, "down" status 503.
  test_http::fake_server official([](const utils::request_params& request, utils::response_params& response) {
    const auto in = test_game::decode(common_key, request.body);
    if (request.uri != "/kwtstm/main" || !in)
    {
      response.status = 400;
      return;
    }
    const auto ticket = in->message.value("steam_ticket", "");
    if (ticket == "garbled")
    {
      response.body = "not an envelope";
      return;
    }
    if (ticket == "down")
    {
      response.status = 503;
      return;
    }
    nlohmann::json reply{{"msgid", in->message["msgid"]}};
    if (ticket == "good" && in->message["msgid"] == "CMD_AUTH_STEAMTICKET" && in->message["steam_ticket_size"] == 4)
    {
      reply["result"] = "NOERR";
      reply["account_id"] = "76561198000000042";
    }
    else if (ticket == "not a number")
    {
      reply["result"] = "NOERR";
      reply["account_id"] = "12x";
    }
    else
    {
      reply["result"] = "ERR_INVALID_TICKET";
    }
    response.body = test_game::encode(common_key, reply, {}, true);
  });

  remote::setup(official.base_url() + "/", common_key);
  EXPECT_EQ(remote::base_url, official.base_url());
  EXPECT_EQ(auth::check_ticket_remote("good", 4), 76561198000000042ull);
  for (const char* ticket : {"bad", "garbled", "down", "not a number"})
  {
    EXPECT_FALSE(auth::check_ticket_remote(ticket, 4)) << ticket;
  }
  const auto asked = official.request_count();

  // Without an address, or without a key, nothing is sent.
  remote::setup("", common_key);
  EXPECT_FALSE(auth::check_ticket_remote("good", 4));
  remote::setup(official.base_url(), "");
  EXPECT_FALSE(auth::check_ticket_remote("good", 4));
  EXPECT_EQ(official.request_count(), asked);

  // Nothing listens at the address.
  remote::setup("http://127.0.0.1:1", common_key);
  EXPECT_FALSE(auth::check_ticket_remote("good", 4));
}

TEST(auth, lists_deny_listed_ids_and_ids_missing_from_an_allow_list)
{
  scoped_work_dir dir;
  auth::reload_lists();
  EXPECT_TRUE(auth::is_account_allowed(1));

  utils::io::write_file("deny_list.json", "[2]");
  auth::reload_lists();
  EXPECT_TRUE(auth::is_account_allowed(1));
  EXPECT_FALSE(auth::is_account_allowed(2));

  utils::io::write_file("allow_list.json", "[1, 2]");
  auth::reload_lists();
  EXPECT_TRUE(auth::is_account_allowed(1));
  EXPECT_FALSE(auth::is_account_allowed(2)); // the deny list wins
  EXPECT_FALSE(auth::is_account_allowed(3));

  utils::io::write_file("allow_list.json", "[]");
  auth::reload_lists();
  EXPECT_FALSE(auth::is_account_allowed(1));
}
