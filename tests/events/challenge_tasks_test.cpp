#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "database/tables/challenge_tasks.hpp"
#include "database/tables/players.hpp"
#include "database/tables/present_box.hpp"
#include "defense/defense_fixture.hpp"
#include "emulator/commands/challenge.hpp"
#include "support/capture.hpp"
#include "support/scoped_work_dir.hpp"
#include "utils/config.hpp"

namespace
{
  namespace tasks = database::challenge_tasks;
  using nlohmann::json;

  constexpr std::int64_t day_s = 86400;
  constexpr std::int64_t week_s = 7 * day_s;
  constexpr std::uint64_t reward_text_id = 0xac914f85;

  // A settings file of one daily and one weekly task a day and 17 tasks, ids 1 to 17: two whole blocks of 8
  // (block 0: ids 1 to 7 the days, 8 the week; block 1: 9 to 15 and 16), id 17 never offered. Every task gives
  // one battle pack and two units of a resource.
  json schedule_file()
  {
    json list = json::array();
    for (std::uint32_t id = 1; id <= 17; ++id)
    {
      list.push_back({{"id", id},
                      {"category", 1},
                      {"require", 2},
                      {"target", id * 10},
                      {"reward_list",
                       {{{"category", 10}, {"code", 4000001}, {"num", 1}},
                        {{"category", 0}, {"code", 1000002}, {"num", 2}}}}});
    }
    return {{"daily_task_count", 1}, {"weekly_task_count", 1}, {"task_list", list}};
  }

  void write_settings(const std::string& text)
  {
    std::filesystem::create_directories("resources/data");
    std::ofstream("resources/data/challenge_task_settings.json", std::ios::trunc) << text;
  }

  std::vector<std::uint32_t> ids_of(const std::vector<tasks::task_t>& list)
  {
    std::vector<std::uint32_t> ids;
    for (const auto& t : list)
    {
      ids.push_back(t.id);
    }
    return ids;
  }

  void set_reference_time(const std::int64_t reference_time)
  {
    auto settings = config::get();
    settings.vars.reference_time = reference_time;
    config::set_for_tests(settings);
  }

  void set_time(const std::int64_t seconds)
  {
    utils::clock::set_now(utils::clock::system_time(std::chrono::seconds(seconds)));
  }

  // The schedule file in a working directory of its own, reference_time at 2026-12-01 08:00 UTC.
  class challenge_task_pick : public ::testing::Test
  {
  protected:
    static constexpr std::int64_t reference_time = 1796112000;

    void SetUp() override
    {
      set_reference_time(reference_time);
      write_settings(schedule_file().dump());
    }

    void TearDown() override
    {
      utils::clock::set_now(std::nullopt);
      config::set_for_tests(config::settings{});
    }

    static std::vector<tasks::task_t> pick_at(const std::int64_t seconds)
    {
      set_time(seconds);
      std::vector<tasks::task_t> picked;
      tasks::pick_tasks(picked);
      return picked;
    }

    scoped_work_dir dir;
  };

  // The message with which reading the settings fails, "" when it succeeds.
  std::string load_failure()
  {
    try
    {
      tasks::load_settings();
      return "";
    }
    catch (const std::runtime_error& e)
    {
      return e.what();
    }
  }

  tasks::task_t task_with_id(const std::uint32_t id)
  {
    tasks::task_t task;
    task.id = id;
    return task;
  }

  tasks::settings_t settings_of(const std::uint64_t daily, const std::uint64_t weekly,
                                const std::vector<std::uint32_t>& ids)
  {
    tasks::settings_t s{daily, weekly, {}};
    for (const auto id : ids)
    {
      s.task_list.push_back(task_with_id(id));
    }
    return s;
  }
}

