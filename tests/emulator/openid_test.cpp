#include <gtest/gtest.h>

#include "emulator/openid.hpp"

namespace
{
  constexpr std::string_view endpoint = "https://steamcommunity.com/openid/login";
  constexpr std::string_view base = "http://game.example:8080";

  openid::query_list assertion()
  {
    return {
      {"openid.ns", "http://specs.openid.net/auth/2.0"},
      {"openid.mode", "id_res"},
      {"openid.op_endpoint", "https://steamcommunity.com/openid/login"},
      {"openid.claimed_id", "https://steamcommunity.com/openid/id/76561197960265729"},
      {"openid.identity", "https://steamcommunity.com/openid/id/76561197960265729"},
      {"openid.return_to", "http://game.example:8080/api/steam_openid"},
      {"openid.response_nonce", "2026-12-26T08:00:00Zabc"},
      {"openid.assoc_handle", "1234567890"},
      {"openid.signed", "signed,op_endpoint,claimed_id,identity,return_to,response_nonce,assoc_handle"},
      {"openid.sig", "c2lnbmF0dXJl+/="},
      {"other", "dropped"},
    };
  }

  void set(openid::query_list& q, const std::string& key, const std::string& value)
  {
    for (auto& [k, v] : q)
    {
      if (k == key)
      {
        v = value;
        return;
      }
    }
    q.emplace_back(key, value);
  }

  void remove_key(openid::query_list& q, const std::string& key)
  {
    std::erase_if(q, [&](const auto& p) { return p.first == key; });
  }
}

TEST(openid, login_url_sends_the_browser_to_the_provider_with_our_return_address)
{
  EXPECT_EQ(openid::login_url(endpoint, base),
            "https://steamcommunity.com/openid/login?openid.ns=http%3A%2F%2Fspecs.openid.net%2Fauth%2F2.0"
            "&openid.mode=checkid_setup"
            "&openid.return_to=http%3A%2F%2Fgame.example%3A8080%2Fapi%2Fsteam_openid"
            "&openid.realm=http%3A%2F%2Fgame.example%3A8080"
            "&openid.identity=http%3A%2F%2Fspecs.openid.net%2Fauth%2F2.0%2Fidentifier_select"
            "&openid.claimed_id=http%3A%2F%2Fspecs.openid.net%2Fauth%2F2.0%2Fidentifier_select");
}

TEST(openid, a_signed_positive_assertion_from_the_provider_names_the_account)
{
  EXPECT_EQ(openid::asserted_account_id(assertion(), endpoint, base), 76561197960265729u);

  struct change
  {
    const char* what;
    std::function<void(openid::query_list&)> apply;
  };
  const change refused[] = {
    {"cancelled", [](auto& q) { set(q, "openid.mode", "cancel"); }},
    {"other protocol", [](auto& q) { set(q, "openid.ns", "http://openid.net/signon/1.1"); }},
    {"other provider", [](auto& q) { set(q, "openid.op_endpoint", "https://evil.example/openid/login"); }},
    {"other return address", [](auto& q) { set(q, "openid.return_to", "http://evil.example/api/steam_openid"); }},
    {"identity differs", [](auto& q) { set(q, "openid.identity", "https://steamcommunity.com/openid/id/1"); }},
    {"claimed id elsewhere",
     [](auto& q) {
       set(q, "openid.claimed_id", "https://evil.example/openid/id/1");
       set(q, "openid.identity", "https://evil.example/openid/id/1");
     }},
    {"claimed id not a number",
     [](auto& q) {
       set(q, "openid.claimed_id", "https://steamcommunity.com/openid/id/12x");
       set(q, "openid.identity", "https://steamcommunity.com/openid/id/12x");
     }},
    {"claimed id too large",
     [](auto& q) {
       set(q, "openid.claimed_id", "https://steamcommunity.com/openid/id/18446744073709551616");
       set(q, "openid.identity", "https://steamcommunity.com/openid/id/18446744073709551616");
     }},
    {"claimed id empty",
     [](auto& q) {
       set(q, "openid.claimed_id", "https://steamcommunity.com/openid/id/");
       set(q, "openid.identity", "https://steamcommunity.com/openid/id/");
     }},
    {"claimed id not signed", [](auto& q) { set(q, "openid.signed", "op_endpoint,identity,return_to,response_nonce"); }},
    {"nonce not signed", [](auto& q) { set(q, "openid.signed", "op_endpoint,claimed_id,identity,return_to"); }},
    {"no signature", [](auto& q) { remove_key(q, "openid.sig"); }},
    {"no claimed id", [](auto& q) { remove_key(q, "openid.claimed_id"); }},
    {"nothing", [](auto& q) { q.clear(); }},
    // A field given twice: whichever copy the provider reads, it may not be the one read here.
    {"claimed id and identity repeated",
     [](auto& q) {
       q.emplace_back("openid.claimed_id", "https://steamcommunity.com/openid/id/76561197960265730");
       q.emplace_back("openid.identity", "https://steamcommunity.com/openid/id/76561197960265730");
     }},
    {"signature repeated", [](auto& q) { q.emplace_back("openid.sig", "b3RoZXI="); }},
    {"an unread field repeated", [](auto& q) { q.emplace_back("openid.assoc_handle", "1234567890"); }},
  };
  for (const auto& c : refused)
  {
    auto q = assertion();
    c.apply(q);
    EXPECT_EQ(openid::asserted_account_id(q, endpoint, base), std::nullopt) << c.what;
  }

  // Keys outside "openid." are not read and may repeat.
  auto q = assertion();
  q.emplace_back("other", "again");
  EXPECT_EQ(openid::asserted_account_id(q, endpoint, base), 76561197960265729u);
}

TEST(openid, the_check_repeats_every_openid_field_with_the_mode_check_authentication)
{
  EXPECT_EQ(openid::check_url(assertion(), endpoint),
            "https://steamcommunity.com/openid/login?openid.ns=http%3A%2F%2Fspecs.openid.net%2Fauth%2F2.0"
            "&openid.mode=check_authentication"
            "&openid.op_endpoint=https%3A%2F%2Fsteamcommunity.com%2Fopenid%2Flogin"
            "&openid.claimed_id=https%3A%2F%2Fsteamcommunity.com%2Fopenid%2Fid%2F76561197960265729"
            "&openid.identity=https%3A%2F%2Fsteamcommunity.com%2Fopenid%2Fid%2F76561197960265729"
            "&openid.return_to=http%3A%2F%2Fgame.example%3A8080%2Fapi%2Fsteam_openid"
            "&openid.response_nonce=2026-12-26T08%3A00%3A00Zabc"
            "&openid.assoc_handle=1234567890"
            "&openid.signed=signed%2Cop_endpoint%2Cclaimed_id%2Cidentity%2Creturn_to%2Cresponse_nonce%2Cassoc_handle"
            "&openid.sig=c2lnbmF0dXJl%2B%2F%3D");
}

TEST(openid, only_the_line_is_valid_true_passes)
{
  EXPECT_TRUE(openid::is_valid_reply("ns:http://specs.openid.net/auth/2.0\nis_valid:true\n"));
  EXPECT_TRUE(openid::is_valid_reply("is_valid:true"));
  EXPECT_TRUE(openid::is_valid_reply("ns:x\r\nis_valid:true\r\n"));
  for (const char* body : {"", "is_valid:false\n", "ns:x\nis_valid:true2\n", "xis_valid:true\n", "<html>is_valid:true</html>"})
  {
    EXPECT_FALSE(openid::is_valid_reply(body)) << body;
  }
}
