/*
 * Answers three views of the event ranking: a page from a rank, a page from an offset, and the
 * entries of given accounts. The two page commands read their request and hand page() a starting
 * rank or an offset; page() takes the user's own standing from page_reply() and adds the entries
 * and the total. The account view builds a smaller reply itself, without points or total. All
 * lookups ask for ranking 0, and a user without an entry is shown with ranks of 0.
 */
#include "emulator/commands/ranking.hpp"

#include <algorithm>

#include "database/tables/rankings.hpp"
#include "database/tables/users.hpp"
#include "emulator/commands/reply.hpp"
#include "emulator/commands/request.hpp"

namespace emulator::kwt
{
  namespace
  {
    namespace rankings = database::rankings;

    // A larger num is cut without an error: 45 asks for 30 entries, 12 for 12.
    constexpr std::uint32_t max_page = 30;

    struct ranking_request
    {
      std::uint64_t event_id = 0;
      std::uint64_t start_rank = 0;
      std::uint32_t num = 0;

      static constexpr auto fields()
      {
        using request::field;
        return std::tuple{field("event_id", &ranking_request::event_id),
                          field("start_rank", &ranking_request::start_rank),
                          field("num", &ranking_request::num)};
      }
    };

    struct around_request
    {
      std::uint64_t event_id = 0;
      std::uint32_t start_pos = 0;
      std::uint32_t num = 0;

      static constexpr auto fields()
      {
        using request::field;
        return std::tuple{field("event_id", &around_request::event_id),
                          field("start_pos", &around_request::start_pos), field("num", &around_request::num)};
      }
    };

    struct account_reference
    {
      std::uint64_t id = 0;
      std::uint8_t type = 0;

      static constexpr auto fields()
      {
        using request::field;
        return std::tuple{field("id", &account_reference::id), field("type", &account_reference::type)};
      }
    };

    struct friend_request
    {
      std::uint64_t event_id = 0;
      // References past the 64th are not looked up; the list is read whole all the same.
      std::vector<account_reference> account_list;

      static constexpr auto fields()
      {
        using request::field;
        // A list of up to 4096 references is accepted; a longer one fails the read.
        return std::tuple{field("event_id", &friend_request::event_id),
                          field("account_list", &friend_request::account_list, {.capacity = 4096})};
      }
    };

    // The caller supplies the account type: pages use 3, the account view 0. The "rank" key takes
    // player_rank_number and "disp_rank" takes player_rank, the same pairing as "my_rank" and
    // "my_disp_rank". The braced conversions stop the build if a header field ever becomes wider
    // than the type it is sent as.
    nlohmann::json entry_json(const rankings::ranking_entry_t& e, const std::uint8_t account_type)
    {
      const auto& h = e.user_loadout_header;
      return {{"loadout_header",
               {{"account_id", {{"id", e.account_id}, {"type", account_type}}},
                {"current_class", h.current_class},
                {"energy_invested_base", std::uint32_t{h.energy_invested_base}},
                {"energy_invested_class", std::uint32_t{h.energy_invested_class}},
                {"name_plate", std::uint16_t{h.name_plate}}}},
              {"rank", e.player_rank_number},
              {"disp_rank", e.player_rank},
              {"event_point", e.points},
              {"flag", 0}};
    }

    // The keys every ranking page answers; the entries and the total are added by the caller.
    nlohmann::json page_reply(const database::users::user& user)
    {
      nlohmann::json reply{{"my_current_event_point", user.event_point},
                           {"my_disp_rank", 0},
                           {"my_rank", 0},
                           {"my_total_event_point", user.event_point_total},
                           {"ranking", nlohmann::json::array()},
                           {"total_number", 0}};
      // Without an entry of their own, the user keeps the zeros set above.
      if (const auto own = rankings::get_entry(user.user_id, 0))
      {
        reply["my_disp_rank"] = own->player_rank;
        reply["my_rank"] = own->player_rank_number;
      }
      return reply;
    }

    // Both limits reach the lookup together: the rank page passes offset 0, the offset page passes
    // min_rank 1. The total counts the ranked entries, not the ones on this page, so a full page
    // of 30 can come with a total of 500.
    nlohmann::json page(const database::users::user& user, const std::uint64_t offset, const std::uint32_t num,
                        const std::uint64_t min_rank)
    {
      auto reply = page_reply(user);
      auto& list = reply["ranking"];
      for (const auto& e : rankings::get_entries(0, offset, std::min(num, max_page), min_rank))
      {
        list.push_back(entry_json(e, 3));
      }
      reply["total_number"] = rankings::get_entry_count();
      return reply;
    }
  }

  nlohmann::json cmd_event_get_ranking::execute(nlohmann::json& data, const std::optional<database::users::user>& user)
  {
    ranking_request r;
    if (!request::read(data, r))
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }
    return page(*user, 0, r.num, r.start_rank);
  }

  nlohmann::json cmd_event_get_around_ranking::execute(nlohmann::json& data,
                                                       const std::optional<database::users::user>& user)
  {
    around_request r;
    if (!request::read(data, r))
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }
    return page(*user, r.start_pos, r.num, 1);
  }

  nlohmann::json cmd_event_get_friend_ranking::execute(nlohmann::json& data,
                                                       const std::optional<database::users::user>& user)
  {
    friend_request r;
    if (!request::read(data, r))
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }
    nlohmann::json reply{{"my_disp_rank", 0}, {"my_rank", 0}, {"ranking", nlohmann::json::array()}};
    if (const auto own = rankings::get_entry(user->user_id, 0))
    {
      reply["my_disp_rank"] = own->player_rank;
      reply["my_rank"] = own->player_rank_number;
    }
    std::vector<std::uint64_t> ids;
    // The cut comes before the type test, so skipped references are not made up for: of 70
    // references with 10 of type 0 among the first 64, those 10 are looked up and the last six are
    // not examined.
    const auto n = std::min(r.account_list.size(), rankings::max_account_ids);
    for (std::size_t i = 0; i < n; ++i)
    {
      if (r.account_list[i].type == 0)
      {
        ids.push_back(r.account_list[i].id);
      }
    }
    auto& list = reply["ranking"];
    // The reply follows the entries found, not the references sent, so an account without an entry
    // leaves no placeholder.
    for (const auto& e : rankings::get_entries_by_account_ids(ids, 0))
    {
      list.push_back(entry_json(e, 0));
    }
    return reply;
  }
}