// Days and weeks are counted with floor division from reference_time, on both sides of every boundary and before
// it: the day's daily task expires at the next day boundary, the week's weekly task at the next week boundary.
TEST_F(challenge_task_pick, follows_the_days_and_weeks_of_the_schedule)
{
  const auto r = reference_time;
  const struct
  {
    std::int64_t at;
    std::vector<std::uint32_t> ids;
    std::int64_t day_expiry;
    std::int64_t week_expiry;
  } cases[] = {
    {r, {1, 8}, r + day_s, r + week_s},
    {r + day_s - 1, {1, 8}, r + day_s, r + week_s},
    {r + day_s, {2, 8}, r + 2 * day_s, r + week_s},
    {r + week_s - 1, {7, 8}, r + week_s, r + week_s},
    // Week 1 takes block 1, week 2 block 0 again.
    {r + week_s, {9, 16}, r + week_s + day_s, r + 2 * week_s},
    {r + week_s + 3 * day_s + 5, {12, 16}, r + week_s + 4 * day_s, r + 2 * week_s},
    {r + 2 * week_s, {1, 8}, r + 2 * week_s + day_s, r + 3 * week_s},
    // Before reference_time: day -1 is the last day of week -1, which takes block 1.
    {r - 1, {15, 16}, r, r},
    {r - day_s, {15, 16}, r, r},
    {r - day_s - 1, {14, 16}, r - day_s, r},
    {r - week_s, {9, 16}, r - week_s + day_s, r},
    {r - week_s - 1, {7, 8}, r - week_s, r - week_s},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.at - r);
    const auto picked = pick_at(c.at);
    EXPECT_EQ(ids_of(picked), c.ids);
    ASSERT_EQ(picked.size(), 2u);
    EXPECT_EQ(picked[0].term, 0u);
    EXPECT_EQ(picked[0].expire_date, c.day_expiry);
    EXPECT_EQ(picked[1].term, 1u);
    EXPECT_EQ(picked[1].expire_date, c.week_expiry);
    // A picked task is the file's task with its rewards.
    EXPECT_EQ(picked[0].target, c.ids[0] * 10);
    ASSERT_EQ(picked[0].reward_list.size(), 2u);
    EXPECT_EQ(picked[0].reward_list[0].code, 4000001u);
  }
}

