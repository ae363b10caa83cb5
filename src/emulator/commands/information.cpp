#include "emulator/commands/information.hpp"

#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include "database/database.hpp"
#include "database/tables/users.hpp"
#include "emulator/commands/reply.hpp"
#include "emulator/commands/request.hpp"
#include "game/information.hpp"
#include "game/lang_strings.hpp"
#include "utils/shared_snapshot.hpp"

namespace emulator::kwt
{
  namespace
  {
    namespace info = game::information;

    struct player_counts
    {
      std::int64_t online = 0;
      std::int64_t total = 0;
    };

    player_counts count_players()
    {
      return database::access([](database::database_container&) {
        return player_counts{database::users::get_active_user_count(database::users::session_timeout * 1000),
                             database::users::get_user_count()};
      });
    }

    struct list_request
    {
      std::string_view lang;
      std::string_view region;

      static constexpr auto fields()
      {
        using request::field;
        return std::tuple{field("lang", &list_request::lang), field("region", &list_request::region)};
      }
    };

    struct title_request
    {
      std::uint8_t lang = 0;
      std::uint8_t region = 0;
      std::uint8_t is_note = 0;
      std::uint64_t start = 0;
      std::uint64_t num = 0;

      static constexpr auto fields()
      {
        using request::field;
        return std::tuple{field("lang", &title_request::lang), field("region", &title_request::region),
                          field("is_note", &title_request::is_note), field("start", &title_request::start),
                          field("num", &title_request::num)};
      }
    };

    struct entry_request
    {
      std::uint8_t lang = 0;
      std::uint8_t is_note = 0;
      std::uint32_t info_id = 0;

      static constexpr auto fields()
      {
        using request::field;
        return std::tuple{field("lang", &entry_request::lang), field("is_note", &entry_request::is_note),
                          field("info_id", &entry_request::info_id)};
      }
    };

    // The title object of an entry.
    nlohmann::json title_object(const info::information_t& e, const std::uint8_t language)
    {
      return {{"title", info::expand_message(e.title, language)},
              {"important", e.important ? 1 : 0},
              {"personal", 0},
              {"type", e.type},
              {"info_id", e.info_id},
              {"update_date", e.get_update_date(e)},
              {"release_date", e.get_release_date(e)}};
    }
  }

  void register_information_variables()
  {
    // One snapshot serves both counts, so a title that shows both shows one moment.
    const auto counts = std::make_shared<utils::shared_snapshot<player_counts>>(std::chrono::seconds(1), &count_players);
    info::register_message_var("online_players",
                               [counts](std::uint8_t) { return fmt::format("{}", counts->get().online); });
    info::register_message_var("total_players",
                               [counts](std::uint8_t) { return fmt::format("{}", counts->get().total); });
    info::register_message_var("version", [](std::uint8_t) { return std::string(build_identifier); });
  }

  nlohmann::json cmd_get_informationlist::execute(nlohmann::json& data, const std::optional<database::users::user>&)
  {
    list_request r;
    if (!request::read(data, r))
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }
    const auto language = game::language_ids.find(r.lang);
    const std::uint8_t lang = language == game::language_ids.end() ? game::language_any : language->second;

    const auto& list = info::get_information_list();
    nlohmann::json reply = {{"info_num", list.size()}};
    if (!list.empty())
    {
      auto& out = reply["info_list"] = nlohmann::json::array();
      for (const auto& e : list)
      {
        out.push_back({{"date", e.get_release_date(e)},
                       {"info_id", e.info_id},
                       {"important", e.important ? "TRUE" : "FALSE"},
                       {"mes_subject", info::expand_message(e.title, lang)},
                       {"mes_body", info::expand_message(e.text, lang)}});
      }
    }
    return reply;
  }

  cmd_information_get_title::cmd_information_get_title()
  {
    register_information_variables();
    // The list is process-wide: a second endpoint (tests build several) must not add the file's entries again.
    static const bool loaded = (info::load_information_file(), true);
    static_cast<void>(loaded);
  }

  nlohmann::json cmd_information_get_title::execute(nlohmann::json& data, const std::optional<database::users::user>&)
  {
    title_request r;
    if (!request::read(data, r))
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }
    const auto& list = info::get_information_list();
    // The window of positions [start, start + num), within the list; start + num may pass 2^64.
    const auto begin = std::min<std::uint64_t>(r.start, list.size());
    const auto end = begin + std::min<std::uint64_t>(r.num, list.size() - begin);
    const bool notes = r.is_note != 0;

    nlohmann::json titles = nlohmann::json::array();
    for (auto i = begin; i < end; ++i)
    {
      const auto& e = list[i];
      if (e.is_note == notes && (!e.visible || e.visible(e)))
      {
        titles.push_back(title_object(e, r.lang));
      }
    }
    nlohmann::json reply = {{"info_num", titles.size()}};
    if (!titles.empty())
    {
      reply["info_list"] = std::move(titles);
    }
    return reply;
  }

  nlohmann::json cmd_information_get_detail::execute(nlohmann::json& data,
                                                     const std::optional<database::users::user>&)
  {
    entry_request r;
    if (!request::read(data, r))
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }
    const auto* e = info::find_information(r.info_id);
    if (!e)
    {
      return {{"title",
               {{"title", ""}, {"release_date", 0}, {"update_date", 0}, {"important", 0}, {"personal", 0},
                {"info_id", 0}}},
              {"text", ""},
              {"url", ""}};
    }
    return {{"title", title_object(*e, r.lang)}, {"text", info::expand_message(e->text, r.lang)}, {"url", e->url}};
  }

  nlohmann::json cmd_information_get_text::execute(nlohmann::json& data, const std::optional<database::users::user>&)
  {
    entry_request r;
    if (!request::read(data, r))
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }
    const auto* e = info::find_information(r.info_id);
    if (!e)
    {
      return {{"text", ""}, {"url", ""}};
    }
    return {{"text", info::expand_message(e->text, r.lang)}, {"url", e->url}};
  }
}
