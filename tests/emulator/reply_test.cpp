#include <gtest/gtest.h>

#include "emulator/commands/reply.hpp"

TEST(reply, the_present_box_summary_has_every_key_of_the_full_reward_form)
{
  nlohmann::json reply{{"info", 1}};
  emulator::reply::present_box_summary(reply, "reward", 3);
  const auto empty = nlohmann::json::array();
  const nlohmann::json expected{{"info", 1},
                                {"reward",
                                 {{"battle_pack_list", empty},
                                  {"energy", 0},
                                  {"expire_date", 0},
                                  {"kub_boost_flag", 0},
                                  {"nonstackable_list", empty},
                                  {"present_box_num", 3},
                                  {"present_list", empty},
                                  {"recipe_list", empty},
                                  {"resources_list", empty},
                                  {"stackable_list", empty},
                                  {"text_id", 891818793}}}};
  EXPECT_EQ(reply, expected);

  // A granted summary replaces what the key held.
  database::users::granted_items_t granted;
  granted.energy = 40;
  granted.recipe_list = {7};
  reply["reward"] = "old";
  emulator::reply::reward(reply, "reward", granted);
  EXPECT_EQ(reply["reward"]["energy"], 40);
  EXPECT_EQ(reply["reward"]["recipe_list"], nlohmann::json::array({7}));
  EXPECT_EQ(reply["reward"]["text_id"], 0);
}

TEST(reply, an_error_is_the_result_name_alone)
{
  EXPECT_EQ(emulator::reply::error(emulator::error_code::ERR_INVALIDARG), (nlohmann::json{{"result", "ERR_INVALIDARG"}}));
}