TEST(challenge_task_pick_rules, repeats_short_lists_and_large_counts)
{
  const auto pick = [](const tasks::settings_t& s, const std::int64_t day) {
    std::vector<tasks::task_t> picked{task_with_id(99)};
    tasks::pick_tasks(s, day, 0, picked);
    return ids_of(picked);
  };

  // A repeated id is offered once, at its first place: as a daily task rather than as a weekly one.
  const auto repeats = settings_of(2, 2, {1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 1, 14});
  EXPECT_EQ(pick(repeats, 0), (std::vector<std::uint32_t>{1, 14}));
  EXPECT_EQ(pick(repeats, 1), (std::vector<std::uint32_t>{2, 3, 1, 14}));

  // No daily tasks: every week moves on by one block of weekly tasks.
  const auto weekly_only = settings_of(0, 3, {1, 2, 3, 4, 5, 6, 7});
  EXPECT_EQ(pick(weekly_only, 6), (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_EQ(pick(weekly_only, 7), (std::vector<std::uint32_t>{4, 5, 6}));
  EXPECT_EQ(pick(weekly_only, 14), (std::vector<std::uint32_t>{1, 2, 3}));

  // Without one whole block nothing is offered, and the log says why.
  const tasks::settings_t no_block[] = {
    settings_of(0, 0, {1, 2, 3}),
    settings_of(1, 1, {1, 2, 3, 4, 5, 6, 7}),
    settings_of(std::uint64_t{1} << 62, 4, {1, 2, 3}),
    settings_of(0, ~std::uint64_t{0}, {1, 2, 3}),
  };
  for (const auto& s : no_block)
  {
    std::vector<std::uint32_t> picked{99};
    const auto out = test::captured([&] { picked = pick(s, 3); });
    EXPECT_TRUE(picked.empty());
    EXPECT_NE(out.find(" tasks hold no whole block of 7 x daily_task_count"), std::string::npos) << out;
  }
}

TEST_F(challenge_task_pick, reads_the_settings_file_by_its_rules)
{
  // Unknown keys are skipped at every level; "term" and "expire_date" are read but replaced by the pick; a task
  // without lists has empty ones.
  auto file = schedule_file();
  file["comment"] = {{"nested", true}};
  file["task_list"][0] = {{"id", 1}, {"term", 7}, {"expire_date", -5}, {"note", "x"},
                          {"condition_list", {{{"target_code", 5}, {"required", 6}, {"target_lang", 1ull << 40},
                                               {"x", 1}}}},
                          {"extra_list", {{{"category", 255}, {"target", 9}}}}};
  write_settings(file.dump());
  const auto settings = tasks::load_settings();
  EXPECT_EQ(settings.daily_task_count, 1u);
  EXPECT_EQ(settings.weekly_task_count, 1u);
  ASSERT_EQ(settings.task_list.size(), 17u);
  const auto& first = settings.task_list[0];
  EXPECT_TRUE(first.reward_list.empty());
  ASSERT_EQ(first.condition_list.size(), 1u);
  EXPECT_EQ(first.condition_list[0].target_lang, 1ull << 40);
  ASSERT_EQ(first.extra_list.size(), 1u);
  EXPECT_EQ(first.extra_list[0].category, 255);
  const auto picked = pick_at(reference_time);
  ASSERT_EQ(picked.size(), 2u);
  EXPECT_EQ(picked[0].term, 0u);
  EXPECT_EQ(picked[0].expire_date, reference_time + day_s);

  const auto with_task = [](json task) {
    auto f = schedule_file();
    f["task_list"][0] = std::move(task);
    return f.dump();
  };
  const std::string refused[] = {
    with_task({{"id", -1}}),
    with_task({{"id", 1}, {"require", 1.5}}),
    with_task({{"id", 4294967296}}),
    with_task({{"id", "1"}}),
    with_task({{"id", 1}, {"extra_list", {{{"category", 256}}}}}),
    with_task({{"id", 1}, {"condition_list", {{{"target_lang", -1}}}}}),
    with_task({{"id", 1}, {"reward_list", {{{"category", 10}, {"num", -1}}}}}),
    with_task({{"id", 1}, {"reward_list", {5}}}),
    with_task({{"id", 1}, {"condition_list", nullptr}}),
    with_task(5),
    R"({"daily_task_count": "1"})",
    R"({"weekly_task_count": -1})",
    R"({"task_list": {}})",
    "[]",
  };
  for (const auto& text : refused)
  {
    SCOPED_TRACE(text.substr(0, 120));
    write_settings(text);
    EXPECT_EQ(load_failure(), "[challenge tasks] failed to parse settings");
    // The pick fails the same way and leaves its list empty.
    std::vector<tasks::task_t> picked{task_with_id(1)};
    EXPECT_THROW(tasks::pick_tasks(picked), std::runtime_error);
    EXPECT_TRUE(picked.empty());
  }

  write_settings("{\"task_list\": [");
  EXPECT_EQ(load_failure(), "failed to load resource 215");
}

TEST(challenge_task_pick_rules, the_built_in_file_offers_three_tasks_a_day)
{
  scoped_work_dir dir; // no file of its own: the built-in copy
  const auto settings = tasks::load_settings();
  EXPECT_EQ(settings.daily_task_count, 2u);
  EXPECT_EQ(settings.weekly_task_count, 1u);
  EXPECT_EQ(settings.task_list.size(), 31u);
  std::vector<tasks::task_t> picked;
  tasks::pick_tasks(settings, 8, 0, picked);
  EXPECT_EQ(ids_of(picked), (std::vector<std::uint32_t>{9018, 9019, 9030}));
}

TEST(challenge_task_pick_rules, the_client_form_carries_every_key)
{
  auto task = task_with_id(5);
  task.category = 3;
  task.require = 4;
  task.info_id = 6;
  task.name_id = 7;
  task.target = 8;
  task.term = 1;
  task.expire_date = 1796112000;
  task.condition_list = {{11, 12, 1ull << 40}, {21, 22, 23}};
  task.extra_list = {{2, 4000}};
  task.reward_list = {game::item_t{.category = 10, .code = 4000001, .num = 3}};
  json obj = {{"kept", 1}, {"progress", 9}};
  tasks::task_to_json(task, obj);
  const auto expected = json::parse(R"({
    "kept": 1, "category": 3, "require": 4, "id": 5, "info_id": 6, "name_id": 7, "target": 8, "term": 1,
    "expire_date": 1796112000, "is_progress": 0, "is_new": 0, "is_complete": 0, "progress": 0,
    "condition_list": [{"target_code": 11, "required": 12, "target_lang": 1099511627776, "progress": 0},
                       {"target_code": 21, "required": 22, "target_lang": 23, "progress": 0}],
    "extra_list": [{"category": 2, "target": 4000}],
    "reward_list": [{"category": 10, "code": 4000001, "param1": 0, "param2": 0, "param3": 0, "param4": 0,
                     "param5": 0, "num": 3}]})");
  EXPECT_EQ(obj, expected);

  json empty;
  tasks::task_to_json(tasks::task_t{}, empty);
  EXPECT_EQ(empty["condition_list"], json::array());
  EXPECT_EQ(empty["extra_list"], json::array());
  EXPECT_EQ(empty["reward_list"], json::array());
}

// A held copy picks at its first use and again at its first use after a day boundary, reading the file anew
// then; a failed pick is tried again at the next use.
TEST_F(challenge_task_pick, a_held_copy_picks_again_after_each_day_boundary)
{
  tasks::current_tasks copy;
  const auto held = [&] { return copy.use([](const std::vector<tasks::task_t>& t) { return ids_of(t); }); };
  set_time(reference_time + day_s - 1);
  EXPECT_EQ(held(), (std::vector<std::uint32_t>{1, 8}));

  auto file = schedule_file();
  file["task_list"][0]["id"] = 101;
  file["task_list"][1]["id"] = 102;
  write_settings(file.dump());
  EXPECT_EQ(held(), (std::vector<std::uint32_t>{1, 8})); // the same day: the copy stands
  set_time(reference_time + day_s);
  EXPECT_EQ(held(), (std::vector<std::uint32_t>{102, 8}));

  write_settings("{\"daily_task_count\": -1}");
  set_time(reference_time + 2 * day_s);
  EXPECT_THROW(held(), std::runtime_error);
  write_settings(schedule_file().dump());
  EXPECT_EQ(held(), (std::vector<std::uint32_t>{3, 8}));
}

namespace
{
  // Every table on each backend with the catalogue and an account with a selected player, the schedule file in
  // the working directory and reference_time an hour before the pinned clock (day 0 of block 0).
  class challenge_orders : public defense_test::defense_fixture
  {
  protected:
    void SetUp() override
    {
      write_settings(schedule_file().dump());
      set_reference_time(reference_time());
      defense_test::defense_fixture::SetUp();
    }

    void TearDown() override
    {
      defense_test::defense_fixture::TearDown();
      config::set_for_tests(config::settings{});
    }

    static std::int64_t reference_time()
    {
      return seconds_of(start()) - 3600;
    }

    static utils::clock::system_time at(const std::int64_t seconds)
    {
      return utils::clock::system_time(std::chrono::seconds(seconds));
    }

    json send(emulator::command_handler& command, json data = json::object()) const
    {
      return command.execute(data, std::optional<database::users::user>(account));
    }

    static json task_list(const std::uint64_t player_id)
    {
      json expired;
      json list;
      tasks::get_task_list(player_id, expired, list);
      EXPECT_EQ(expired, json::parse("[0,0,0,0,0]"));
      return list;
    }

    std::uint64_t present_count() const
    {
      return count("SELECT COUNT(1) FROM present_box_entries WHERE f_user_id = ?", account.user_id);
    }

    scoped_work_dir dir;
  };
}

TEST_P(challenge_orders, are_open_until_their_expiry)
{
  const auto expiry = start() + std::chrono::hours(2);
  const auto id = tasks::insert_order(player_id(), 8, expiry);
  ASSERT_NE(id, 0u);
  tasks::insert_order(other.current_player->player_id, 8, expiry);
  // The same task with the same expiry once per player.
  EXPECT_ANY_THROW(tasks::insert_order(player_id(), 8, expiry));

  const auto order = tasks::find_order(player_id(), 8);
  ASSERT_TRUE(order);
  EXPECT_EQ(order->task_order_id, id);
  EXPECT_EQ(order->f_player_id, player_id());
  EXPECT_EQ(order->task_id, 8u);
  EXPECT_FALSE(order->is_complete);
  EXPECT_EQ(order->progress, 0u);
  EXPECT_EQ(order->expire_date, expiry);
  EXPECT_FALSE(tasks::find_order(player_id(), 1));
  EXPECT_EQ(tasks::get_player_orders(player_id()).size(), 1u);

  // An expiry equal to now has passed; the row stays, and the task can be ordered again with a later expiry.
  utils::clock::set_now(expiry);
  EXPECT_FALSE(tasks::find_order(player_id(), 8));
  EXPECT_TRUE(tasks::get_player_orders(player_id()).empty());
  tasks::update_progress(player_id(), json::parse(R"([{"id": 8, "progress": 4}])"));
  EXPECT_EQ(count("SELECT progress FROM challenge_task_orders WHERE task_order_id = ?", id), 0u);
  EXPECT_NE(tasks::insert_order(player_id(), 8, expiry + std::chrono::hours(24)), 0u);
  EXPECT_EQ(tasks::get_player_orders(player_id()).size(), 1u);
}

TEST_P(challenge_orders, complete_once_and_delete)
{
  const auto expiry = start() + std::chrono::hours(2);
  const auto id = tasks::insert_order(player_id(), 8, expiry);
  EXPECT_TRUE(tasks::set_order_progress(id, 3));
  EXPECT_TRUE(tasks::set_order_progress(id, 3)); // the same value: the row matched
  EXPECT_TRUE(tasks::complete_order(id));
  EXPECT_FALSE(tasks::complete_order(id));
  EXPECT_FALSE(tasks::complete_order(id + 100));
  EXPECT_FALSE(tasks::set_order_progress(id + 100, 1));
  const auto order = tasks::find_order(player_id(), 8);
  ASSERT_TRUE(order);
  EXPECT_TRUE(order->is_complete);
  EXPECT_EQ(order->progress, 3u);

  EXPECT_FALSE(tasks::delete_order(id + 100));
  EXPECT_TRUE(tasks::delete_order(id));
  EXPECT_FALSE(tasks::delete_order(id));

  tasks::insert_order(player_id(), 1, expiry);
  tasks::insert_order(player_id(), 2, at(seconds_of(start()) - 1)); // expired: deleted too
  tasks::insert_order(other.current_player->player_id, 1, expiry);
  tasks::delete_player_orders(player_id());
  tasks::delete_player_orders(player_id()); // none left: nothing happens
  EXPECT_EQ(count("SELECT COUNT(1) FROM challenge_task_orders WHERE f_player_id = ?", player_id()), 0u);
  EXPECT_EQ(count("SELECT COUNT(1) FROM challenge_task_orders"), 1u);
}

TEST_P(challenge_orders, progress_takes_the_last_readable_entry_of_each_open_order)
{
  const auto expiry = start() + std::chrono::hours(2);
  const auto first = tasks::insert_order(player_id(), 1, expiry);
  const auto second = tasks::insert_order(player_id(), 8, expiry);
  const auto others = tasks::insert_order(other.current_player->player_id, 1, expiry);
  const auto progress_of = [](const std::uint64_t id) {
    return count("SELECT progress FROM challenge_task_orders WHERE task_order_id = ?", id);
  };
  ASSERT_TRUE(tasks::complete_order(second));

  const struct
  {
    const char* list;
    std::uint64_t first;
    std::uint64_t second;
  } cases[] = {
    {R"([{"id": 1, "progress": 2}, {"id": 8, "progress": 7}])", 2, 7}, // a complete order too
    {R"([{"id": 1, "progress": 5}, {"id": 1}])", 0, 7},               // the second entry reads progress 0
    {R"([{"id": 1, "progress": 9000, "x": [1]}, {"id": 8, "progress": 1}])", 9000, 1}, // above the target
    {R"([{"id": 1, "progress": -1}, {"id": 8, "progress": 2}])", 9000, 2},
    {R"([{"id": 1, "progress": 1.5}, {"id": 1, "progress": "3"}, {"id": 1, "progress": null}])", 9000, 2},
    {R"([5, "x", null, [], {"id": 4294967296, "progress": 1}, {"id": 1, "progress": 4294967296}])", 9000, 2},
    {R"([{"id": 1, "progress": 2.0}, {"id": 3, "progress": 6}])", 2, 2}, // task 3: no order
    {R"({"id": 1, "progress": 6})", 2, 2},
    {"7", 2, 2},
    {"null", 2, 2},
    {"[]", 2, 2},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.list);
    tasks::update_progress(player_id(), json::parse(c.list));
    EXPECT_EQ(progress_of(first), c.first);
    EXPECT_EQ(progress_of(second), c.second);
  }
  EXPECT_EQ(progress_of(others), 0u);
}

