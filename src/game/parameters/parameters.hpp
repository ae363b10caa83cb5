#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "game/parameters/reader.hpp"

namespace utils::cryptography::blowfish
{
  class key;
}

// The thirty game-parameter tables: loaded once at start-up, served to the client as encrypted copies, and read
// by the game rules through their typed records. Read-only after load_all; shared between threads without locks.
namespace game::parameters
{
  // Records of a typed table by their "id".
  template <typename T>
  using id_map = std::unordered_map<std::uint32_t, std::shared_ptr<T>>;

  class base_parameter
  {
  public:
    explicit base_parameter(std::string name);
    virtual ~base_parameter() = default;

    base_parameter(const base_parameter&) = delete;
    base_parameter& operator=(const base_parameter&) = delete;

    // Builds the typed records from data(). The default keeps none (the table is only served).
    virtual void parse();

    // Reads "resources/data/parameter/<name>.json" (the file on disk, else the built-in copy), parses it and,
    // with a key, writes the encrypted copy "tmp/parameter/<name>.param" and takes its MD5. Throws
    // std::runtime_error when the text is not JSON or the copy cannot be written.
    void load(const utils::cryptography::blowfish::key* parameter_key);
    // Takes the table from a parsed value and builds its records; no copy is written.
    void load_json(nlohmann::json data);

    // The table's name: the base name of its data file and of its served copy ("KwtSbmParameters").
    const std::string& name() const
    {
      return this->name_;
    }
    const nlohmann::json& data() const
    {
      return this->data_;
    }
    // The table as compact JSON text: what the encrypted copy holds.
    const std::string& json() const
    {
      return this->json_;
    }
    // The path of the encrypted copy, empty when none was written.
    const std::string& served_path() const
    {
      return this->served_path_;
    }
    // Lower-case hexadecimal MD5 of the encrypted copy; empty when none was written.
    const std::string& md5() const
    {
      return this->md5_;
    }
    // The warnings of the last parse, each as printed.
    const std::vector<std::string>& warnings() const
    {
      return this->warnings_;
    }

  protected:
    // Prints a warning (console type 3) and keeps it in warnings().
    void warn(std::string message);

    // Reads each element of the table's array `key` into a new zero-filled record with `read(record, element)`
    // and hands the record and the element's position to `on_record`; a record whose read failed is handed on
    // empty, after the warning "<invalid> at index <position>". An absent key, or a table that is not an object,
    // reads nothing; a key that is not an array warns "[<name>] <key> is not an array".
    template <typename T, typename Read, typename OnRecord>
    void read_records(const std::string_view key, const std::string_view invalid, Read&& read, OnRecord&& on_record)
    {
      const auto* elements = this->find_array(key);
      if (!elements)
      {
        return;
      }

      long long position = 0;
      for (const auto& element : *elements)
      {
        auto record = std::make_shared<T>();
        if (read(*record, element) != read_error::none)
        {
          this->warn(fmt::format("{} at index {}\n", invalid, position));
          record.reset();
        }
        on_record(std::move(record), position);
        ++position;
      }
    }

  private:
    // The array `key` of the table, or nullptr (with the warning of read_records when it is not an array).
    const nlohmann::json* find_array(std::string_view key);

    std::string name_;
    nlohmann::json data_;
    std::string json_;
    std::string served_path_;
    std::string md5_;
    std::vector<std::string> warnings_;
  };

  // The tables that are only served and whose text other parts read.
  class kwt_damage_parameter final : public base_parameter
  {
  public:
    static constexpr std::string_view table_name = "KwtDamageParameter";
    kwt_damage_parameter() : base_parameter(std::string(table_name))
    {
    }
  };

  class kwt_equip_parameters final : public base_parameter
  {
  public:
    static constexpr std::string_view table_name = "KwtEquipParameters";
    kwt_equip_parameters() : base_parameter(std::string(table_name))
    {
    }
  };

  class kwt_weapon_parameters final : public base_parameter
  {
  public:
    static constexpr std::string_view table_name = "KwtWeaponParameters";
    kwt_weapon_parameters() : base_parameter(std::string(table_name))
    {
    }
  };

  // The names of the thirty tables in load order (resources 400 to 429).
  const std::vector<std::string_view>& parameter_names();

  // Creates and loads the thirty tables in load order, writes their encrypted copies under the setting
  // `parameter_key` (none without it, with a warning) and registers them by name. Exceptions pass through.
  void load_all();

  // The loaded tables in load order; filled by load_all.
  extern std::vector<std::shared_ptr<base_parameter>> parameter_list;

  // The loaded table of a name, or nullptr.
  std::shared_ptr<base_parameter> find(std::string_view name);

  namespace detail
  {
    template <typename T>
    inline std::shared_ptr<T> instance;
  }

  // The loaded typed table (kwt_sbm_parameters, kwt_crew_generator_table, ...). Throws before load_all.
  template <typename T>
  const T& get()
  {
    const auto& table = detail::instance<T>;
    if (!table)
    {
      throw std::runtime_error(fmt::format("[game::parameters] {} is not loaded", T::table_name));
    }
    return *table;
  }
}
