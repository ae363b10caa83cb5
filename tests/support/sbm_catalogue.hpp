#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "game/parameters/kwt_sbm_parameters.hpp"

namespace test
{
  // Binds an item catalogue read from JSON text process-wide, as start-up does; the text must read cleanly.
  inline void bind_sbm_catalogue(const char* json_text)
  {
    auto catalogue = std::make_shared<game::parameters::kwt_sbm_parameters>();
    catalogue->load_json(nlohmann::json::parse(json_text));
    ASSERT_TRUE(catalogue->warnings().empty());
    game::parameters::detail::instance<game::parameters::kwt_sbm_parameters> = std::move(catalogue);
  }

  inline void unbind_sbm_catalogue()
  {
    game::parameters::detail::instance<game::parameters::kwt_sbm_parameters>.reset();
  }
}
