#include "emulator/auth_lists.hpp"

#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "utils/io.hpp"
#include "utils/log.hpp"

namespace auth
{
  namespace
  {
    struct list_slot
    {
      const char* file;
      std::mutex mutex;
      bool loaded = false;
      std::shared_ptr<const id_list> list;
    };

    list_slot& allow_slot()
    {
      static list_slot slot{"allow_list.json", {}, false, {}};
      return slot;
    }

    list_slot& deny_slot()
    {
      static list_slot slot{"deny_list.json", {}, false, {}};
      return slot;
    }

    enum class read_result
    {
      absent,
      invalid,
      ok,
    };

    read_result read_list(const char* file, std::shared_ptr<const id_list>& out)
    {
      console::print(4, "Parsing %s...\n", file);
      std::string text;
      if (!utils::io::read_file(file, &text))
      {
        return read_result::absent;
      }
      const auto json = nlohmann::json::parse(text, nullptr, false);
      bool valid = json.is_array();
      auto ids = std::make_shared<id_list>();
      if (valid)
      {
        for (const auto& value : json)
        {
          if (value.is_number_integer() && !value.is_number_unsigned())
          {
            ids->insert(value.get<std::int64_t>());
          }
          else if (value.is_number_unsigned() &&
                   value.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
          {
            ids->insert(static_cast<std::int64_t>(value.get<std::uint64_t>()));
          }
          else
          {
            valid = false;
            break;
          }
        }
      }
      if (!valid)
      {
        console::print(1, "Error parsing list, must be a valid int64 array\n");
        return read_result::invalid;
      }
      out = std::move(ids);
      return read_result::ok;
    }

    std::shared_ptr<const id_list> get_list(list_slot& slot)
    {
      std::lock_guard lock(slot.mutex);
      if (!slot.loaded)
      {
        std::shared_ptr<const id_list> list;
        if (read_list(slot.file, list) == read_result::invalid)
        {
          throw std::runtime_error(std::string("failed to load ") + slot.file);
        }
        slot.list = std::move(list);
        slot.loaded = true;
      }
      return slot.list;
    }

    void reload(list_slot& slot)
    {
      std::shared_ptr<const id_list> list;
      const auto result = read_list(slot.file, list);
      std::lock_guard lock(slot.mutex);
      if (result != read_result::invalid)
      {
        slot.list = std::move(list);
      }
      slot.loaded = true;
    }
  }

  std::shared_ptr<const id_list> get_allow_list()
  {
    return get_list(allow_slot());
  }

  std::shared_ptr<const id_list> get_deny_list()
  {
    return get_list(deny_slot());
  }

  void reload_lists()
  {
    reload(allow_slot());
    reload(deny_slot());
  }
}
