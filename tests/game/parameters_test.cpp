/*
 * Loads the parameter tables and checks their contents, the links between their records, the
 * encrypted copies written for them and the warnings given for bad entries. Tests of the built-in
 * data follow one order: a scoped work directory, then a key in the shared config, then load_all,
 * after which find and get return objects held in parameter_list. The directory must come first
 * because load_all works with relative paths under resources and tmp. Tests of bad entries mostly
 * skip all that and feed JSON text to a single table through from_json, so they touch neither
 * files nor the shared list.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/config.hpp"
#include "game/parameters/kwt_base_defense_settings.hpp"
#include "game/parameters/kwt_crew_generator_table.hpp"
#include "game/parameters/kwt_sbm_parameters.hpp"
#include "game/parameters/kwt_ui_coop_mission_info.hpp"
#include "support/scoped_work_dir.hpp"
#include "utils/compression.hpp"
#include "utils/cryptography.hpp"
#include "utils/io.hpp"
#include "utils/string.hpp"

namespace
{
  using namespace game::parameters;
  using json = nlohmann::json;

  // base64 of the 16 bytes "0123456789abcdef"; a key of the tests only.
  constexpr auto test_key = "MDEyMzQ1Njc4OWFiY2RlZg==";

  // Replaces the whole shared config with default settings that differ only in the key. Each test
  // that calls load_all calls this first, so its outcome does not hang on the key that an earlier
  // test left behind.
  void use_key(const std::string& key)
  {
    config::settings settings;
    settings.parameter_key = key;
    config::set_for_tests(settings);
  }

  // Uses EXPECT rather than ASSERT because the fatal GoogleTest macros work only in functions that
  // return void. A file that cannot be read is therefore recorded as a failure with its path, and
  // the caller goes on with whatever text holds.
  std::string read(const std::string& path)
  {
    std::string text;
    EXPECT_TRUE(utils::io::read_file(path, &text)) << path;
    return text;
  }

  // Builds one table on its own, outside parameter_list and without a key. json::parse throws on
  // malformed text, so the text given here must be valid JSON even where its entries are bad. The
  // caller owns the table and must keep the pointer alive while it uses references into it.
  template <typename T>
  std::unique_ptr<T> from_json(const std::string& text)
  {
    auto table = std::make_unique<T>();
    table->load_json(json::parse(text));
    return table;
  }

  using lines = std::vector<std::string>;
}

// Checks both ends of the list and three places between by name, then walks the whole list to
// compare each table with its encrypted copy on disk.
TEST(parameters, load_all_loads_the_thirty_tables_in_order_and_writes_their_encrypted_copies)
{
  scoped_work_dir dir;
  use_key(test_key);
  load_all();

  // Fatal on purpose: the fixed positions read below, up to 23, would be out of bounds in a
  // shorter list.
  ASSERT_EQ(parameter_list.size(), 30u);
  EXPECT_EQ(parameter_list.front()->name(), "KwtBuildingParameterTable");
  EXPECT_EQ(parameter_list[3]->name(), "KwtBaseDefenseSettings");
  EXPECT_EQ(parameter_list[17]->name(), "KwtCrewGeneratorTable");
  EXPECT_EQ(parameter_list[23]->name(), "KwtSbmParameters");
  EXPECT_EQ(parameter_list.back()->name(), "KwtUiCoopMissionInfo");

  // The key is set up here from test_key and not taken from the loader, so a copy that decrypts
  // proves that the configured key was the one used to encrypt it.
  utils::cryptography::blowfish::key key;
  ASSERT_TRUE(utils::cryptography::blowfish::setup_key_base64(key, test_key));

  // Position i must agree in parameter_list and parameter_names(), so a table added to one needs
  // the same place in the other.
  for (std::size_t i = 0; i < parameter_list.size(); ++i)
  {
    const auto& table = *parameter_list[i];
    SCOPED_TRACE(table.name());
    EXPECT_EQ(table.name(), parameter_names()[i]);
    // Compares pointers, not contents: find has to hand out the very object in the list, not an
    // equal copy.
    EXPECT_EQ(find(table.name()), parameter_list[i]);
    EXPECT_EQ(table.served_path(), "tmp/parameter/" + table.name() + ".param");

    // The served copy inflates back to the table's JSON text, and its MD5 is the lower-case digest of the file.
    const auto bytes = read(table.served_path());
    // The digest covers the encrypted bytes as they lie on disk, not the JSON text. MD5 gives 16
    // bytes, hence the 32 hex digits expected next.
    EXPECT_EQ(table.md5(), utils::string::to_lower(utils::cryptography::md5::compute(bytes, true)));
    EXPECT_EQ(table.md5().size(), 32u);
    // Undoes the writing steps in reverse: the copy was compressed first and encrypted second, so
    // it must be decrypted before it can be inflated.
    const auto text = utils::compression::zlib::decompress(utils::cryptography::blowfish::decrypt(key, bytes));
    EXPECT_EQ(text, table.json());
    EXPECT_EQ(json::parse(text), table.data());
  }

  // Names match exactly. Neither a file name with its extension nor a name in another case finds a
  // table, and a miss gives null instead of an exception.
  EXPECT_EQ(find("KwtSbmParameters.param"), nullptr);
  EXPECT_EQ(find("kwtsbmparameters"), nullptr);
  // get picks a table by its C++ type and find by its name; equal addresses show that both lead to
  // the same object. A table class tied to the wrong name would fail here.
  EXPECT_EQ(&get<kwt_sbm_parameters>(), find("KwtSbmParameters").get());
  EXPECT_EQ(&get<kwt_crew_generator_table>(), find("KwtCrewGeneratorTable").get());
  EXPECT_EQ(&get<kwt_base_defense_settings>(), find("KwtBaseDefenseSettings").get());
  EXPECT_EQ(&get<kwt_ui_coop_mission_info>(), find("KwtUiCoopMissionInfo").get());
  EXPECT_EQ(&get<kwt_damage_parameter>(), find("KwtDamageParameter").get());
  EXPECT_EQ(&get<kwt_equip_parameters>(), find("KwtEquipParameters").get());
  EXPECT_EQ(&get<kwt_weapon_parameters>(), find("KwtWeaponParameters").get());

  // The built-in tables are consistent: they load without a warning.
  for (const auto& table : parameter_list)
  {
    EXPECT_TRUE(table->warnings().empty()) << table->name();
  }
}

// An empty key turns off the writing of copies but not the loading. Path and digest stay empty
// together, so an empty path marks a table that has no copy.
TEST(parameters, without_a_key_the_tables_load_but_no_copy_is_written)
{
  scoped_work_dir dir;
  use_key("");
  load_all();

  ASSERT_EQ(parameter_list.size(), 30u);
  for (const auto& table : parameter_list)
  {
    EXPECT_TRUE(table->served_path().empty());
    EXPECT_TRUE(table->md5().empty());
  }
  EXPECT_FALSE(std::filesystem::exists("tmp/parameter"));
  // The table data is complete without a key: the same nine productions as in the test of the
  // built-in catalogue.
  EXPECT_EQ(get<kwt_sbm_parameters>().productions.size(), 9u);
}

// The steps share one work directory and build on each other. The first load leaves the encrypted
// copies that the second step tampers with, and the coop file stays in place throughout.
TEST(parameters, a_file_on_disk_replaces_the_built_in_copy_and_a_bad_one_stops_loading)
{
  scoped_work_dir dir;
  use_key(test_key);

  // The path is relative, so the file lands in the work directory, where load_all finds it by the
  // table's name.
  ASSERT_TRUE(utils::io::write_file("resources/data/parameter/KwtUiCoopMissionInfo.json",
                                    R"({"coopMissionInfo": [{"missionId": 21000, "enemyLevel": 9}]})"));
  load_all();
  const auto& coop = get<kwt_ui_coop_mission_info>();
  // The built-in table has two missions and the file has one. A size of 1 shows that the file
  // replaces the built-in table as a whole and is not merged into it.
  ASSERT_EQ(coop.missions.size(), 1u);
  EXPECT_EQ(coop.missions.at(21000)->enemyLevel, 9u);

  // A copy that cannot be written stops loading too.
  std::filesystem::remove("tmp/parameter/KwtDamageParameter.param");
  // A directory under the file's name makes opening it for writing fail without any change of
  // permissions. The copy from the first load has to be removed beforehand, because a directory
  // cannot be created where a regular file exists.
  std::filesystem::create_directories("tmp/parameter/KwtDamageParameter.param");
  try
  {
    load_all();
    // FAIL returns from the test at once, so a load that wrongly succeeds does not run on into the
    // steps below.
    FAIL() << "a copy that cannot be written must stop loading";
  }
  catch (const std::runtime_error& e)
  {
    EXPECT_STREQ(e.what(), "[game::parameters] failed to write tmp/parameter/KwtDamageParameter.param");
  }
  // Takes the blocking directory away again, so that the next failure can come only from the
  // broken JSON.
  std::filesystem::remove_all("tmp");

  // The text breaks off inside an array, so it fails in the JSON parser itself. That stops the
  // load, whereas a bad entry in well-formed JSON costs only a warning.
  ASSERT_TRUE(utils::io::write_file("resources/data/parameter/KwtSbmParameters.json", R"({"resource": [)"));
  try
  {
    load_all();
    FAIL() << "a table that is not JSON must stop loading";
  }
  catch (const std::runtime_error& e)
  {
    // rfind with position 0 can match only at the start, which makes this a prefix test. The rest
    // of the message is left open and is printed if the prefix differs.
    EXPECT_EQ(std::string(e.what()).rfind("[game::parameters] failed to parse KwtSbmParameters", 0), 0u) << e.what();
  }
}

// The counts pin the built-in data: an entry that a reader refused would be dropped and lower one
// of them. A deliberate change to the data needs the same change here.
TEST(item_catalogue, built_in_copy_fills_every_map_and_list)
{
  scoped_work_dir dir;
  use_key(test_key);
  load_all();
  const auto& sbm = get<kwt_sbm_parameters>();

  EXPECT_EQ(sbm.resources.size(), 4u);
  EXPECT_EQ(sbm.productions.size(), 9u);
  EXPECT_EQ(sbm.recipes.size(), 8u);
  EXPECT_EQ(sbm.battle_packs.size(), 2u);
  EXPECT_EQ(sbm.potentials.size(), 2u);
  EXPECT_EQ(sbm.customizes.size(), 2u);
  EXPECT_EQ(sbm.customize_option_groups.size(), 2u);
  EXPECT_EQ(sbm.customize_options.size(), 3u);
  EXPECT_EQ(sbm.buildings.size(), 2u);
  EXPECT_EQ(sbm.survival_gears.size(), 1u);
  EXPECT_EQ(sbm.weapons.size(), 1u);
  EXPECT_EQ(sbm.accessories.size(), 1u);

  // By-index lists: as long as the largest index + 1, entry 0 empty, entry i the record of index i.
  ASSERT_EQ(sbm.resources_by_index.size(), 5u);
  // Nine productions with distinct indexes from 1 to 9 need ten slots, as slot 0 is never given to
  // a record. In the same way four resources need five slots and two battle packs three.
  ASSERT_EQ(sbm.productions_by_index.size(), 10u);
  ASSERT_EQ(sbm.battle_packs_by_index.size(), 3u);
  EXPECT_EQ(sbm.resources_by_index[0], nullptr);
  EXPECT_EQ(sbm.productions_by_index[0], nullptr);
  EXPECT_EQ(sbm.battle_packs_by_index[0], nullptr);
  for (const auto& [id, resource] : sbm.resources)
  {
    // Map and list must hold the same record, so pointers are compared. Using at() turns an index
    // beyond the list into an exception, which the test reports, instead of a read out of bounds.
    EXPECT_EQ(sbm.resources_by_index.at(resource->index), resource);
  }
  for (const auto& [id, production] : sbm.productions)
  {
    EXPECT_EQ(sbm.productions_by_index.at(production->index), production);
  }
  for (const auto& [id, pack] : sbm.battle_packs)
  {
    EXPECT_EQ(sbm.battle_packs_by_index.at(pack->index), pack);
  }
  EXPECT_EQ(sbm.resources_by_index[1]->id, 1576527750u);
  EXPECT_EQ(sbm.resources_by_index[2]->sup_combat, 2u);

  // at() throws if the id is missing, so the record can be dereferenced without a check of its
  // own.
  const auto& weapon = *sbm.productions.at(2000001);
  const auto& accessory = *sbm.productions.at(2000002);
  const auto& ration = *sbm.productions.at(2000003);
  EXPECT_EQ(weapon.type, game::production_type_weapon);
  EXPECT_EQ(weapon.life, 1000u);
  EXPECT_EQ(accessory.type, game::production_type_accessory);
  EXPECT_TRUE(ration.is_stackable());
  EXPECT_EQ(ration.base_c_water, 5u);
  EXPECT_EQ(ration.base_food, 3u);
  EXPECT_EQ(ration.base_medicine, 2u);
  EXPECT_EQ(ration.sup_survival, 6u);
  EXPECT_FALSE(weapon.is_stackable());
  EXPECT_FALSE(sbm.productions.at(2000007)->is_stackable()); // only_flag

  const auto& recipe = *sbm.recipes.at(6000001);
  EXPECT_EQ(recipe.price, 10u);
  EXPECT_EQ(recipe.cost[0].type, game::cost_type_resource);
  EXPECT_EQ(recipe.cost[0].count, 3u);
  EXPECT_EQ(recipe.cost[1].type, game::cost_type_production);
  // A recipe has six cost slots, filled from slot 0. The last one is unused here and keeps the id
  // 0, which is how an empty slot is told apart.
  EXPECT_EQ(recipe.cost[5].id, 0u);
  EXPECT_TRUE(sbm.recipes.at(6000002)->junk);
  EXPECT_EQ(sbm.recipes.at(6000002)->leftover[0].id, 1000001u);

  const auto& potential = *sbm.potentials.at(7000001);
  // 0.8 and 1.1 have no exact binary form, so the comparison allows for the rounding of a float.
  EXPECT_FLOAT_EQ(potential.spec_min, 0.8f);
  EXPECT_FLOAT_EQ(potential.life_max, 1.1f);
  EXPECT_EQ(potential.perk[1].id, 7100002u);
  EXPECT_TRUE(sbm.potentials.at(7000002)->perk[0].lock);
  EXPECT_EQ(sbm.customize_options.at(5200001)->price, 5u);
  EXPECT_EQ(sbm.customize_options.at(5200003)->cost[1].id, 1000003u);
}

// The JSON names other records by id, and loading turns these ids into pointers. Each check
// compares the pointer with the entry of the target map, so a link to an equal copy would fail.
TEST(item_catalogue, built_in_copy_resolves_every_link)
{
  scoped_work_dir dir;
  use_key(test_key);
  load_all();
  const auto& sbm = get<kwt_sbm_parameters>();

  const auto& weapon = *sbm.productions.at(2000001);
  // Must hold before the lines below follow the pointer.
  ASSERT_EQ(weapon.customize_ref, sbm.customizes.at(5000001));
  EXPECT_EQ(weapon.customize_ref->optionSlotsMin, 1u);
  EXPECT_EQ(weapon.customize_ref->option_slots[0], sbm.customize_option_groups.at(5100001));
  EXPECT_EQ(weapon.customize_ref->option_slots[1], sbm.customize_option_groups.at(5100002));
  // The first two of the eight slots name groups. The other six must be null, so code that walks
  // the slots has to test each one.
  for (std::size_t i = 2; i < 8; ++i)
  {
    EXPECT_EQ(weapon.customize_ref->option_slots[i], nullptr);
  }
  // A production points to the detail record of its own kind, and the pointers for other kinds
  // stay null. The accessory below shows the same from the other side.
  EXPECT_EQ(weapon.weapon, sbm.weapons.at(9100001));
  EXPECT_EQ(weapon.accessory, nullptr);
  EXPECT_EQ(weapon.building, nullptr);

  const auto& barrel = *sbm.customize_option_groups.at(5100001);
  EXPECT_TRUE(barrel.not_empty);
  EXPECT_EQ(barrel.options[0].option, sbm.customize_options.at(5200001));
  EXPECT_EQ(barrel.options[1].option, sbm.customize_options.at(5200002));
  // An option slot without an option keeps a null pointer, so the end of the options shows in the
  // pointers and not in a stored count.
  EXPECT_EQ(barrel.options[2].option, nullptr);
  EXPECT_EQ(sbm.customize_option_groups.at(5100002)->options[0].option, sbm.customize_options.at(5200003));

  const auto& accessory = *sbm.productions.at(2000002);
  EXPECT_EQ(accessory.accessory, sbm.accessories.at(9200001));
  EXPECT_EQ(accessory.weapon, nullptr);
  EXPECT_EQ(accessory.customize_ref, sbm.customizes.at(5000002));

  ASSERT_NE(sbm.productions.at(2000004)->building, nullptr);
  // This building and the next differ in edge, which shows that each production is linked to its
  // own record and not to whichever was read first.
  EXPECT_FALSE(sbm.productions.at(2000004)->building->edge);
  ASSERT_NE(sbm.productions.at(2000005)->building, nullptr);
  EXPECT_TRUE(sbm.productions.at(2000005)->building->edge);
  ASSERT_NE(sbm.productions.at(2000006)->survival_gear, nullptr);
  EXPECT_EQ(sbm.productions.at(2000006)->survival_gear->index, 1u);
  const auto& ration = *sbm.productions.at(2000003);
  EXPECT_EQ(ration.customize_ref, nullptr);
  EXPECT_EQ(ration.building, nullptr);
  EXPECT_EQ(ration.survival_gear, nullptr);

  EXPECT_EQ(sbm.recipes.at(6000001)->production_ref, sbm.productions.at(2000003));
  // Null is the normal state of a recipe without a potential; the built-in data loads without a
  // warning even so.
  EXPECT_EQ(sbm.recipes.at(6000001)->potential, nullptr);
  EXPECT_EQ(sbm.recipes.at(6000002)->potential, sbm.potentials.at(7000001));
  EXPECT_EQ(sbm.recipes.at(6000004)->potential, sbm.potentials.at(7000002));
  EXPECT_EQ(sbm.recipes.at(6000003)->production_ref, sbm.productions.at(2000008));

  // The argument is a production's index, not its id. Index 3 is production 2000003, which recipe
  // 6000001 makes, so that recipe is returned.
  EXPECT_EQ(sbm.find_recipe_by_production_index(3), sbm.recipes.at(6000001));
  EXPECT_EQ(sbm.find_recipe_by_production_index(1), sbm.recipes.at(6000002));
  EXPECT_EQ(sbm.find_recipe_by_production_index(4), sbm.recipes.at(6000006));
  EXPECT_EQ(sbm.find_recipe_by_production_index(8), sbm.recipes.at(6000003));
  EXPECT_EQ(sbm.find_recipe_by_production_index(7), nullptr); // nothing makes it
  EXPECT_EQ(sbm.find_recipe_by_production_index(0), nullptr);
  EXPECT_EQ(sbm.find_recipe_by_production_index(9), sbm.recipes.at(6000008));
  EXPECT_EQ(sbm.find_recipe_by_production_index(10), nullptr); // past the last production
  // The largest 32-bit value guards the bounds check: a test written as index + 1 would wrap to 0
  // and let it through.
  EXPECT_EQ(sbm.find_recipe_by_production_index(0xFFFFFFFF), nullptr);
}

// Each table here mixes usable entries with entries that break one rule. Loading has to go on past
// each of them, so a single load yields the whole list of warnings.
TEST(item_catalogue, bad_entries_are_dropped_with_a_warning_naming_table_and_index)
{
  const auto sbm_table = from_json<kwt_sbm_parameters>(R"({
    "resource": [{"id": 1, "index": 1}, {"id": 2, "index": "2"}, {"id": 3, "index": 0}, {"id": 4, "index": 32768},
                 {"id": 1, "index": 2}, {"id": 5, "index": 1}, {"id": 6, "index": 32767}],
    "production": [{"id": 10, "index": 1, "customize": 99, "related_id": 98, "type": 426826081},
                   {"id": 11, "index": 2, "countable": 1}],
    "recipe": [{"id": 20, "production": 10}, {"id": 21, "production": 10, "potentialId": 97},
               {"id": 22, "cost": [{}, {}, {}, {}, {}, {}, {}]}, {"id": 20, "production": 10},
               {"id": 23, "production": 99}],
    "battle_pack": [{"id": 30, "index": 127}, {"id": 31, "index": 128}],
    "potential": [{"id": 40, "perk": [{"lock": "no"}]}],
    "customize": [{"id": 50, "optionSlots": [96, 0, 0, 0, 0, 0, 0, 0]}, {"id": 51, "optionSlots": [1, 2, 3, 4, 5, 6, 7, 8, 9]},
                  {"id": 52, "option_slots": [null, {"id": 5, "options": [{"optid": 60}, {"optid": 61}]}]}],
    "customize_option_group": [{"id": 70, "options": [5]}],
    "customize_option": [{"id": 60, "cost": [{"count": -1}]}, {"id": 61, "price": 2}],
    "building": {"id": 80},
    "weapon": [{"id": 90}]
  })");
  const auto& sbm = *sbm_table;

  // The order is part of the check. Tables are reported in the loader's own order, resource first,
  // although the JSON object keeps its keys sorted. The warning for recipe 23 comes last because
  // links are resolved after the tables have been read. "at index" gives the place in the JSON
  // array, while "invalid index" gives the record's own number.
  EXPECT_EQ(sbm.warnings(), (lines{
                                "invalid resource at index 1\n",
                                "[KwtSbmParameters] resource at index 2 has an invalid index 0\n",
                                "[KwtSbmParameters] resource at index 3 has an invalid index 32768\n",
                                "[KwtSbmParameters] duplicate resource id 1 at index 4\n",
                                "[KwtSbmParameters] duplicate resource index 1 at index 5\n",
                                "invalid production at index 1\n",
                                "invalid recipe at index 2\n",
                                "[KwtSbmParameters] duplicate recipe id 20 at index 3\n",
                                "[KwtSbmParameters] battle_pack at index 1 has an invalid index 128\n",
                                "invalid potential at index 0\n",
                                "invalid customize at index 1\n",
                                "invalid customize_option_group at index 0\n",
                                "invalid customize_option at index 0\n",
                                "[KwtSbmParameters] building is not an array\n",
                                "[KwtSbmParameters] recipe 23 makes an unknown production 99\n",
                            }));

  // Ids 1 and 6 remain. Of two entries with the same id or the same index the earlier one stays,
  // so id 1 keeps index 1 and id 5 is dropped.
  ASSERT_EQ(sbm.resources.size(), 2u);
  // 32767 is the highest index taken, and the list is sized by it and not by the number of
  // records: two resources fill two slots of 32768, and the rest are empty.
  EXPECT_EQ(sbm.resources_by_index.size(), 32768u);
  EXPECT_EQ(sbm.resources_by_index[1]->id, 1u);
  EXPECT_EQ(sbm.resources_by_index[32767]->id, 6u);
  EXPECT_EQ(sbm.productions.size(), 1u);
  // Recipes 20, 21 and 23 remain. Recipe 22 lists seven costs for six slots, and the second recipe
  // 20 is a duplicate.
  EXPECT_EQ(sbm.recipes.size(), 3u);
  // Battle packs have a tighter limit than resources: index 127 is taken and 128 refused.
  EXPECT_EQ(sbm.battle_packs_by_index.size(), 128u);
  EXPECT_TRUE(sbm.potentials.empty());
  EXPECT_TRUE(sbm.buildings.empty());

  // Links to ids that name nothing stay empty; the first recipe of a production is the one found by index.
  const auto& production = *sbm.productions.at(10);
  // Customize 99 and related id 98 do not exist, and neither gives a warning. Among the unknown
  // ids in this input only the production of a recipe is reported.
  EXPECT_EQ(production.customize_ref, nullptr);
  EXPECT_EQ(production.weapon, nullptr);
  EXPECT_EQ(sbm.recipes.at(21)->potential, nullptr);
  // A recipe whose production names nothing is kept, with a warning, and no index finds it.
  EXPECT_EQ(sbm.recipes.at(23)->production_ref, nullptr);
  EXPECT_EQ(sbm.find_recipe_by_production_index(1), sbm.recipes.at(20));
  for (const auto& slot : sbm.customizes.at(50)->option_slots)
  {
    EXPECT_EQ(slot, nullptr);
  }

  // A group given inline is kept in its slot and its options are linked like those of the group table.
  const auto& inline_group = sbm.customizes.at(52)->option_slots[1];
  ASSERT_NE(inline_group, nullptr);
  EXPECT_EQ(inline_group->options[0].option, nullptr); // option 60 failed to read
  EXPECT_EQ(inline_group->options[1].option, sbm.customize_options.at(61));
}

// The four productions cover a life of zero, a life of 65536, a usable life and a stackable item
// without any life. The first two lose their supply values but stay in the table.
TEST(item_catalogue, gear_without_a_life_supplies_no_deployment)
{
  // Gear supplies a deployment per unit of its life; stackable items supply per unit and need none.
  const auto sbm_table = from_json<kwt_sbm_parameters>(R"({
    "production": [{"id": 10, "index": 1, "life": 0, "sup_combat": 5, "sup_survival": 6},
                   {"id": 11, "index": 2, "life": 65536, "sup_survival": 6},
                   {"id": 12, "index": 3, "life": 100, "sup_survival": 6},
                   {"id": 13, "index": 4, "countable": true, "sup_survival": 6}]
  })");
  const auto& sbm = *sbm_table;
  // 65536 counts as no life just as 0 does; its low 16 bits are all zero. Production 13 has no
  // life either but is countable, so it is not reported.
  EXPECT_EQ(sbm.warnings(), (lines{
                                "[KwtSbmParameters] production 10 has supply values but no life; they are ignored\n",
                                "[KwtSbmParameters] production 11 has supply values but no life; they are ignored\n",
                            }));
  // The JSON gives 5 and 6, so a sum of 0 shows that both supply values were cleared.
  EXPECT_EQ(sbm.productions.at(10)->sup_combat + sbm.productions.at(10)->sup_survival, 0u);
  EXPECT_EQ(sbm.productions.at(11)->sup_survival, 0u);
  EXPECT_EQ(sbm.productions.at(12)->sup_survival, 6u);
  EXPECT_EQ(sbm.productions.at(13)->sup_survival, 6u);
}

// Spot checks on the built-in crew data, from plain records to the lists whose order matters.
TEST(crew_generator_table, built_in_copy)
{
  scoped_work_dir dir;
  use_key(test_key);
  load_all();
  const auto& crew = get<kwt_crew_generator_table>();

  ASSERT_EQ(crew.types.size(), 2u);
  const auto& farmer = *crew.types.at(3300001);
  EXPECT_EQ(farmer.id_str, "FARMER_A");
  EXPECT_EQ(farmer.face, -1);
  EXPECT_EQ(farmer.farm.low, 0x0b6cef41u);
  // The same code appears below as the level of skills[0], where it stands beside a plain number,
  // 234.
  EXPECT_EQ(farmer.farm.high, 0x3efb41dcu);
  EXPECT_EQ(farmer.life.low, 0xb9fc4076u);
  EXPECT_EQ(farmer.job_table, 7800001u);
  EXPECT_EQ(farmer.skill_table, 7700001u);

  ASSERT_EQ(crew.unique_types.size(), 1u);
  // A unique crew member stores one plain number for a stat, where a crew type stores a low and a
  // high code.
  EXPECT_EQ(crew.unique_types.at(3400001)->life, 800);
  EXPECT_EQ(crew.unique_types.at(3400001)->id_str, "uniq_pilot");

  // Sixteen stats with six grades each, in file order.
  ASSERT_EQ(crew.skills.size(), 96u);
  EXPECT_EQ(crew.skills[0].id, 0xe9d7fb0cu);
  EXPECT_EQ(crew.skills[0].level, 0x3efb41dcu);
  EXPECT_EQ(crew.skills[0].low, 234u);

  // Given in file order and compared place by place, because a sickness is also known by its
  // position. Sorting the table or inserting an entry in the middle would shift the ones after it.
  const std::uint32_t sick_ids[] = {0xb1ab0461, 0x93fe7441, 0x8aeb4ce1, 0xf8ae469a, 0x33b5c9f8,
                                    0x66d944d8, 0x9a971323, 0x439c17e1, 0x3cf2cea3};
  ASSERT_EQ(crew.sicknesses.size(), std::size(sick_ids));
  for (std::size_t i = 0; i < std::size(sick_ids); ++i)
  {
    EXPECT_EQ(crew.sicknesses[i]->id, sick_ids[i]);
  }

  ASSERT_EQ(crew.skill_sets.at(7700001)->list.size(), 2u);
  EXPECT_EQ(crew.job_sets.at(7800001)->list[2].value, 5u);
  EXPECT_EQ(crew.job_sets.at(7800001)->list[2].weight, 20u);

  ASSERT_EQ(crew.quest_entries().size(), 2u);
  EXPECT_EQ(crew.quest_entries()[0]->id_str, "q10010_clear");
  // A quest slot may name a unique crew member: 3400001 is a key of unique_types, not of types.
  EXPECT_EQ(crew.quest_entries()[0]->slots[1].crew_type, 3400001u);
}

// Loading only collects the quests. Filing them needs a second step, link_quests, which asks a
// callback about each quest name, so this test can run without any quest data.
TEST(crew_generator_table, quests_are_filed_under_the_quest_that_they_name)
{
  const auto table = from_json<kwt_crew_generator_table>(R"({"quest_table": [
      {"id_str": "q_a", "id": 1}, {"id_str": "q_unknown", "id": 2}, {"id_str": "q_b", "id": 3}, {"id": 4}]})");
  auto& crew = *table;
  EXPECT_TRUE(crew.quests.empty());

  // Answers with two numbers: the key under which the crew quest is filed and the position of its
  // flag. For an unknown name it returns nullopt.
  const auto finder = [](const std::string_view name) -> std::optional<kwt_crew_generator_table::quest_ref> {
    if (name == "q_a")
    {
      return kwt_crew_generator_table::quest_ref{500, 1};
    }
    if (name == "q_b")
    {
      return kwt_crew_generator_table::quest_ref{600, 4};
    }
    return std::nullopt;
  };
  // The second argument is the number of flags, and the positions given by the finder, 1 and 4,
  // lie below it. The quest q_a goes to key 500 and sets flag 1; q_b goes to key 600 and sets flag
  // 4.
  crew.link_quests(finder, 6);

  ASSERT_EQ(crew.quests.size(), 2u);
  // The id inside the record is still the one from the JSON and differs from the key it is filed
  // under.
  EXPECT_EQ(crew.quests.at(500)->id, 1u);
  EXPECT_EQ(crew.quests.at(600)->id, 3u);
  EXPECT_EQ(crew.quest_flags, (std::vector<bool>{false, true, false, false, true, false}));
  // The quest with an unknown name and the one with no name are left out silently, unlike entries
  // that fail to read.
  EXPECT_TRUE(crew.warnings().empty());
}

// Each failure comes from a value outside its member's type: a fraction for a face, a negative
// unsigned number, text for a number.
TEST(crew_generator_table, bad_entries_are_dropped_with_a_warning)
{
  const auto table = from_json<kwt_crew_generator_table>(R"({
    "type_table": [{"id": 1}, {"id": 2, "face": 1.5}, {"id": 1}],
    "unique_table": [{"id": 5, "face": -1}, {"id": 6, "LIFE": 65535}],
    "quest_table": [{"id_str": "q", "ratio": 20.5}],
    "skill_table": [{"id": 1, "low": "1"}, {"id": 2}],
    "sick_table": [{"id": 11}, {"id": "12"}, {"id": 13}],
    "job_set_table": [{"id": 7, "list": [{"job": -1}]}],
    "lottery_table": "not read"
  })");
  const auto& crew = *table;

  // The unknown key lottery_table holds text where the other tables hold arrays, and it still
  // gives no warning because it is never looked at.
  EXPECT_EQ(crew.warnings(), (lines{
                                 "invalid crew type at index 1\n",
                                 "[KwtCrewGeneratorTable] duplicate crew type id 1 at index 2\n",
                                 "invalid unique crew type at index 0\n",
                                 "invalid crew quest at index 0\n",
                                 "invalid crew skill at index 0\n",
                                 "invalid crew sickness at index 1\n",
                                 "invalid job set at index 0\n",
                             }));
  EXPECT_EQ(crew.types.size(), 1u);
  ASSERT_EQ(crew.unique_types.size(), 1u);
  EXPECT_EQ(crew.unique_types.at(6)->life, 65535);
  EXPECT_TRUE(crew.quest_entries().empty());
  // A skill that fails is removed and the later ones move up, so skill 2 now stands at position 0.
  // Sicknesses behave differently, as shown below.
  ASSERT_EQ(crew.skills.size(), 1u);
  EXPECT_EQ(crew.skills[0].id, 2u);
  // A sickness that fails keeps its place, so the positions of the others hold.
  ASSERT_EQ(crew.sicknesses.size(), 3u);
  EXPECT_EQ(crew.sicknesses[0]->id, 11u);
  // The place of the failed entry holds a blank record with id 0, not a null pointer, so code that
  // walks the list can dereference each entry.
  EXPECT_EQ(crew.sicknesses[1]->id, 0u);
  EXPECT_EQ(crew.sicknesses[2]->id, 13u);
  EXPECT_TRUE(crew.job_sets.empty());
}

TEST(base_defense_settings, built_in_copy)
{
  scoped_work_dir dir;
  use_key(test_key);
  load_all();
  const auto& defense = get<kwt_base_defense_settings>();

  ASSERT_EQ(defense.missions.size(), 3u);
  const auto& mission = *defense.missions.at(50500);
  EXPECT_EQ(mission.missionId, 50500);
  EXPECT_EQ(mission.waveCountMax, 2);
  EXPECT_EQ(mission.waveTime, (std::vector<float>{360.0f, 360.0f}));
  // Two waves have two times but only one interval, the one between them. The mission with a
  // single wave further down therefore has an empty list.
  EXPECT_EQ(mission.interval, (std::vector<std::uint32_t>{22}));
  EXPECT_EQ(mission.rankRewardThreashold, (std::array<std::uint32_t, 5>{35680, 28520, 21360, 14200, 7040}));
  // Six ranks stand against five thresholds: the limits fall from 35680 to 7040 and divide the
  // scores into six bands.
  const char* ranks[] = {"S", "A", "B", "C", "D", "E"};
  for (std::size_t i = 0; i < 6; ++i)
  {
    EXPECT_EQ(mission.rank_reward_info[i].rank, ranks[i]);
  }
  EXPECT_EQ(mission.rank_reward_info[0].line_info[0].rarity, 5);
  EXPECT_EQ(mission.rank_reward_info[0].line_info[0].icon_type, 0x901fa9e7u);
  EXPECT_EQ(mission.rank_reward_info[0].line_info[7].icon_type, 0x1fefb72cu);

  const auto& single = *defense.missions.at(50510);
  EXPECT_EQ(single.waveCountMax, 1);
  EXPECT_TRUE(single.interval.empty());
}

// Rank rewards are read in a pass of their own after the mission's members, and the two react
// differently to bad input.
TEST(base_defense_settings, rank_rewards_and_bad_entries)
{
  const auto rank = [](const char* name) { return std::string(R"({"rank": ")") + name + R"("})"; };
  // Builds six valid entries followed by one whose rank is a number. Each valid entry brings its
  // own trailing comma, which is legal only because the seventh entry closes the list.
  std::string seven = "[";
  for (const auto* name : {"S", "A", "B", "C", "D", "E"})
  {
    seven += rank(name) + ",";
  }
  seven += R"({"rank": 7}])";

  const auto table = from_json<kwt_base_defense_settings>(R"({"missionSettings": [
      {"missionId": 1, "uiRewardInfo": {"rank_reward_info": )" + seven + R"(}},
      {"missionId": 2, "uiRewardInfo": {"rank_reward_info": [{"rank": "S"}, {"rank": 5}, {"rank": "B"}]}},
      {"missionId": 3, "uiRewardInfo": {"rank_reward_info": null}},
      {"missionId": 4, "waveCountMax": 65536},
      {"missionId": 1},
      {"missionId": 5, "uiRewardInfo": []},
      7
    ]})");
  const auto& defense = *table;

  // Only the first six entries are read, so the seventh bad one goes unseen. The pass stops at the first bad
  // entry and keeps the mission; a mission whose own members fail is dropped.
  EXPECT_EQ(defense.warnings(), (lines{
                                    "[KwtBaseDefenseSettings] invalid rank reward info 1 of mission settings at index 1\n",
                                    "[KwtBaseDefenseSettings] invalid mission settings at index 3\n",
                                    "[KwtBaseDefenseSettings] duplicate mission id 1 at index 4\n",
                                    "[KwtBaseDefenseSettings] invalid mission settings at index 6\n",
                                }));
  // Missions 1, 2, 3 and 5 remain. Reward info that is null or an array, as in missions 3 and 5,
  // counts as absent and gives no warning.
  ASSERT_EQ(defense.missions.size(), 4u);
  EXPECT_EQ(defense.missions.at(1)->rank_reward_info[5].rank, "E");
  EXPECT_EQ(defense.missions.at(2)->rank_reward_info[0].rank, "S");
  // Entry 1 was bad and ended the pass, so the valid "B" after it was never read and its rank is
  // still empty.
  EXPECT_EQ(defense.missions.at(2)->rank_reward_info[2].rank, "");
  EXPECT_EQ(defense.missions.at(3)->rank_reward_info[0].rank, "");
  EXPECT_TRUE(defense.missions.contains(5));
}

// Reads the built-in table first and then a small table with bad entries, which is built
// separately and leaves the shared one alone.
TEST(coop_mission_info, built_in_copy_and_bad_entries)
{
  scoped_work_dir dir;
  use_key(test_key);
  load_all();
  const auto& coop = get<kwt_ui_coop_mission_info>();

  ASSERT_EQ(coop.missions.size(), 2u);
  const auto& first = *coop.missions.at(20010);
  EXPECT_EQ(first.enemyLevel, 5u);
  // The coop lists take their length from the data: five thresholds with six ranks here, six with
  // seven in the second mission. Code must ask for the size, as the fixed arrays of the base
  // defense settings do not apply.
  EXPECT_EQ(first.rankThreashold.size(), 5u);
  EXPECT_EQ(first.waveCountMax, 0);
  ASSERT_EQ(first.uiRewardInfo.iris_info.size(), 6u);
  EXPECT_EQ(first.uiRewardInfo.iris_info[0].rank, "S");
  EXPECT_EQ(first.uiRewardInfo.iris_info[0].line_info.size(), 8u);
  ASSERT_EQ(first.uiRewardInfo.personal_info.size(), 4u);
  // A personal rank is a number, while the rank in iris_info is text such as "S".
  EXPECT_EQ(first.uiRewardInfo.personal_info[3].rank, 4);
  const auto& second = *coop.missions.at(20020);
  EXPECT_EQ(second.rankThreashold.size(), 6u);
  ASSERT_EQ(second.uiRewardInfo.iris_info.size(), 7u);
  EXPECT_EQ(second.uiRewardInfo.iris_info[0].rank, "S+");

  const auto bad_table = from_json<kwt_ui_coop_mission_info>(R"({"coopMissionInfo": [
      {"missionId": 1}, {"missionId": 2, "rankThreashold": [1, -1]}, {"missionId": 1}, "x"]})");
  const auto& bad = *bad_table;
  EXPECT_EQ(bad.warnings(), (lines{
                                "[KwtUiCoopMissionInfo] invalid coop mission info at index 1\n",
                                "[KwtUiCoopMissionInfo] duplicate mission id 1 at index 2\n",
                                "[KwtUiCoopMissionInfo] invalid coop mission info at index 3\n",
                            }));
  // Only the first mission 1 is left: mission 2 fails on the negative threshold, the second
  // mission 1 is a duplicate, and the text is no object.
  EXPECT_EQ(bad.missions.size(), 1u);
}
