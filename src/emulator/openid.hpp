#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Steam sign-in through OpenID 2.0: the address that sends a browser to the provider, and the check of the
// assertion that the provider sends back to "<base_url>/api/steam_openid".
namespace openid
{
  using query_list = std::vector<std::pair<std::string, std::string>>;

  inline constexpr std::string_view ns = "http://specs.openid.net/auth/2.0";
  inline constexpr std::string_view identifier_select = "http://specs.openid.net/auth/2.0/identifier_select";

  // "<base_url>/api/steam_openid": where the provider sends the browser back.
  std::string return_address(std::string_view base_url);

  // The provider's sign-in address for a browser (checkid_setup), every value escaped.
  std::string login_url(std::string_view endpoint, std::string_view base_url);

  // The account id of a positive assertion that this server asked for: mode "id_res" of OpenID 2.0 from the
  // configured provider, returning to our address, naming the same identity and claimed id below the provider
  // ("<endpoint without its last segment>/id/<decimal id>"), with those fields among the signed ones, and no
  // "openid." key given twice (so the provider's check sees the very fields read here). Nothing for anything
  // else.
  std::optional<std::uint64_t> asserted_account_id(const query_list& query, std::string_view endpoint,
                                                    std::string_view base_url);

  // The address that asks the provider whether the assertion is genuine: every "openid." parameter of the
  // assertion, with the mode "check_authentication".
  std::string check_url(const query_list& query, std::string_view endpoint);

  // True when the provider's key-value reply holds the line "is_valid:true".
  bool is_valid_reply(std::string_view body);
}
