#pragma once

#include "database/statement.hpp"

struct st_mysql;

namespace database::mysql
{
  class connection final : public database::connection
  {
  public:
    // Connects with character set "utf8" and CLIENT_FOUND_ROWS (an UPDATE counts the rows its WHERE matched);
    // selects the database when its name is not empty. Throws "MySQL error: ..." when that fails.
    connection(const std::string& host, const std::string& user, const std::string& password,
               const std::string& database_name, std::uint16_t port);
    ~connection() override;

    connection(const connection&) = delete;
    connection& operator=(const connection&) = delete;

    void execute(std::string_view sql) override;

    // True while the server answers.
    bool ping();

    // True when the socket has something to read or has been closed while no statement is running: the server
    // dropped the connection (or sent what nobody asked for). One poll of the socket, no round trip.
    bool has_unexpected_input() const;

    ::st_mysql* native() const
    {
      return handle_;
    }

  protected:
    std::unique_ptr<statement> prepare(std::string_view sql) override;

  private:
    ::st_mysql* handle_ = nullptr;
  };
}
