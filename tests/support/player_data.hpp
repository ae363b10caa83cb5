#pragma once

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "support/game_client.hpp"

// Small helpers of the end-to-end tests of game commands: replies as the tests compare them, the stored forms of
// player items that they seed, and the wall clock the server stamps with.
namespace test_e2e
{
  // The reply without the "msgid" that every reply repeats.
  inline nlohmann::json without_msgid(nlohmann::json reply)
  {
    reply.erase("msgid");
    return reply;
  }

  // The wall clock in Unix seconds.
  inline std::int64_t now_seconds()
  {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
  }

  // The client's reply to a command without the "msgid" it echoes (a reply that is no object as it came).
  inline nlohmann::json ask(test_game::client& client, const std::string& msgid,
                            nlohmann::json fields = nlohmann::json::object())
  {
    auto reply = client.send(msgid, std::move(fields));
    if (reply.is_object())
    {
      reply.erase("msgid");
    }
    return reply;
  }

  // A little-endian value of a stored record at a byte offset; 0 past the record's end.
  template <typename T>
  T value_at(const std::string& bytes, const std::size_t offset)
  {
    T v{};
    if (offset + sizeof(T) <= bytes.size())
    {
      std::memcpy(&v, bytes.data() + offset, sizeof(T));
    }
    return v;
  }

  // A loadout as the client saves it, with empty lists.
  inline nlohmann::json loadout(const std::int64_t index, const std::uint32_t class_info, const char* name = "kit")
  {
    using json = nlohmann::json;
    return {{"index", index},
            {"class_info", class_info},
            {"name", name},
            {"gadget_list", json::array()},
            {"main_weapon_list", json::array()},
            {"sub_weapon_list", json::array()},
            {"porch_list", json::array()},
            {"skill_list", json::array()},
            {"gear_info", json::object()}};
  }

  // A stack as stored: the inventory type from bit 1 and the position in bits 5-15 of the first word, the catalogue
  // index in bits 0-14 and the count in bits 15-31 of the second.
  inline std::string stack(const std::uint32_t position, const std::uint32_t index, const std::uint32_t count,
                           const std::uint32_t inventory = 0)
  {
    const std::uint32_t words[2] = {(position << 5) | (inventory << 1), index | (count << 15)};
    return std::string(reinterpret_cast<const char*>(words), sizeof(words));
  }
}
