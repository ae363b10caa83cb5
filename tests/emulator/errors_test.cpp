#include <gtest/gtest.h>

#include <set>

#include "emulator/errors.hpp"

using emulator::error_code;

TEST(error_names, every_pinned_index_holds_its_name)
{
  const std::pair<std::size_t, const char*> pinned[] = {
    {0, "NOERR"}, {1, "ERR_DEFENSE_MISSION_ALREADY_STARTED"}, {2, "ERR_DEFENSE_MISSION_NOT_IN_MISSION"},
    {3, "ERR_PURCHASE_LIMIT"}, {4, "ERR_NOT_DEPLOY"}, {6, "ERR_INACTIVE"}, {7, "ERR_SHORTAGE"},
    {9, "ERR_NOT_FOUND"}, {17, "ERR_BUILDING_MATERIAL_SHORTAGE"}, {21, "ERR_PERMISSION_DENIED"},
    {22, "ERR_ALREADY_LOCKED"}, {23, "ERR_NOT_IN_ROOM"}, {24, "ERR_ROOM_NOT_FOUND"},
    {25, "ERR_PASSWORD_DO_NOT_MATCH"}, {26, "ERR_ROOMTOOMANY"}, {34, "ERR_RESOURCE_SHORTAGE"},
    {38, "ERR_ALREADY_COMPLETED"}, {39, "ERR_QPCOIN_SHORTAGE"}, {41, "ERR_OVER_CAPACITY"},
    {45, "ERR_PLAYER_NOTFOUND"}, {50, "ERR_INVALID_SESSION"}, {58, "ERR_ALREADY_EXISTS"}, {60, "ERR_INVALIDARG"},
    {61, "ERR_DATABASE"}, {66, "ERR_RESULT_OUTOFRANGE"}, {68, "ERR_UNKNOWN"}, {69, "ERR_TIMEOUT"},
  };
  for (const auto& [index, name] : pinned)
  {
    EXPECT_EQ(emulator::error_name(index), name) << index;
    EXPECT_EQ(emulator::make_error_result(static_cast<error_code>(index)), (nlohmann::json{{"result", name}}));
  }
}

TEST(error_names, names_without_an_index_take_free_slots_and_the_rest_are_unique_placeholders)
{
  std::set<std::string_view> names;
  for (std::size_t i = 0; i < emulator::error_count; ++i)
  {
    EXPECT_TRUE(names.insert(emulator::error_name(i)).second) << "duplicate at " << i;
  }
  for (const char* name : {"ERR_ALREADY_DEPLOY", "ERR_NOT_COMPLETE", "ERR_INVALID_TICKET", "ERR_INVALID_ACCOUNT"})
  {
    EXPECT_EQ(names.count(name), 1u) << name;
  }
  // Written as a literal by the commands that answer it, never in the table.
  EXPECT_EQ(names.count("ERR_NOTIMPLEMENTED"), 0u);
  EXPECT_EQ(emulator::error_name(12), "ERR_RESERVED_12");
  EXPECT_EQ(emulator::error_name(emulator::error_count), "ERR_UNKNOWN");
}