TEST_P(challenge_orders, the_task_list_shows_the_players_open_orders)
{
  // Without orders every state key is the integer 0.
  auto list = task_list(player_id());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], 1);
  EXPECT_EQ(list[1]["id"], 8);
  for (const auto& entry : list)
  {
    for (const auto* key : {"is_complete", "is_progress", "is_new", "progress"})
    {
      EXPECT_TRUE(entry[key].is_number_integer()) << key;
      EXPECT_EQ(entry[key], 0) << key;
    }
  }
  EXPECT_EQ(list[0]["expire_date"], reference_time() + day_s);
  EXPECT_EQ(list[1]["expire_date"], reference_time() + week_s);

  const auto open = tasks::insert_order(player_id(), 1, at(reference_time() + day_s));
  tasks::set_order_progress(open, 3);
  const auto done = tasks::insert_order(player_id(), 8, at(reference_time() + week_s));
  tasks::complete_order(done);
  tasks::insert_order(player_id(), 9, at(reference_time() + week_s)); // not offered: not listed
  tasks::insert_order(other.current_player->player_id, 8, at(reference_time() + week_s));
  list = task_list(player_id());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["is_complete"], false);
  EXPECT_EQ(list[0]["is_progress"], true);
  EXPECT_EQ(list[0]["is_new"], 0);
  EXPECT_EQ(list[0]["progress"], 3);
  EXPECT_EQ(list[1]["is_complete"], true);
  EXPECT_EQ(list[1]["is_progress"], false);
  EXPECT_EQ(task_list(other.current_player->player_id)[0]["is_progress"], 0);

  // The next day the daily order has expired with its task.
  set_time(reference_time() + day_s);
  list = task_list(player_id());
  EXPECT_EQ(list[0]["id"], 2);
  EXPECT_EQ(list[0]["is_progress"], 0);
  EXPECT_EQ(list[1]["is_complete"], true);
}

