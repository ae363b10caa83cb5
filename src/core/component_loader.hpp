#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include "core/component_interface.hpp"

// The process's components, in one registry filled while static objects are initialised; the phases run on the
// main thread. Nothing here takes a lock.
class component_loader
{
public:
  using registry = std::unordered_map<std::string, std::unique_ptr<component_interface>>;

  // Registers one instance of T under `name` while static objects are initialised.
  template <typename T>
  class installer final
  {
  public:
    explicit installer(const char* name)
    {
      register_component(name, std::make_unique<T>());
    }
  };

  // Adds a component; when the name is taken, the new instance is destroyed and the first one stays.
  // Returns whether it was added.
  static bool register_component(const std::string& name, std::unique_ptr<component_interface> component);

  // The three phases; each runs once per process, later calls return at once.
  static void pre_start();
  static void post_start();
  static void pre_destroy();

  static bool is_registered(const std::string& name);

  // One phase over the given components: a component whose operation throws is logged by name
  // ("<phase>() failed on \"<name>\": <what>") and the others still run.
  static void run_phase(const registry& components, const char* phase, void (component_interface::*operation)());

private:
  static registry& get_components();
};

// Registers the class `name` (a qualified name such as console::component) under its own text.
#define REGISTER_COMPONENT(name) \
  namespace                      \
  {                              \
    const component_loader::installer<name> component_installer(#name); \
  }
