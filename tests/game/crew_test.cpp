#include <gtest/gtest.h>

#include <map>

#include "game/crew.hpp"
#include "game/parameters/kwt_crew_generator_table.hpp"
#include "utils/random.hpp"

namespace
{
  struct seeded_engine
  {
    explicit seeded_engine(const std::uint32_t seed) { utils::random::set_seed_for_tests(seed); }
    ~seeded_engine() { utils::random::set_seed_for_tests(std::nullopt); }
  };

  std::unique_ptr<game::parameters::kwt_crew_generator_table> crew_table()
  {
    auto table = std::make_unique<game::parameters::kwt_crew_generator_table>();
    table->load_json(nlohmann::json::parse(R"({
      "skill_set_table": [
        {"id": 1, "list": [{"value": 11, "weight": 3}, {"value": 12, "weight": 0}, {"value": 13, "weight": 1}]},
        {"id": 2, "list": []},
        {"id": 3, "list": [{"value": 31, "weight": 0}]}
      ],
      "job_set_table": [{"id": 5, "list": [{"job": 0, "ratio": 50}, {"job": 4, "ratio": 50}]}]
    })"));
    return table;
  }
}

TEST(crew, skill_level_grades_and_codes)
{
  const std::pair<std::uint32_t, std::uint32_t> grades[] = {
    {0x3efb41dc, 1}, {0x8d6b1987, 2}, {0x0b6cef41, 3}, {0x4af41426, 4},
    {0x5cc6b17e, 5}, {0xb9fc4076, 6}, {0, 7},          {0x12345678, 7},
  };
  for (const auto& [code, grade] : grades)
  {
    EXPECT_EQ(game::get_skill_level_grade(code), grade) << std::hex << code;
  }

  const std::pair<std::uint32_t, std::uint32_t> codes[] = {
    {1, 0x3efb41dc}, {2, 0x8d6b1987}, {3, 0x0b6cef41}, {4, 0x4af41426},
    {5, 0x5cc6b17e}, {6, 0xb9fc4076}, {0, 0xb9fc4076}, {7, 0xb9fc4076},
  };
  for (const auto& [grade, code] : codes)
  {
    EXPECT_EQ(game::get_skill_level_code(grade), code) << grade;
  }
}

TEST(crew, pick_skill_and_pick_job_draw_by_weight_from_their_set)
{
  seeded_engine seed(7);
  const auto table = crew_table();

  std::map<std::uint32_t, int> skills;
  std::map<std::uint32_t, int> jobs;
  constexpr int draws = 4000;
  for (int i = 0; i < draws; ++i)
  {
    ++skills[table->pick_skill(1)];
    ++jobs[table->pick_job(5)];
  }

  // Weight 0 is never drawn; 3 : 1 comes out near 3000 : 1000.
  ASSERT_EQ(skills.size(), 2u);
  EXPECT_NEAR(skills[11], 3000, 200);
  EXPECT_NEAR(skills[13], 1000, 200);
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_NEAR(jobs[0], 2000, 200);
  EXPECT_NEAR(jobs[4], 2000, 200);
}

TEST(crew, a_pick_from_an_unknown_or_weightless_set_is_zero)
{
  const auto table = crew_table();
  EXPECT_EQ(table->pick_skill(99), 0u); // unknown set
  EXPECT_EQ(table->pick_skill(5), 0u);  // a job set id is not a skill set
  EXPECT_EQ(table->pick_skill(2), 0u);  // no entry
  EXPECT_EQ(table->pick_skill(3), 0u);  // only weight 0
  EXPECT_EQ(table->pick_job(1), 0u);
}
