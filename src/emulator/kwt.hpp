#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "database/tables/users.hpp"
#include "emulator/game_endpoint.hpp"

// The game endpoints of the platform "kwtstm" and their command tables.
namespace emulator::kwt
{
  // What an endpoint's commands are made from, loaded once while the endpoint builds its table.
  class command_sources;

  // One row of an endpoint's command table, everything the server declares of a message id: the id (the
  // request's "msgid"), the command's flags (command_flags: what it needs of the session, whether it only reads),
  // the function that makes the command, and whether the id is provisional (this server's own name: no client
  // document gives it; docs/protocol.md lists these).
  struct command_row
  {
    std::string_view id;
    std::uint32_t flags;
    std::unique_ptr<command_handler> (*make)(command_sources& sources);
    bool provisional = false;
  };

  // The tables of the gate and of the main endpoint, in the order the endpoints add them.
  std::span<const command_row> gate_commands();
  std::span<const command_row> main_commands();

  // The gate's requests are a message id and a few fields, a few hundred bytes.
  inline constexpr request_limits gate_limits{64 * 1024, 64 * 1024};
  // The main endpoint's largest requests carry a whole save (a restore: about 290 KB of JSON text for a mid-game
  // player, a body of about 150 KB compressed and 530 KB uncompressed), with room for players far beyond that.
  inline constexpr request_limits main_limits{2 * 1024 * 1024, 4 * 1024 * 1024};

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
