/*
 * Loads the fixed set of parameter tables from embedded JSON resources and publishes them by name,
 * by position and, for some, as typed instances. Each row of a constant array says how to create
 * its table and how to install it. Loading a table parses its JSON and, when a key is configured,
 * also writes a compressed and encrypted file and records its MD5. The shared containers are
 * replaced after the whole set has loaded.
 */
#include "game/parameters/parameters.hpp"

#include "game/parameters/kwt_base_defense_settings.hpp"
#include "game/parameters/kwt_crew_generator_table.hpp"
#include "game/parameters/kwt_sbm_parameters.hpp"
#include "game/parameters/kwt_ui_coop_mission_info.hpp"
#include "utils/compression.hpp"
#include "utils/config.hpp"
#include "utils/cryptography.hpp"
#include "utils/io.hpp"
#include "utils/log.hpp"
#include "utils/resources.hpp"
#include "utils/string.hpp"

namespace game::parameters
{
  std::vector<std::shared_ptr<base_parameter>> parameter_list;

  namespace
  {
    // The transparent comparison lets a string view be looked up without building a string first.
    std::unordered_map<std::string, std::shared_ptr<base_parameter>, utils::string::fnv1a_hash, std::equal_to<>>
        parameters_by_name;

    struct table_entry
    {
      std::string_view name;
      std::shared_ptr<base_parameter> (*make)(std::string_view name);
      void (*install)(const std::shared_ptr<base_parameter>& table); // sets the typed instance
    };

    std::shared_ptr<base_parameter> make_plain(const std::string_view name)
    {
      return std::make_shared<base_parameter>(std::string(name));
    }

    void install_nothing(const std::shared_ptr<base_parameter>&)
    {
    }

    template <typename T>
    std::shared_ptr<base_parameter> make_typed(std::string_view)
    {
      return std::make_shared<T>();
    }

    template <typename T>
    void install_typed(const std::shared_ptr<base_parameter>& table)
    {
      // The unchecked cast holds because a typed row takes its maker and its installer from the
      // same type.
      detail::instance<T> = std::static_pointer_cast<T>(table);
    }

    template <typename T>
    constexpr table_entry typed()
    {
      return {T::table_name, make_typed<T>, install_typed<T>};
    }

    // A plain row has no record type: its table keeps the JSON and can be served, and its
    // installer does nothing.
    constexpr table_entry plain(const std::string_view name)
    {
      return {name, make_plain, install_nothing};
    }

    // Resources 400 to 429, in this order.
    constexpr table_entry tables[] = {
        plain("KwtBuildingParameterTable"),
        plain("DefenseGameBaseDigging"),
        plain("DefenseGameQuest"),
        typed<kwt_base_defense_settings>(),
        plain("KwtBuffParameter"),
        plain("KwtBuffParameter_debug"),
        plain("KwtCollectionItems"),
        plain("KwtCombatDeployParameterTable"),
        typed<kwt_equip_parameters>(),
        plain("KwtEquipParameters_debug"),
        plain("KwtEquipParameters_opt"),
        plain("KwtPlayerParameters"),
        plain("KwtReplayMissionInfo_opt"),
        plain("KwtWalkerGearParameters"),
        typed<kwt_weapon_parameters>(),
        plain("KwtWeaponParameters_debug"),
        plain("KwtWeaponParameters_opt"),
        typed<kwt_crew_generator_table>(),
        plain("KwtNpcLevelParameters"),
        typed<kwt_damage_parameter>(),
        plain("KwtDamageParameter_debug"),
        plain("KwtDamageParameter_opt"),
        plain("DefenseGameEmbeddedMission"),
        typed<kwt_sbm_parameters>(),
        plain("KwtSbmParameters_debug"),
        plain("KwtSbmParameters_opt"),
        plain("DefenseGameEventMission"),
        plain("KwtBuffParameter_opt"),
        plain("KwtDlcMissionSettings"),
        typed<kwt_ui_coop_mission_info>(),
    };
    // Stops the build when a row is added or removed, since the rows correspond one to one to a
    // fixed range of resources.
    static_assert(std::size(tables) == 30);
  }

  base_parameter::base_parameter(std::string name) : name_(std::move(name))
  {
  }

  void base_parameter::parse()
  {
  }

  void base_parameter::warn(std::string message)
  {
    // The message is passed as an argument, not as the format, so a percent sign in it is printed
    // as it is. Printing comes before the move, which gives up the text.
    console::print(3, "%s", message.c_str());
    this->warnings_.push_back(std::move(message));
  }