TEST_P(challenge_orders, the_next_date_is_the_next_day_boundary)
{
  emulator::kwt::cmd_challenge_task_get_list get_list;
  const auto r = reference_time();
  const std::pair<std::int64_t, std::int64_t> cases[] = {
    {r + 3 * day_s + 5, r + 4 * day_s},
    {r + day_s, r + 2 * day_s},
    {r + day_s - 1, r + day_s},
    {r - 1, r},
    {r - day_s - 1, r - day_s},
  };
  for (const auto& [now, next] : cases)
  {
    SCOPED_TRACE(now - r);
    set_time(now);
    const auto reply = send(get_list);
    EXPECT_EQ(reply["next_date"], next);
    EXPECT_EQ(reply["expired_list"], json::parse("[0,0,0,0,0]"));
    EXPECT_EQ(reply["task_list"].size(), 2u);
  }
}

// An order can be taken while its task is offered and its expiry lies ahead; after the boundary the same task,
// offered again, can be taken anew.
TEST_P(challenge_orders, decide_takes_an_offered_task_once_per_expiry)
{
  emulator::kwt::cmd_challenge_task_decide decide;
  EXPECT_EQ(send(decide, {{"id", 8}})["result"], nullptr);
  EXPECT_EQ(send(decide, {{"id", 8}})["result"], "ERR_ALREADY_EXISTS");
  EXPECT_EQ(send(decide, {{"id", 2}})["result"], "ERR_NOT_FOUND"); // tomorrow's task
  EXPECT_EQ(send(decide, {{"id", 17}})["result"], "ERR_NOT_FOUND"); // never offered
  const auto order = tasks::find_order(player_id(), 8);
  ASSERT_TRUE(order);
  EXPECT_EQ(seconds_of(order->expire_date), reference_time() + week_s);

  // Week 1 offers block 1; week 2 offers task 8 again, with a new expiry.
  set_time(reference_time() + week_s - 1);
  EXPECT_EQ(send(decide, {{"id", 8}})["result"], "ERR_ALREADY_EXISTS");
  set_time(reference_time() + week_s);
  EXPECT_EQ(send(decide, {{"id", 8}})["result"], "ERR_NOT_FOUND");
  set_time(reference_time() + 2 * week_s);
  EXPECT_EQ(send(decide, {{"id", 8.9}})["result"], nullptr);
  EXPECT_EQ(count("SELECT COUNT(1) FROM challenge_task_orders WHERE f_player_id = ? AND task_id = 8", player_id()),
            2u);
}

