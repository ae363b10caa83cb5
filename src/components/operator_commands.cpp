/*
 * Implements four console commands: SQL text run on a pooled MySQL connection, a reload of the
 * auth lists, the deletion of an account and a download of parameter files. query hands each
 * result set to print_result, which copies it into strings and lets format_result_table lay them
 * out. download_parameters checks its settings and prepares the key, then download_parameter_files
 * fetches, decodes and stores one name after another. Outcomes are reported through
 * console::print.
 */
#include "components/operator_commands.hpp"

#include <filesystem>

#include <mariadb/mysql.h>

#include "components/console.hpp"
#include "database/database.hpp"
#include "database/tables/users.hpp"
#include "core/config.hpp"
#include "emulator/auth_lists.hpp"
#include "emulator/remote.hpp"
#include "game/parameters/parameters.hpp"
#include "utils/clock.hpp"
#include "utils/compression.hpp"
#include "utils/http.hpp"
#include "utils/io.hpp"

namespace operator_commands
{
  namespace
  {
    // Lets a unique_ptr own the result set, so it is freed on each way out of the loop in query,
    // an exception while printing included. The deleter is not run for null, which
    // mysql_store_result returns for a statement without a result set.
    struct result_deleter
    {
      void operator()(MYSQL_RES* result) const
      {
        mysql_free_result(result);
      }
    };

    void print_result(MYSQL_RES* result, float seconds)
    {
      // The row count is complete at this point only because query reads with mysql_store_result;
      // with mysql_use_result it would not be known until the last row had been fetched.
      const auto row_count = mysql_num_rows(result);
      const auto column_count = mysql_num_fields(result);
      const auto* fields = mysql_fetch_fields(result);

      std::vector<std::string> names;
      names.reserve(column_count);
      for (unsigned int i = 0; i < column_count; ++i)
      {
        names.emplace_back(fields[i].name, fields[i].name_length);
      }

      std::vector<std::vector<std::string>> rows;
      rows.reserve(row_count);
      while (const auto row = mysql_fetch_row(result))
      {
        // The lengths belong to the row just fetched, so they are asked for again after each
        // mysql_fetch_row. They are needed because a value may contain zero bytes.
        const auto* lengths = mysql_fetch_lengths(result);
        auto& values = rows.emplace_back();
        values.reserve(column_count);
        for (unsigned int i = 0; i < column_count; ++i)
        {
          // SQL NULL arrives as a null pointer and becomes an empty string, so the table shows it
          // like an empty value.
          values.emplace_back(row[i] ? std::string(row[i], lengths[i]) : std::string());
        }
      }

      // A result set without rows prints nothing, not even its column names.
      if (row_count == 0)
      {
        return;
      }
      for (const auto& line : format_result_table(names, rows))
      {
        console::print(0, "%s\n", line.c_str());
      }
      console::print(0, "%llu rows in set (%.04f sec)", static_cast<unsigned long long>(row_count),
                     static_cast<double>(seconds));
    }
  }

  std::vector<std::string> format_result_table(const std::vector<std::string>& names,
                                               const std::vector<std::vector<std::string>>& rows)
  {
    // Each row must hold exactly one value per name: this loop reads row[i] for each column, and
    // line_of indexes widths by the value's position. Widths count bytes, not displayed
    // characters.
    std::vector<std::size_t> widths(names.size());
    for (std::size_t i = 0; i < names.size(); ++i)
    {
      widths[i] = names[i].size();
      for (const auto& row : rows)
      {
        widths[i] = std::max(widths[i], row[i].size());
      }
    }

    std::string separator;
    for (const auto width : widths)
    {
      // The two extra dashes stand for the blank on either side of a value.
      separator += '+';
      separator.append(width + 2, '-');
    }
    separator += '+';

    const auto line_of = [&](const std::vector<std::string>& values) {
      std::string line;
      for (std::size_t i = 0; i < values.size(); ++i)
      {
        line += "| ";
        line += values[i];
        // Pads to the column width plus the closing blank. With width 4, "id" is followed by 4 - 2
        // + 1 = 3 blanks, giving "| id   |", as long as its separator "+------+".
        line.append(widths[i] - values[i].size() + 1, ' ');
      }
      line += '|';
      return line;
    };

    std::vector<std::string> lines;
    // The four extra lines are the header and the three separators.
    lines.reserve(rows.size() + 4);
    lines.push_back(separator);
    lines.push_back(line_of(names));
    lines.push_back(separator);
    for (const auto& row : rows)
    {
      lines.push_back(line_of(row));
    }
    lines.push_back(separator);
    return lines;
  }

