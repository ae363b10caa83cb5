#pragma once

#include "database/statement.hpp"

struct sqlite3;

namespace database::sqlite
{
  class connection final : public database::connection
  {
  public:
    // Opens (or creates) the file at path, with foreign keys enforced; a reader refuses writes and keeps a
    // smaller page cache. One thread at a time may use a connection. Throws "Sqlite3 error: Can't open database:
    // ..." when that fails.
    explicit connection(const std::string& path, bool reader = false);
    ~connection() override;

    connection(const connection&) = delete;
    connection& operator=(const connection&) = delete;

    void execute(std::string_view sql) override;

    // The writer copies the log into the file in the commit after which the log holds `pages` pages (0: never);
    // a copy that fails is logged and the commit stands.
    void set_copy_mark(int pages);

    ::sqlite3* native() const
    {
      return db_;
    }

  protected:
    std::unique_ptr<statement> prepare(std::string_view sql) override;

  private:
    ::sqlite3* db_ = nullptr;
  };
}
