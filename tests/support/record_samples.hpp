#pragma once

#include <cstddef>
#include <memory>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "database/tables/player_records/progress.hpp"

// Samples for the tests that hold a straight reply to the tree rendering of the same records.
namespace test_records
{
  // The tree's text as the replies are sent (bytes that are no UTF-8 replaced).
  inline std::string tree_text(const nlohmann::json& value)
  {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }

  // Random bytes over a record: every byte value in every field.
  template <typename Record>
  void randomize(Record& record, std::mt19937& engine)
  {
    auto* bytes = reinterpret_cast<unsigned char*>(&record);
    for (std::size_t i = 0; i < sizeof(record); ++i)
    {
      bytes[i] = static_cast<unsigned char>(engine());
    }
  }

  template <typename Record>
  Record random_record(std::mt19937& engine)
  {
    Record record;
    randomize(record, engine);
    return record;
  }

  // Binds a small mission list while it lives: missions 30010 to 30030, quests 10010 to 10030 (the second one
  // recruits crew), replay missions 40010 and 40020, at indexes 0, 1, 2.
  class bound_mission_positions
  {
  public:
    bound_mission_positions()
    {
      auto positions = std::make_shared<database::players::mission_positions>();
      positions->mission_ids = {30010, 30020, 30030};
      positions->quest_ids = {10010, 10020, 10030};
      positions->replay_ids = {40010, 40020};
      positions->crew_quest_flags = {false, true, false};
      database::players::set_mission_positions(positions);
    }
    ~bound_mission_positions()
    {
      database::players::set_mission_positions(nullptr);
    }
    bound_mission_positions(const bound_mission_positions&) = delete;
    bound_mission_positions& operator=(const bound_mission_positions&) = delete;
  };
}
