/*
 * Builds and checks the messages of a Steam sign-in, as pure string work: nothing here sends a
 * request or keeps state between calls. login_url starts the sign-in, and asserted_account_id
 * reads the id out of the parameters that come back. That id is only a claim until the provider
 * has been asked at the address from check_url and is_valid_reply has accepted its answer.
 */
#include "emulator/openid.hpp"

#include <algorithm>

#include "utils/http.hpp"
#include "utils/string.hpp"

namespace openid
{
  namespace
  {
    // Returns the first match, or null when the key is absent. The pointer refers into the query,
    // so it is valid only while the list is unchanged.
    const std::string* find(const query_list& query, std::string_view key)
    {
      for (const auto& [k, v] : query)
      {
        if (k == key)
        {
          return &v;
        }
      }
      return nullptr;
    }

    // An absent key is not equal to anything, not even to an empty expected value.
    bool equals(const query_list& query, std::string_view key, std::string_view expected)
    {
      const auto* value = find(query, key);
      return value && *value == expected;
    }

    // Whether an "openid." key comes more than once: the provider's check and this server could then read
    // different values of one field.
    bool repeats_an_openid_key(const query_list& query)
    {
      std::vector<std::string_view> keys;
      keys.reserve(query.size());
      for (const auto& [key, value] : query)
      {
        if (key.starts_with("openid."))
        {
          keys.emplace_back(key);
        }
      }
      // Sorting puts equal keys side by side, where adjacent_find sees them.
      std::sort(keys.begin(), keys.end());
      return std::adjacent_find(keys.begin(), keys.end()) != keys.end();
    }

    // "https://steamcommunity.com/openid/login" -> "https://steamcommunity.com/openid/id/".
    std::string identity_prefix(std::string_view endpoint)
    {
      const auto slash = endpoint.rfind('/');
      return std::string(endpoint.substr(0, slash == std::string_view::npos ? 0 : slash + 1)) + "id/";
    }
  }

  std::string return_address(std::string_view base_url)
  {
    return std::string(base_url) + "/api/steam_openid";
  }

  std::string login_url(std::string_view endpoint, std::string_view base_url)
  {
    const std::pair<std::string_view, std::string> params[] = {
      {"openid.ns", std::string(ns)},
      {"openid.mode", "checkid_setup"},
      {"openid.return_to", return_address(base_url)},
      {"openid.realm", std::string(base_url)},
      {"openid.identity", std::string(identifier_select)},
      {"openid.claimed_id", std::string(identifier_select)},
    };
    std::string url(endpoint);
    // The first parameter follows '?', so the endpoint must not have a query of its own.
    char separator = '?';
    for (const auto& [key, value] : params)
    {
      url += separator;
      url += key;
      url += '=';
      url += utils::http::escape(value);
      separator = '&';
    }
    return url;
  }

  std::optional<std::uint64_t> asserted_account_id(const query_list& query, std::string_view endpoint,
                                                    std::string_view base_url)
  {
    // Repeats are ruled out first because find would read only the first of them.
    if (repeats_an_openid_key(query) || !equals(query, "openid.ns", ns) || !equals(query, "openid.mode", "id_res") ||
        !equals(query, "openid.op_endpoint", endpoint) ||
        !equals(query, "openid.return_to", return_address(base_url)))
    {
      return std::nullopt;
    }
    const auto* claimed = find(query, "openid.claimed_id");
    if (!claimed || !equals(query, "openid.identity", *claimed))
    {
      return std::nullopt;
    }
    const auto prefix = identity_prefix(endpoint);
    // A claimed id equal to the prefix has no account number and is refused here too.
    if (claimed->size() <= prefix.size() || claimed->compare(0, prefix.size(), prefix) != 0)
    {
      return std::nullopt;
    }

    // The provider's signature must cover what we rely on.
    const auto* signed_list = find(query, "openid.signed");
    if (!signed_list || !find(query, "openid.sig") || !find(query, "openid.assoc_handle"))
    {
      return std::nullopt;
    }
    // The signed list names its fields without "openid.", hence the bare names below.
    const auto fields = utils::string::split(*signed_list, ',');
    for (const std::string_view required : {"op_endpoint", "claimed_id", "identity", "return_to", "response_nonce"})
    {
      if (std::find(fields.begin(), fields.end(), required) == fields.end())
      {
        return std::nullopt;
      }
    }
    return utils::string::parse_uint64(std::string_view(*claimed).substr(prefix.size()));
  }

  std::string check_url(const query_list& query, std::string_view endpoint)
  {
    std::string url(endpoint);
    char separator = '?';
    for (const auto& [key, value] : query)
    {
      if (key.rfind("openid.", 0) != 0)
      {
        continue;
      }
      url += separator;
      url += utils::http::escape(key);
      url += '=';
      // Only the mode is replaced; the other values go back as received, since the signature
      // covers them.
      url += utils::http::escape(key == "openid.mode" ? std::string_view("check_authentication") : std::string_view(value));
      separator = '&';
    }
    return url;
  }

  bool is_valid_reply(std::string_view body)
  {
    std::size_t start = 0;
    // The last line needs no newline: in "ns:x\nis_valid:true" the second line starts at 5 and
    // ends at the size, 18; start then becomes 19 and the loop would end.
    while (start <= body.size())
    {
      auto end = body.find('\n', start);
      if (end == std::string_view::npos)
      {
        end = body.size();
      }
      auto line = body.substr(start, end - start);
      if (!line.empty() && line.back() == '\r')
      {
        line.remove_suffix(1);
      }
      // The whole line must match, so "is_valid:true" inside a longer line does not count.
      if (line == "is_valid:true")
      {
        return true;
      }
      start = end + 1;
    }
    return false;
  }
}
