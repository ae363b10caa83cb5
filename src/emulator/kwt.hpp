#pragma once

#include <memory>

#include "database/tables/users.hpp"
#include "emulator/game_endpoint.hpp"

// The game endpoints of the platform "kwtstm".
namespace emulator::kwt
{
  // "kwtstm/gate": the information commands; sessions are not resolved here.
  class gate_handler final : public envelope_endpoint<database::users::user>
  {
  public:
    explicit gate_handler(std::shared_ptr<const envelope::key> common);
    // The information commands read settings and the clock only.
    bool uses_database() const override
    {
      return false;
    }
  };

  // "kwtstm/main": every other command; a request's session is looked up (expired sessions are refused). On
  // SQLite the session user's load and the command run in one transaction; the reply is sent only after its
  // writes are committed.
  class main_handler final : public envelope_endpoint<database::users::user>
  {
  public:
    explicit main_handler(std::shared_ptr<const envelope::key> common);

  protected:
    bool run_in_database(const command& handler, const std::function<bool()>& body) const override;
  };
}
