#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/component_loader.hpp"

namespace
{
  struct recorder
  {
    std::vector<std::string> calls;
  };

  class test_component final : public component_interface
  {
  public:
    test_component(recorder& r, std::string name, const bool fails) : r_(r), name_(std::move(name)), fails_(fails)
    {
    }

    void pre_start() override
    {
      act("pre_start");
    }
    void post_start() override
    {
      act("post_start");
    }
    void pre_destroy() override
    {
      act("pre_destroy");
    }

  private:
    void act(const std::string& phase)
    {
      r_.calls.push_back(name_ + "." + phase);
      if (fails_)
      {
        throw std::runtime_error("broken " + phase);
      }
    }

    recorder& r_;
    std::string name_;
    bool fails_;
  };

  class counted final : public component_interface
  {
  public:
    explicit counted(bool& destroyed) : destroyed_(destroyed)
    {
    }
    ~counted() override
    {
      destroyed_ = true;
    }

  private:
    bool& destroyed_;
  };
}

TEST(component_loader, the_runtime_components_are_registered)
{
  for (const char* name : {"console::component", "command::component", "scheduler::component", "motd::component",
                           "stats::component", "player_names::component"})
  {
    EXPECT_TRUE(component_loader::is_registered(name)) << name;
  }
  EXPECT_FALSE(component_loader::is_registered("nothing::component"));
}

TEST(component_loader, a_failing_component_is_logged_by_name_and_the_others_still_run)
{
  struct phase
  {
    const char* name;
    void (component_interface::*operation)();
  };
  const phase phases[] = {
    {"pre_start", &component_interface::pre_start},
    {"post_start", &component_interface::post_start},
    {"pre_destroy", &component_interface::pre_destroy},
  };
  for (const auto& p : phases)
  {
    recorder r;
    component_loader::registry components;
    components.emplace("a::component", std::make_unique<test_component>(r, "a", false));
    components.emplace("broken::component", std::make_unique<test_component>(r, "broken", true));
    components.emplace("c::component", std::make_unique<test_component>(r, "c", false));

    testing::internal::CaptureStdout();
    component_loader::run_phase(components, p.name, p.operation);
    const auto out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(out, std::string("[-] ") + p.name + "() failed on \"broken::component\": broken " + p.name + "\n");
    std::sort(r.calls.begin(), r.calls.end());
    EXPECT_EQ(r.calls, (std::vector<std::string>{std::string("a.") + p.name, std::string("broken.") + p.name,
                                                 std::string("c.") + p.name}));
  }
}

TEST(component_loader, the_first_registration_of_a_name_wins)
{
  bool destroyed = false;
  EXPECT_FALSE(component_loader::register_component("console::component", std::make_unique<counted>(destroyed)));
  EXPECT_TRUE(destroyed);
}
