#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "components/command.hpp"
#include "support/capture.hpp"

namespace
{
  using test::captured;

  // Every line a test command saw, as its words.
  std::vector<command::params>& seen()
  {
    static std::vector<command::params> s;
    return s;
  }

  void register_test_commands()
  {
    static const bool done = [] {
      command::add("test_record", [](const command::params& p) { seen().push_back(p); });
      command::add("test_throw", [](const command::params&) { throw std::runtime_error("it broke"); });
      command::add("test_empty", command::handler());
      return true;
    }();
    (void)done;
    seen().clear();
  }
}

TEST(command, unknown_names_are_reported_lower_cased)
{
  register_test_commands();
  struct entry
  {
    const char* line;
    const char* output;
  };
  const entry cases[] = {
    {"Foo bar", "[!] Command \"foo\" not found\n"},
    {" test_record", "[!] Command \"\" not found\n"}, // a leading blank looks up the empty name
    {"", ""},                                        // no words, no output
  };
  for (const auto& c : cases)
  {
    EXPECT_EQ(captured([&] { command::execute(c.line); }), c.output) << c.line;
  }
  EXPECT_TRUE(seen().empty());
}

TEST(command, a_handler_gets_the_words_as_typed_and_join_gives_back_the_arguments)
{
  register_test_commands();
  struct entry
  {
    const char* line;
    std::vector<std::string> words;
    const char* joined;
  };
  const entry cases[] = {
    {"TEST_Record", {"TEST_Record"}, ""},
    {"test_record Hello  World", {"test_record", "Hello", "", "World"}, "Hello  World"},
    {"test_record a b ", {"test_record", "a", "b"}, "a b"},
  };
  for (const auto& c : cases)
  {
    seen().clear();
    EXPECT_EQ(captured([&] { command::execute(c.line); }), "") << c.line;
    ASSERT_EQ(seen().size(), 1u) << c.line;
    EXPECT_EQ(std::vector<std::string>(seen()[0]), c.words) << c.line;
    EXPECT_EQ(seen()[0].join(), c.joined) << c.line;
  }
}

TEST(command, a_throwing_handler_is_reported_and_the_next_queued_line_still_runs)
{
  register_test_commands();
  command::enqueue("test_throw");
  command::enqueue("test_empty");
  command::enqueue("test_record after");
  const auto out = captured([] { command::execute_queued(); });
  EXPECT_EQ(out, "[-] Error executing command: it broke\n"
                 "[-] Error executing command: bad_function_call\n");
  ASSERT_EQ(seen().size(), 1u);
  EXPECT_EQ(seen()[0].join(), "after");

  // The queue is empty after a pass.
  EXPECT_EQ(captured([] { command::execute_queued(); }), "");
  EXPECT_EQ(seen().size(), 1u);
}

TEST(command, the_first_registration_of_a_name_wins)
{
  register_test_commands();
  int first = 0;
  int second = 0;
  const auto out = captured([&] {
    command::add("test_twice", [&] { ++first; });
    command::add("test_twice", [&] { ++second; });
  });
  EXPECT_EQ(out, "[*] Registering console command \"test_twice\"\n"
                 "[*] Registering console command \"test_twice\"\n");
  command::execute("test_twice");
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
}

TEST(command, quit_in_any_case_sets_the_flag_and_its_batch_runs_to_the_end)
{
  register_test_commands();
  EXPECT_EQ(captured([] { command::component().post_start(); }),
            "[*] Registering console command \"give_resource\"\n"
            "[*] Registering console command \"quit\"\n"
            "[*] Registering console command \"query\"\n"
            "[*] Registering console command \"reload_lists\"\n"
            "[*] Registering console command \"delete_user\"\n"
            "[*] Registering console command \"download_parameters\"\n");
  command::enqueue("QuIt");
  command::enqueue("test_record still runs");
  command::execute_queued();
  EXPECT_TRUE(command::quit_flag);
  ASSERT_EQ(seen().size(), 1u);
  EXPECT_EQ(seen()[0].join(), "still runs");
  command::quit_flag = false; // other tests of this binary may run in the same process
}

TEST(command, a_line_queued_by_another_thread_wakes_the_main_loop_at_once)
{
  register_test_commands();
  // Already queued: no wait.
  command::enqueue("test_record first");
  EXPECT_TRUE(command::wait_for_lines(std::chrono::hours(1)));
  command::execute_queued();
  // Queued while it waits: the wait ends with it, long before the hour.
  std::thread writer([] { command::enqueue("test_record second"); });
  EXPECT_TRUE(command::wait_for_lines(std::chrono::hours(1)));
  writer.join();
  command::execute_queued();
  ASSERT_EQ(seen().size(), 2u);
  EXPECT_EQ(seen()[1].join(), "second");
  // Nothing queued: the timeout ends it.
  EXPECT_FALSE(command::wait_for_lines(std::chrono::milliseconds(0)));
}
