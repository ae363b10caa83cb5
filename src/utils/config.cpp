#include "utils/config.hpp"

namespace config
{
  namespace
  {
    settings& record()
    {
      static settings instance;
      return instance;
    }
  }

  const settings& get()
  {
    return record();
  }

  void set(const settings& value)
  {
    record() = value;
  }
}