  void query(const command::params& params)
  {
    if (database::database_info.type != database::database_type::mysql)
    {
      console::print(0, "this command is only supported for mysql");
      return;
    }

    const auto sql = params.join();
    // The clock starts before a connection is obtained, so the printed time also covers any wait
    // for one.
    const auto start = utils::clock::steady_now();

    database::access([&](database::database_container& db) {
      if (!db.mysql_connection)
      {
        throw std::runtime_error("[database] no mysql connection");
      }
      auto& connection = *db.mysql_connection;
      auto* handle = connection.native();
      // The text may leave anything behind on the session (a transaction, locks, variables, another default
      // database): the connection is closed when the command ends and a fresh one takes its place.
      connection.mark_broken();

      console::print(0, "> %s\n", sql.c_str());
      if (mysql_real_query(handle, sql.data(), sql.size()) != 0)
      {
        console::print(1, "ERROR %u: %s\n", mysql_errno(handle), mysql_error(handle));
        return;
      }

      const auto elapsed_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(utils::clock::steady_now() - start).count();
      // Taken once, after the first reply, and reused for each further result of the same text.
      // The measurement is in whole milliseconds: 12 ms is printed as 0.0120.
      const auto seconds = static_cast<float>(elapsed_ms) / 1000.0f;

      // Every result of the text, as the MySQL client prints them: a stored procedure (CALL) sends its result
      // sets and then its status, and the session takes no other command until all of them are read.
      while (true)
      {
        const std::unique_ptr<MYSQL_RES, result_deleter> result(mysql_store_result(handle));
        // mysql_affected_rows returns -1 cast to my_ulonglong on an error, so the test below
        // excludes that value. It excludes 0 too: a statement that changed no rows prints nothing.
        const auto affected = mysql_affected_rows(handle);
        if (result)
        {
          print_result(result.get(), seconds);
        }
        else if (mysql_field_count(handle) != 0)
        {
          // A result set was announced but could not be read.
          console::print(1, "ERROR %u: %s\n", mysql_errno(handle), mysql_error(handle));
          return;
        }
        else if (affected != 0 && affected != static_cast<my_ulonglong>(-1))
        {
          console::print(0, "Query OK, %llu row affected (%.04f sec)", static_cast<unsigned long long>(affected),
                         static_cast<double>(seconds));
        }

        // Returns 0 when another result is ready, -1 when there are none left, and a positive
        // number when a later statement of the text failed.
        const auto next = mysql_next_result(handle);
        if (next == -1)
        {
          return;
        }
        if (next > 0)
        {
          console::print(1, "ERROR %u: %s\n", mysql_errno(handle), mysql_error(handle));
          return;
        }
      }
    });
  }

  void reload_lists()
  {
    auth::reload_lists();
  }

  void delete_user(const command::params& params)
  {
    // params[0] is the command itself, so the id needs a size of at least 2. Without an argument,
    // or with one that is not a number, the id is 0.
    const std::uint64_t id = params.size() >= 2 ? std::strtoull(params[1].c_str(), nullptr, 10) : 0;
    if (database::users::delete_user(id))
    {
      console::print(0, "deleted user %llu\n", static_cast<unsigned long long>(id));
    }
    else
    {
      console::print(3, "user %llu not found\n", static_cast<unsigned long long>(id));
    }
  }

  // Each stage reports failure through an empty or discarded value, so a body that decompresses to
  // an empty text is rejected as well.
  std::optional<std::string> decode_parameter_file(const utils::cryptography::blowfish::key& key,
                                                   std::string_view body)
  {
    const auto compressed = utils::cryptography::blowfish::decrypt(key, body);
    if (compressed.empty())
    {
      return std::nullopt;
    }
    const auto text = utils::compression::zlib::decompress(compressed);
    if (text.empty())
    {
      return std::nullopt;
    }
    // ordered_json keeps the members in file order, where the default json type would sort them by
    // key. The false argument turns a syntax error into a discarded value instead of an exception.
    const auto json = nlohmann::ordered_json::parse(text, nullptr, false);
    if (json.is_discarded())
    {
      return std::nullopt;
    }
    // With the replace handler, dump writes U+FFFD for invalid UTF-8 instead of throwing.
    return json.dump(4, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  }

  void download_parameter_files(const std::vector<std::string>& names, const std::string& base_url,
                                const utils::cryptography::blowfish::key& key, const get_function& get)
  {
    for (const auto& name : names)
    {
      const auto url = fmt::format("{}/kwtstmweb/parameter/{}.param", base_url, name);
      console::print(0, "downloading parameter %s\n", url.c_str());

      const auto body = get(url);
      if (!body)
      {
        console::print(1, "failed to download parameter %s\n", url.c_str());
        continue;
      }
      const auto json = decode_parameter_file(key, *body);
      if (!json)
      {
        console::print(1, "invalid parameter file %s\n", url.c_str());
        continue;
      }

      // Written beside the target and renamed over it, so a failed write leaves the earlier file whole.
      const auto path = fmt::format("downloads/parameters/{}.json", name);
      const auto partial = path + ".part";
      std::error_code ec;
      bool written = false;
      try
      {
        // A false return and an exception both leave written false, so the branch below handles
        // them alike.
        written = utils::io::write_file(partial, *json);
      }
      catch (const std::exception&)
      {
      }
      if (!written)
      {
        // The error-code overload does not throw, and a partial file that was never created is no
        // error for it.
        std::filesystem::remove(partial, ec);
        console::print(1, "failed to write %s\n", path.c_str());
        continue;
      }
      // A failed rename sets ec instead of throwing, so it is reported for this name and the loop
      // goes on.
      std::filesystem::rename(partial, path, ec);
      if (ec)
      {
        std::filesystem::remove(partial, ec);
        console::print(1, "failed to write %s\n", path.c_str());
      }
    }
  }

  void download_parameters()
  {
    if (remote::base_url.empty())
    {
      console::print(1, "download_parameters: official_base_url is not set\n");
      return;
    }
    const auto& key_text = config::get().parameter_key;
    utils::cryptography::blowfish::key key;
    // Checked before the first request: without a usable key none of the downloads could be
    // decoded. A key text that setup_key_base64 rejects gets the same message as an empty one.
    if (key_text.empty() || !utils::cryptography::blowfish::setup_key_base64(key, key_text))
    {
      console::print(1, "download_parameters: parameter_key is not set\n");
      return;
    }
    std::vector<std::string> names;
    for (const auto name : game::parameters::parameter_names())
    {
      names.emplace_back(name);
    }
    download_parameter_files(names, remote::base_url, key,
                             [](const std::string& url) { return utils::http::get_data(url); });
  }

  void register_commands()
  {
    command::add("query", &query);
    command::add("reload_lists", &reload_lists);
    command::add("delete_user", &delete_user);
    command::add("download_parameters", &download_parameters);
  }
}
