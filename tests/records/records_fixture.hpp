/*
 * Shared helpers for the record tests: base64 fields of a given size, a scoped binding of the item
 * catalogue, and raw byte views and fills of a record, with which tests check offsets and
 * untouched members.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "game/parameters/kwt_sbm_parameters.hpp"
#include "utils/cryptography.hpp"
#include "utils/resources.hpp"

namespace records_test
{
  using json = nlohmann::json;

  // A base64 field of this many bytes, each of them `fill`.
  inline std::string b64(const std::size_t size, const std::uint8_t fill)
  {
    return utils::cryptography::base64::encode(std::string(size, static_cast<char>(fill)));
  }

  // Binds an item catalogue process-wide while it lives: the built-in KwtSbmParameters, or the given text.
  struct scoped_catalogue
  {
    std::shared_ptr<game::parameters::kwt_sbm_parameters> table =
      std::make_shared<game::parameters::kwt_sbm_parameters>();
    std::shared_ptr<game::parameters::kwt_sbm_parameters> previous;

    explicit scoped_catalogue(const json& data = utils::resources::load_json_resource(423))
    {
      // Loading comes before binding, so if it throws, the earlier catalogue is still in place.
      table->load_json(data);
      previous = game::parameters::detail::instance<game::parameters::kwt_sbm_parameters>;
      game::parameters::detail::instance<game::parameters::kwt_sbm_parameters> = table;
    }

    ~scoped_catalogue()
    {
      // Puts back what was bound at construction, so nested scopes have to end in reverse order.
      game::parameters::detail::instance<game::parameters::kwt_sbm_parameters> = previous;
    }
  };

  template <typename Record>
  std::vector<std::uint8_t> bytes_of(const Record& record)
  {
    std::vector<std::uint8_t> bytes(sizeof(Record));
    // A plain byte copy, so Record must be trivially copyable. Padding bytes are included in what
    // tests compare.
    std::memcpy(bytes.data(), &record, sizeof(Record));
    return bytes;
  }

  template <typename Record>
  Record filled(const std::uint8_t value)
  {
    Record record;
    // Overwrites everything, including values set by default member initialisers.
    std::memset(static_cast<void*>(&record), value, sizeof(Record));
    return record;
  }
}
