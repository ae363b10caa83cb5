#include "game/information.hpp"

#include <map>
#include <stdexcept>

#include <fmt/format.h>

namespace game::information
{
  namespace
  {
    std::vector<information_t>& entries()
    {
      static std::vector<information_t> list;
      return list;
    }

    std::map<std::string, message_var, std::less<>>& variables()
    {
      static std::map<std::string, message_var, std::less<>> map;
      return map;
    }
  }

  void add_information(information_t entry)
  {
    auto& list = entries();
    for (const auto& e : list)
    {
      if (e.info_id == entry.info_id)
      {
        throw std::runtime_error(fmt::format("[information list] duplicate info_id {}", entry.info_id));
      }
    }
    list.push_back(std::move(entry));
  }

  const std::vector<information_t>& get_information_list()
  {
    return entries();
  }

  void register_message_var(const std::string_view name, message_var function)
  {
    variables().try_emplace(std::string(name), std::move(function));
  }

  const message_var* find_message_var(const std::string_view name)
  {
    const auto& map = variables();
    const auto it = map.find(name);
    return it == map.end() ? nullptr : &it->second;
  }

  void clear_for_tests()
  {
    entries().clear();
    variables().clear();
  }
}