  // A missing key, or data that is not an object, gives null quietly; a key that holds something
  // other than an array also warns. The pointer refers into the table's own data and lasts until
  // that data is replaced.
  const nlohmann::json* base_parameter::find_array(const std::string_view key)
  {
    if (!this->data_.is_object())
    {
      return nullptr;
    }
    const auto it = this->data_.find(key);
    if (it == this->data_.end())
    {
      return nullptr;
    }
    if (!it->is_array())
    {
      this->warn(fmt::format("[{}] {} is not an array\n", this->name_, key));
      return nullptr;
    }
    return &*it;
  }

  void base_parameter::load_json(nlohmann::json data)
  {
    // The text has to be taken before the move below. This compact form, not the resource's
    // original text, is what gets compressed and served.
    this->json_ = data.dump();
    this->data_ = std::move(data);
    // Cleared before parsing, so the list describes the latest load alone.
    this->warnings_.clear();
    this->parse();
  }

  void base_parameter::load(const utils::cryptography::blowfish::key* parameter_key)
  {
    const auto path = fmt::format("resources/data/parameter/{}.json", this->name_);
    const auto* resource = utils::resources::find_resource(path);
    if (!resource)
    {
      throw std::runtime_error(fmt::format("[game::parameters] no resource for {}", path));
    }

    const auto text = utils::resources::load_resource(resource->id);
    nlohmann::json data;
    try
    {
      data = nlohmann::json::parse(text);
    }
    catch (const nlohmann::json::exception& e)
    {
      throw std::runtime_error(fmt::format("[game::parameters] failed to parse {}: {}", this->name_, e.what()));
    }

    this->load_json(std::move(data));

    // Reset before the early return and the steps that can throw, so a reload without a key, or
    // one that fails below, does not keep the path and hash of an earlier file.
    this->served_path_.clear();
    this->md5_.clear();
    if (!parameter_key)
    {
      return;
    }

    // Compression has to come first, as encrypted bytes hardly compress; 9 is zlib's strongest
    // level.
    const auto bytes = utils::cryptography::blowfish::encrypt(*parameter_key,
                                                        utils::compression::zlib::compress(this->json_, 9));
    if (bytes.empty())
    {
      throw std::runtime_error(fmt::format("[game::parameters] failed to encrypt {}", this->name_));
    }

    auto served = fmt::format("tmp/parameter/{}.param", this->name_);
    if (!utils::io::write_file(served, bytes))
    {
      throw std::runtime_error(fmt::format("[game::parameters] failed to write {}", served));
    }

    // The hash covers the encrypted bytes exactly as written. Path and hash are set after the
    // write has succeeded, so they do not describe a file that could not be written.
    this->md5_ = utils::string::to_lower(utils::cryptography::md5::compute(bytes, true));
    this->served_path_ = std::move(served);
  }

  const std::vector<std::string_view>& parameter_names()
  {
    // Built on the first call and reused; the views point at names that live as long as the
    // program.
    static const auto names = [] {
      std::vector<std::string_view> list;
      for (const auto& table : tables)
      {
        list.push_back(table.name);
      }
      return list;
    }();
    return names;
  }

  void load_all()
  {
    const auto& settings = config::get();
    utils::cryptography::blowfish::key key;
    const utils::cryptography::blowfish::key* parameter_key = nullptr;
    // Without a key the pointer stays null: tables are still parsed, but no files are written. A
    // key that is set but cannot be used stops loading instead.
    if (settings.parameter_key.empty())
    {
      console::print(3, "[game::parameters] parameter_key is not set: no parameter files are served\n");
    }
    else if (!utils::cryptography::blowfish::setup_key_base64(key, settings.parameter_key))
    {
      throw std::runtime_error("[game::parameters] parameter_key is not a valid key");
    }
    else
    {
      parameter_key = &key;
    }

    // Tables are gathered in a local list, so an exception from one of them leaves the published
    // containers as they were.
    std::vector<std::shared_ptr<base_parameter>> list;
    list.reserve(std::size(tables));
    for (const auto& table : tables)
    {
      auto parameter = table.make(table.name);
      parameter->load(parameter_key);
      list.push_back(std::move(parameter));
    }

    // Emplace would keep the old tables under their names if the map were not emptied first.
    parameters_by_name.clear();
    for (std::size_t i = 0; i < list.size(); ++i)
    {
      parameters_by_name.emplace(list[i]->name(), list[i]);
      // The list was filled in row order, so entry i goes to the installer of the row that made
      // it.
      tables[i].install(list[i]);
    }
    parameter_list = std::move(list);
  }

  // Gives an empty pointer for a name that is not in the set, and for any name before the tables
  // have been loaded.
  std::shared_ptr<base_parameter> find(const std::string_view name)
  {
    const auto it = parameters_by_name.find(name);
    return it == parameters_by_name.end() ? nullptr : it->second;
  }
}