// The claim and the grant form one transaction: a task is rewarded once, on both backends.
TEST_P(challenge_orders, complete_rewards_a_task_once)
{
  emulator::kwt::cmd_challenge_task_decide decide;
  emulator::kwt::cmd_challenge_task_complete complete;
  emulator::kwt::cmd_challenge_task_cancel cancel;
  EXPECT_EQ(send(complete, {{"id", 8}})["result"], "ERR_NOT_FOUND");
  ASSERT_EQ(send(decide, {{"id", 8}})["result"], nullptr);

  const auto reply = send(complete, {{"id", 8}});
  EXPECT_FALSE(reply.contains("result"));
  const auto& info = reply["reward_info"];
  EXPECT_EQ(info["text_id"], reward_text_id);
  EXPECT_EQ(info["present_box_num"], 0);
  EXPECT_EQ(info["expire_date"], now_s() + 14 * day_s);
  // The battle pack goes into the player's list; the resource, which needs a list these targets lack, into the
  // present box.
  ASSERT_EQ(info["battle_pack_list"].size(), 1u);
  ASSERT_EQ(info["present_list"].size(), 1u);
  EXPECT_EQ(info["present_list"][0]["code"], 1000002);
  database::players::battle_pack_list_t packs;
  database::players::get_battle_pack_list(*account.current_player, packs, 0);
  ASSERT_EQ(packs.size(), 1u);
  EXPECT_EQ(packs[0].count(), 1u);
  const auto entries = database::present_box::get_entries(account.user_id);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].text_id, reward_text_id);
  EXPECT_EQ(entries[0].expire_date, now_s() + 14 * day_s);
  EXPECT_EQ(entries[0].item.num, 2u);

  EXPECT_EQ(send(complete, {{"id", 8}})["result"], "ERR_DATABASE");
  EXPECT_EQ(send(cancel, {{"id", 8}})["result"], "ERR_DATABASE");
  EXPECT_EQ(present_count(), 1u);
  EXPECT_TRUE(tasks::find_order(player_id(), 8)->is_complete);
}

QBX_DATABASE_TEST_SUITE(challenge_orders);
