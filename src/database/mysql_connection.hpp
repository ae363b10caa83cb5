#pragma once

#include "database/statement.hpp"

struct st_mysql;

namespace database::mysql
{
  // Socket time-outs in seconds. A read or write that waits longer fails as a lost connection, so no statement
  // blocks its thread for ever (a stalled server, or a statement that runs longer than the read time-out).
  struct timeouts
  {
    unsigned int connect = 10;
    unsigned int read = 30;
    unsigned int write = 30;
  };

  class connection final : public database::connection
  {
  public:
    // Connects with character set "utf8" and CLIENT_FOUND_ROWS (an UPDATE counts the rows its WHERE matched)
    // and the time-outs; selects the database when its name is not empty. Throws "MySQL error: ..." when that
    // fails.
    connection(const std::string& host, const std::string& user, const std::string& password,
               const std::string& database_name, std::uint16_t port, const timeouts& limits = {});
    ~connection() override;

    connection(const connection&) = delete;
    connection& operator=(const connection&) = delete;

    void execute(std::string_view sql) override;

    // True while the server answers.
    bool ping();

    // True when the socket has something to read or has been closed while no statement is running: the server
    // dropped the connection (or sent what nobody asked for). One poll of the socket, no round trip.
    bool has_unexpected_input() const;

    // The client library's socket (-1 when it has none).
    int socket() const;

    // True once a call failed in the client library (a lost or timed-out connection, commands out of sync):
    // the state of the session is then unknown, and the connection must be closed, never used again.
    bool broken() const
    {
      return broken_;
    }

    // For code that drives the native handle itself and cannot vouch for the session's state afterwards.
    void mark_broken()
    {
      broken_ = true;
    }

    ::st_mysql* native() const
    {
      return handle_;
    }

    // Throws "MySQL error: <text>" for the last error of the handle; marks the connection broken when the
    // error came from the client library rather than from the server.
    [[noreturn]] void fail_with(unsigned int error_number, const char* message);

  protected:
    std::unique_ptr<statement> prepare(std::string_view sql) override;

  private:
    ::st_mysql* handle_ = nullptr;
    bool broken_ = false;
  };
}
