#include <gtest/gtest.h>

#include "utils/flags.hpp"

namespace
{
  void parse(std::vector<std::string> words)
  {
    std::vector<char*> argv;
    for (auto& w : words)
    {
      argv.push_back(w.data());
    }
    utils::flags::parse(static_cast<int>(argv.size()), argv.data());
  }

  struct lookup
  {
    const char* name;
    std::optional<std::string> value;
  };

  struct flags_case
  {
    const char* title;
    std::vector<std::string> words;
    std::vector<lookup> lookups;
    std::size_t stored;
  };
}

TEST(flags, command_lines)
{
  const std::vector<flags_case> cases = {
      {"flag with a value", {"server", "-config", "a.json"}, {{"config", "a.json"}, {"CONFIG", "a.json"}}, 1},
      {"flag written in upper case", {"server", "-CONFIG", "a.json"}, {{"config", "a.json"}, {"Config", "a.json"}}, 1},
      {"flag as the last word", {"server", "-config"}, {{"config", std::nullopt}}, 1},
      {"only the first following word is the value", {"server", "-config", "a", "b"}, {{"config", "a"}}, 1},
      {"a repeated flag takes the later value", {"server", "-config", "a", "-config", "b"}, {{"config", "b"}}, 1},
      {"a repeated flag without a value loses the earlier one", {"server", "-config", "a", "-config"},
       {{"config", std::nullopt}}, 1},
      {"a value cannot begin with a dash", {"server", "-config", "-working_dir", "dir"},
       {{"config", std::nullopt}, {"working_dir", "dir"}}, 2},
      {"two dashes keep one on the name", {"server", "--config", "a"}, {{"config", std::nullopt}, {"-config", "a"}}, 1},
      {"the program path is a word like any other", {"-server", "x"}, {{"server", "x"}}, 1},
      {"words without a pending flag are ignored", {"server", "a", "b"}, {{"server", std::nullopt}, {"a", std::nullopt}}, 0},
      {"a lone dash is a flag with an empty name", {"server", "-", "v"}, {{"", "v"}}, 1},
      {"values are kept as written", {"server", "-working_dir", "Some Dir/x"}, {{"WORKING_DIR", "Some Dir/x"}}, 1},
      {"absent flag", {"server", "-config", "a"}, {{"conf", std::nullopt}, {"configx", std::nullopt}}, 1},
  };

  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.title);
    parse(c.words);
    EXPECT_EQ(utils::flags::get_flags().size(), c.stored);
    for (const auto& l : c.lookups)
    {
      EXPECT_EQ(utils::flags::get_flag(l.name), l.value) << l.name;
    }
  }
}

TEST(flags, names_differing_in_case_are_two_entries)
{
  parse({"server", "-config", "a", "-CONFIG", "b"});
  ASSERT_EQ(utils::flags::get_flags().size(), 2u);
  const auto value = utils::flags::get_flag("config");
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, utils::flags::get_flags().begin()->second.value()) << "the first entry of the map wins";
}

TEST(flags, a_second_parse_forgets_the_first)
{
  parse({"server", "-config", "a"});
  parse({"server", "-working_dir", "w"});
  EXPECT_EQ(utils::flags::get_flag("config"), std::nullopt);
  EXPECT_EQ(utils::flags::get_flag("working_dir"), "w");

  utils::flags::parse(0, nullptr);
  EXPECT_TRUE(utils::flags::get_flags().empty());
}
