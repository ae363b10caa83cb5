#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "components/command.hpp"
#include "utils/cryptography.hpp"

// The operator's console commands "query", "reload_lists", "delete_user" and "download_parameters".
namespace operator_commands
{
  // Registers the four commands in that order (the command component calls it right after "quit").
  void register_commands();

  // "query <sql>": MySQL only; runs the text on a pooled connection and prints the result like the MySQL client.
  void query(const command::params& params);
  // "reload_lists": reads the allow and deny lists again.
  void reload_lists();
  // "delete_user <account id>".
  void delete_user(const command::params& params);
  // "download_parameters": fetches every game-parameter file from the official server into
  // downloads/parameters/<name>.json.
  void download_parameters();

  // The lines of a result table: separator, header, separator, one line per row, separator. Each column is as
  // wide as its longest value or name; values are left-aligned.
  std::vector<std::string> format_result_table(const std::vector<std::string>& names,
                                               const std::vector<std::vector<std::string>>& rows);

  // A GET: the body whenever the transfer completed, nothing when it failed.
  using get_function = std::function<std::optional<std::string>(const std::string& url)>;

  // The JSON text (4 blanks per level, members in file order) of a downloaded parameter file: Blowfish-ECB under
  // the parameter-file key of a zlib stream of JSON. Empty when the body is anything else.
  std::optional<std::string> decode_parameter_file(const utils::cryptography::blowfish::key& key,
                                                   std::string_view body);

  // Downloads "<base_url>/kwtstmweb/parameter/<name>.param" for each name in order and stores the decoded JSON in
  // "downloads/parameters/<name>.json". A failed transfer or a body that is not a parameter file is reported and
  // leaves an earlier file of that name untouched.
  void download_parameter_files(const std::vector<std::string>& names, const std::string& base_url,
                                const utils::cryptography::blowfish::key& key, const get_function& get);
}
