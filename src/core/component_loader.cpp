#include "core/component_loader.hpp"

#include <functional>

#include "components/console.hpp"

namespace
{
  bool pre_start_done = false;
  bool post_start_done = false;
  bool pre_destroy_done = false;
}

component_loader::registry& component_loader::get_components()
{
  // The deleter runs at process exit: it gives every component its pre_destroy (a no-op when shutdown
  // already ran it) before the components are destroyed.
  using owner = std::unique_ptr<registry, std::function<void(registry*)>>;
  static owner components(new registry(), [](registry* r) {
    pre_destroy();
    delete r;
  });
  return *components;
}

bool component_loader::register_component(const std::string& name, std::unique_ptr<component_interface> component)
{
  return get_components().emplace(name, std::move(component)).second;
}

bool component_loader::is_registered(const std::string& name)
{
  return get_components().contains(name);
}

void component_loader::run_phase(const registry& components, const char* phase,
                                 void (component_interface::*operation)())
{
  for (const auto& [name, component] : components)
  {
    try
    {
      ((*component).*operation)();
    }
    catch (const std::exception& e)
    {
      console::print(1, "%s() failed on \"%s\": %s\n", phase, name.c_str(), e.what());
    }
  }
}

void component_loader::pre_start()
{
  if (std::exchange(pre_start_done, true))
  {
    return;
  }
  run_phase(get_components(), "pre_start", &component_interface::pre_start);
}

void component_loader::post_start()
{
  if (std::exchange(post_start_done, true))
  {
    return;
  }
  run_phase(get_components(), "post_start", &component_interface::post_start);
}

void component_loader::pre_destroy()
{
  if (std::exchange(pre_destroy_done, true))
  {
    return;
  }
  run_phase(get_components(), "pre_destroy", &component_interface::pre_destroy);
}
