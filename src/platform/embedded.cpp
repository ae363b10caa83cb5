#include "platform/embedded.hpp"

namespace platform::embedded
{
  const entry* find(const std::string_view path)
  {
    for (std::size_t i = 0; i < entry_count; ++i)
    {
      if (entries[i].path == path)
      {
        return &entries[i];
      }
    }
    return nullptr;
  }
}
