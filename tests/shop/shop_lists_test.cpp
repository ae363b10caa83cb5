/*
 * Checks how the shop's product and item lists are read from JSON: which entries are skipped with
 * a message, how numbers are converted, and what happens with duplicates or a wrong top level. The
 * tests write their own files into a scoped working directory and compare the captured output with
 * the loaded lists. The last test writes none and so checks the built-in lists, along with the
 * process-wide copies that other code looks products up in.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "database/tables/shop_purchases.hpp"
#include "game/parameters/kwt_sbm_parameters.hpp"
#include "support/capture.hpp"
#include "support/scoped_work_dir.hpp"
#include "utils/resources.hpp"

namespace
{
  namespace shop = database::shop_purchases;

  // Creates the parent directories first, since a new working directory has no resources/data. The
  // stream is a temporary, so the file is closed before the function returns. Binary mode keeps
  // the text byte for byte.
  void write(const std::string& path, const std::string& text)
  {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

  std::vector<std::uint32_t> ids_of(const std::vector<shop::product_t>& products)
  {
    std::vector<std::uint32_t> ids;
    for (const auto& p : products)
    {
      ids.push_back(p.product_id);
    }
    return ids;
  }

  // The paths are relative, so they lead into whichever scoped_work_dir is alive; create that
  // before calling write.
  constexpr const char* product_file = "resources/data/shop_product_list.json";
  constexpr const char* item_file = "resources/data/shop_item_list.json";
}

TEST(shop_lists, bad_products_are_reported_by_index_and_skipped_and_the_first_of_an_id_wins)
{
  scoped_work_dir dir;
  write(product_file, R"([
    {"product_id": 10010, "price": 70, "limit_count": 1, "lang_id": 18446744073709551615,
     "item": {"category": 7, "code": 5, "num": 1, "param1": 24}},
    5,
    "product",
    {"product_id": 2, "price": -1},
    {"product_id": 3, "price": 1.5},
    {"product_id": 4, "price": 4294967296},
    {"product_id": 5, "item": {"num": -1}},
    {"product_id": 6, "lang_id": 1.8446744073709552e19},
    {"comment": "skipped", "product_id": 7, "price": 1e2},
    {"product_id": 10010, "price": 1}
  ])");

  // Indices count from 0 and include bad entries, so 1 to 7 are reported here. The borders are
  // tight: 4294967296 is one more than 32 bits hold, and 1.8446744073709552e19 is 2^64, one more
  // than the largest lang_id, which entry 0 uses. A price of 1e2 is whole and passes, while 1.5
  // does not.
  std::vector<shop::product_t> products;
  EXPECT_EQ(test::captured([&] { products = shop::load_product_list(); }),
            "[!] [shop purchases] invalid shop product at index 1\n"
            "[!] [shop purchases] invalid shop product at index 2\n"
            "[!] [shop purchases] invalid shop product at index 3\n"
            "[!] [shop purchases] invalid shop product at index 4\n"
            "[!] [shop purchases] invalid shop product at index 5\n"
            "[!] [shop purchases] invalid shop product at index 6\n"
            "[!] [shop purchases] invalid shop product at index 7\n");
  // The list itself keeps both entries with id 10010; duplicates are dropped when the map is
  // built.
  EXPECT_EQ(ids_of(products), (std::vector<std::uint32_t>{10010, 7, 10010}));
  EXPECT_EQ(products[0].price, 70u);
  EXPECT_EQ(products[0].limit_count, 1u);
  EXPECT_EQ(products[0].lang_id, 18446744073709551615u);
  EXPECT_EQ(products[0].item.category, 7u);
  EXPECT_EQ(products[0].item.param1, 24u);
  // Missing keys are 0; a whole number written as a real is that number.
  EXPECT_EQ(products[1].price, 100u);
  EXPECT_EQ(products[1].limit_count, 0u);
  EXPECT_EQ(products[1].lang_id, 0u);

  shop::product_map map;
  // Searches for the one message instead of comparing the whole output, as the bad entries of the
  // same file may be reported again.
  const auto out = test::captured([&] { map = shop::build_product_map(); });
  EXPECT_NE(out.find("[!] [shop purchases] duplicate shop product id 10010\n"), std::string::npos) << out;
  // Three products with two different ids leave 10010 and 7, and the price 70 shows that the later
  // entry with price 1 did not replace the first.
  EXPECT_EQ(map.size(), 2u);
  EXPECT_EQ(map.at(10010).price, 70u);
}

TEST(shop_lists, a_top_level_that_is_no_array_is_an_empty_list_or_fails)
{
  // Values with nothing in them to read, and even a bare 5 or true, count as an empty list. An
  // object or string with content throws, as does broken JSON such as "[1".
  for (const auto* empty : {"null", "5", "true", "[]", "{}", "\"\""})
  {
    SCOPED_TRACE(empty);
    scoped_work_dir dir;
    write(product_file, empty);
    write(item_file, empty);
    EXPECT_TRUE(shop::load_product_list().empty());
    EXPECT_TRUE(shop::load_item_list().empty());
  }
  for (const auto* bad : {R"({"product_id": 1})", "\"x\"", "[1"})
  {
    SCOPED_TRACE(bad);
    scoped_work_dir dir;
    write(product_file, bad);
    EXPECT_THROW(shop::load_product_list(), std::runtime_error);
    // The product file is made valid again so that the exception can come from the item file
    // alone.
    write(product_file, "[]");
    write(item_file, bad);
    EXPECT_THROW(shop::load_item_list(), std::runtime_error);
  }
}

TEST(shop_lists, the_item_list_names_products_by_id_in_file_order)
{
  scoped_work_dir dir;
  write(product_file, R"([{"product_id": 60626, "price": 200}, {"product_id": 4294967295, "price": 3},
                          {"product_id": 40032, "price": 1000}])");
  // Ids are read more loosely than product fields: 60626.9 is cut to 60626 and -1 becomes
  // 4294967295, which is why a product with that id exists above. A string, null or a number as
  // large as 1e30 is invalid and reported by index, while 99999 is a proper number without a
  // product and is reported by its id.
  write(item_file, R"([60626.9, "60626", 99999, 40032, 60626, 1e30, -1, null])");

  std::vector<shop::product_t> items;
  EXPECT_EQ(test::captured([&] { items = shop::load_item_list(); }),
            "[!] [shop purchases] invalid shop item at index 1\n"
            "[!] [shop purchases] unknown shop item type 99999\n"
            "[!] [shop purchases] invalid shop item at index 5\n"
            "[!] [shop purchases] invalid shop item at index 7\n");
  // -1 gives its low 32 bits.
  EXPECT_EQ(ids_of(items), (std::vector<std::uint32_t>{60626, 40032, 60626, 4294967295u}));

  shop::product_map map;
  const auto out = test::captured([&] { map = shop::build_item_map(); });
  EXPECT_NE(out.find("[!] [shop purchases] duplicate shop product id 60626\n"), std::string::npos) << out;
  // Four items, with 60626 listed twice, leave three keys.
  EXPECT_EQ(map.size(), 3u);
}

TEST(shop_lists, the_built_in_lists_are_whole_and_name_items_of_the_built_in_catalogue)
{
  // The directory stays empty, so no file can take the place of the built-in lists. Comparing the
  // output with an empty text also proves that no entry was skipped or unknown.
  scoped_work_dir dir;
  std::vector<shop::product_t> products;
  std::vector<shop::product_t> items;
  EXPECT_EQ(test::captured([&] {
              products = shop::load_product_list();
              items = shop::load_item_list();
            }),
            "");
  ASSERT_EQ(products.size(), 62u);
  EXPECT_TRUE(std::is_sorted(products.begin(), products.end(),
                             [](const auto& a, const auto& b) { return a.product_id < b.product_id; }));
  EXPECT_EQ(ids_of(items), (std::vector<std::uint32_t>{60626, 60101, 60106, 60001, 60002, 60003, 60109, 60110, 60107,
                                                       60108, 60111, 60113, 10090, 10091, 10092, 10093, 40032}));

  game::parameters::kwt_sbm_parameters catalogue;
  catalogue.load_json(utils::resources::load_json_resource(423));
  // Items refer to the catalogue by code, so a code missing there would sell something that does
  // not exist. Categories other than these two are not looked up.
  for (const auto& p : products)
  {
    SCOPED_TRACE(p.product_id);
    if (p.item.category == game::item_category_resource)
    {
      EXPECT_TRUE(catalogue.resources.contains(p.item.code));
    }
    if (p.item.category == game::item_category_production)
    {
      EXPECT_TRUE(catalogue.productions.contains(p.item.code));
    }
  }

  // The process-wide copies come from the same files.
  EXPECT_EQ(shop::get_product_list().size(), 62u);
  // 17 is also the length of the item list above, so no id in it is a duplicate.
  EXPECT_EQ(shop::get_item_map().size(), 17u);
  EXPECT_EQ(shop::find_product(20070)->price, 1000u);
  EXPECT_EQ(shop::find_product(20013)->item.param1, 4u);
  // An unknown id gives an empty optional, so callers must check it before reading the product.
  EXPECT_FALSE(shop::find_product(100000).has_value());
}
