/*
 * Takes in what clients report and hands out the reasons for reporting a player. The error and
 * statistics commands validate a typed record and write one log line; the matching-time and
 * language-id commands validate and answer. A player report goes further: it resolves the target
 * account, refuses the reporter's own, checks the reasons against the known report types and
 * inserts one row. The same report types feed the reason list, so a client can send back the ids
 * it was given.
 */
#include "emulator/commands/report.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "database/tables/users.hpp"
#include "database/tables/wicked_reports.hpp"
#include "emulator/commands/reply.hpp"
#include "emulator/commands/request.hpp"
#include "game/lang_strings.hpp"
#include "utils/log.hpp"

namespace emulator::kwt
{
  namespace
  {
    namespace reports = database::wicked_reports;

    struct error_info
    {
      std::uint32_t action = 0;
      std::uint32_t error = 0;
      std::uint32_t info = 0;
      // A view into the request's own text, so the record must not outlive the data it was read
      // from.
      std::string_view message;

      static constexpr auto fields()
      {
        using request::field;
        return std::tuple{field("action", &error_info::action), field("error", &error_info::error),
                          field("info", &error_info::info),
                          field("message", &error_info::message, {.max_length = max_error_message})};
      }
    };

    struct statistics_data
    {
      std::uint32_t data_type = 0;
      std::string_view data;

      static constexpr auto fields()
      {
        using request::field;
        return std::tuple{field("data_type", &statistics_data::data_type),
                          field("data", &statistics_data::data, {.max_length = max_statistics_data})};
      }
    };

    struct matching_time_statistics
    {
      std::uint32_t cancel_flag = 0;
      std::uint32_t flag = 0;
      std::uint32_t matching_time = 0;
      std::uint32_t member_num = 0;
      std::uint32_t region_level = 0;
      std::uint32_t room_id = 0;
      std::uint32_t rtt_reject = 0;
      std::int32_t search_num = 0;

      static constexpr auto fields()
      {
        using request::field;
        using m = matching_time_statistics;
        return std::tuple{field("cancel_flag", &m::cancel_flag),     field("flag", &m::flag),
                          field("matching_time", &m::matching_time), field("member_num", &m::member_num),
                          field("region_level", &m::region_level),   field("room_id", &m::room_id),
                          field("rtt_reject", &m::rtt_reject),       field("search_num", &m::search_num)};
      }
    };

    // The reported account; "id" and "type" are 0 when the request leaves them out.
    constexpr std::uint32_t account_type = 3;
    // Reasons beyond the fifth are ignored; a list longer than this is refused unread.
    constexpr std::size_t max_report_entries = 64;

    // Both members may be left out. A missing target keeps type 0 and is refused by the type test
    // in the command; a missing report_list means a report without reasons.
    struct wicked_report_request
    {
      struct target_ref
      {
        std::uint64_t id = 0;
        std::uint32_t type = 0;

        static constexpr auto fields()
        {
          using request::field;
          return std::tuple{field("id", &target_ref::id), field("type", &target_ref::type)};
        }
      } target;
      std::vector<std::uint32_t> report_list;

      static constexpr auto fields()
      {
        using request::field;
        return std::tuple{field("target", &wicked_report_request::target),
                          field("report_list", &wicked_report_request::report_list,
                                {.capacity = max_report_entries})};
      }
    };

    // Searches the report types for the id, so a reason is valid exactly when the reason list
    // offers it.
    bool is_report_type(const std::uint32_t id)
    {
      const auto& types = reports::get_report_types();
      return std::any_of(types.begin(), types.end(), [id](const auto& type) { return type.id == id; });
    }

    // The reporting account of a log line.
    unsigned long long account_of(const std::optional<database::users::user>& user)
    {
      // The cast matches the %llu of the log formats, whatever integer type the id has on the
      // platform. The user must be set.
      return static_cast<unsigned long long>(user->account_id);
    }
  }

  nlohmann::json cmd_error_info_send::execute(nlohmann::json& data, const std::optional<database::users::user>& user)
  {
    error_info r;
    if (!request::read(data, r))
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }
    // The temporary string from client_text lives until the end of this statement, so its c_str()
    // stays valid for the call.
    utils::log::print(4, "[client report] account %llu error %u action %u info %u: \"%s\"", account_of(user), r.error,
                      r.action, r.info, utils::log::client_text(r.message).c_str());
    return reply::ok();
  }

  nlohmann::json cmd_error_lang_id_send::execute(nlohmann::json& data, const std::optional<database::users::user>&)
  {
    // Any number will do, however large.
    const auto it = data.find("id");
    // Integers and reals pass; a number sent as a string does not.
    if (it == data.end() || !it->is_number())
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }
    return reply::ok();
  }

  nlohmann::json cmd_send_statistics_data::execute(nlohmann::json& data,
                                                   const std::optional<database::users::user>& user)
  {
    statistics_data r;
    if (!request::read(data, r))
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }
    utils::log::print(4, "[client report] account %llu statistics %u: \"%s\"", account_of(user), r.data_type,
                      utils::log::client_text(r.data).c_str());
    return reply::ok();
  }

  nlohmann::json cmd_statistics_matching_time::execute(nlohmann::json& data,
                                                       const std::optional<database::users::user>&)
  {
    matching_time_statistics r;
    // The values are checked and then dropped; the empty object is the same answer as reply::ok().
    return request::read(data, r) ? nlohmann::json::object() : reply::error(error_code::ERR_INVALIDARG);
  }

  nlohmann::json cmd_wicked_get_text::execute(nlohmann::json& data, const std::optional<database::users::user>&)
  {
    // Keeps the low 8 bits of an integer, so 257 is read as language 1.
    const auto language = request::number<std::uint8_t>(data, "lang");
    if (!language)
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }
    nlohmann::json reply = nlohmann::json::object();
    for (const auto& type : reports::get_report_types())
    {
      // The first push_back creates the array, so with no report types the key is absent.
      reply["report_list"].push_back(
        {{"report_id", std::uint64_t{type.id}}, {"text", game::get_lang_string(type.text, *language)}});
    }
    return reply;
  }

  nlohmann::json cmd_wicked_report::execute(nlohmann::json& data, const std::optional<database::users::user>& user)
  {
    wicked_report_request r;
    if (!request::read(data, r) || r.target.type != account_type)
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }
    // The client names an account id, while the row and the test for oneself work with user ids.
    const auto target = database::users::get_user_by_account_id(r.target.id);
    if (!target)
    {
      return reply::error(error_code::ERR_NOT_FOUND);
    }
    if (target->user_id == user->user_id)
    {
      // The answer the game client expects for a report about oneself.
      return reply::error(error_code::ERR_DATABASE);
    }

    reports::report_t report{.target_user_id = target->user_id, .source_user_id = user->user_id};
    // With seven reasons count is 5 and the last two are not even checked; with none the loop is
    // skipped and the row is stored without reasons.
    const auto count = std::min<std::size_t>(r.report_list.size(), std::size(report.report_types));
    for (std::size_t i = 0; i < count; ++i)
    {
      if (!is_report_type(r.report_list[i]))
      {
        // One unknown reason among those counted refuses the whole report; nothing has been
        // inserted yet.
        return reply::error(error_code::ERR_INVALIDARG);
      }
      report.report_types[i] = r.report_list[i];
    }
    if (!reports::insert_report(report))
    {
      // The same code as for a report about oneself, so the client cannot tell the two apart.
      return reply::error(error_code::ERR_DATABASE);
    }
    return reply::ok();
  }
}
