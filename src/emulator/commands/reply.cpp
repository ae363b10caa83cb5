/*
 * Builds the reward summary under a key of the reply: reward() replaces whatever the key held with
 * a fresh object, and present_box_summary() feeds it grants in which just a count and a text id
 * are set.
 */
#include "emulator/commands/reply.hpp"

namespace emulator::reply
{
  void reward(nlohmann::json& reply, const std::string_view key, const database::users::granted_items_t& granted)
  {
    auto& target = reply[key];
    target = nlohmann::json::object();
    granted.to_json(target, false);
  }

  void present_box_summary(nlohmann::json& reply, const std::string_view key, const std::uint64_t present_box_num,
                           const std::uint64_t text_id)
  {
    database::users::granted_items_t granted;
    granted.present_box_num = present_box_num;
    granted.text_id = text_id;
    reward(reply, key, granted);
  }
}
