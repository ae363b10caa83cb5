#pragma once

// Base of every start-up component. Each phase runs once per process over all registered components;
// a component overrides only the phases it needs.
class component_interface
{
public:
  virtual ~component_interface() = default;

  // Before anything else starts.
  virtual void pre_start()
  {
  }

  // After the server listens and its threads run.
  virtual void post_start()
  {
  }

  // Last step of shutdown.
  virtual void pre_destroy()
  {
  }
};
