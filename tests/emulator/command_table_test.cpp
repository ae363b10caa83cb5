/*
 * Holds the command tables, the endpoints built from them, docs/protocol.md and README.md to one
 * another, so that a command added or changed in one place fails here until the others follow. The
 * endpoints are compared with their tables through find() and size(). The documents are read as
 * text: read_protocol_docs() turns the markdown into rows keyed by message id, and ids_in() picks
 * the ids out of any piece of text. The comparisons run in both directions, so an id that only a
 * document knows fails as well.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string_view>

#include "emulator/kwt.hpp"

namespace
{
  using emulator::kwt::command_row;
  namespace flags = emulator::command_flags;

  // A command row of docs/protocol.md: "| `CMD_A`, `CMD_B` | flags | request | reply | errors |".
  struct docs_row
  {
    std::string flags;
    bool gate = false; // under the heading of /kwtstm/gate
    int line = 0;
  };

  struct protocol_docs
  {
    // A docs row that names several ids gives one entry per id, all with the same flags, heading
    // and line number.
    std::map<std::string, docs_row> rows;
    std::vector<std::string> repeated;
    std::set<std::string> provisional;
  };

  // Only ids between backticks count; capture group 1 leaves the backticks out. Order and repeats
  // are kept, so a caller can still find an id listed twice.
  std::vector<std::string> ids_in(const std::string& text)
  {
    static const std::regex id("`(CMD_[A-Z0-9_]+)`");
    std::vector<std::string> ids;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), id); it != std::sregex_iterator(); ++it)
    {
      ids.push_back((*it)[1]);
    }
    return ids;
  }

  protocol_docs read_protocol_docs()
  {
    std::ifstream in(std::string(QBX_SOURCE_DIR) + "/docs/protocol.md");
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    // Without the file the loop reads nothing and empty docs come back.
    EXPECT_TRUE(in) << "docs/protocol.md";
    protocol_docs docs;
    bool gate = false;
    std::string paragraph;
    bool in_provisional = false;
    int number = 0;
    for (std::string line; std::getline(in, line);)
    {
      ++number;
      if (line.starts_with("### "))
      {
        // The value holds for the rows that follow, until the next "### " heading; headings of
        // other levels leave it as it is.
        gate = line.find("/kwtstm/gate") != std::string::npos;
      }
      if (line.starts_with("Provisional message ids:"))
      {
        in_provisional = true;
      }
      if (in_provisional)
      {
        // The list ends where the sentence says what the ids are.
        const auto end = line.find("are this server's own names");
        // When the phrase is absent, end is npos and substr takes the whole line. The joined lines
        // let the list wrap in the markdown; an empty line ends it too.
        paragraph += " " + line.substr(0, end);
        in_provisional = end == std::string::npos && !line.empty();
      }
      if (!line.starts_with("| `CMD_"))
      {
        continue;
      }
      // The search starts at 1 to skip the bar that opens the row. In "| `CMD_A` | none |" the
      // bars are at 10 and 17, the cell is " none ", and cutting one character from each side
      // leaves "none".
      const auto first = line.find('|', 1);
      const auto second = line.find('|', first + 1);
      std::string flags_cell = line.substr(first + 1, second - first - 1);
      flags_cell = flags_cell.substr(1, flags_cell.size() - 2);
      for (const auto& id : ids_in(line.substr(0, first)))
      {
        // emplace keeps the first row of an id, so a second one is only noted in repeated.
        if (!docs.rows.emplace(id, docs_row{flags_cell, gate, number}).second)
        {
          docs.repeated.push_back(id);
        }
      }
    }
    for (const auto& id : ids_in(paragraph))
    {
      docs.provisional.insert(id);
    }
    return docs;
  }

  // The flags column as docs/protocol.md writes a row's flags (reads_only is not shown).
  std::string docs_flags(const std::uint32_t row_flags)
  {
    // The match is on the whole remaining value, so a combination without a case of its own
    // becomes "?" and fails against the docs.
    switch (row_flags & ~flags::reads_only)
    {
    case flags::none:
      return "none";
    case flags::user:
      return "session";
    case flags::current_player:
      return "current player";
    default:
      return "?";
    }
  }

}

TEST(command_table, each_endpoint_adds_every_row_once_under_its_id_with_the_rows_flags)
{
  using endpoint = emulator::basic_game_endpoint<database::users::user>;
  // The handlers get a null pointer, which is enough here: the test looks commands up and
  // dispatches none.
  const emulator::kwt::gate_handler gate(nullptr);
  const emulator::kwt::main_handler main(nullptr);
  const std::pair<const endpoint&, std::span<const command_row>> endpoints[] = {
    {gate, emulator::kwt::gate_commands()}, {main, emulator::kwt::main_commands()}};
  for (const auto& [handler, rows] : endpoints)
  {
    SCOPED_TRACE(handler.name());
    // With distinct ids in the table, equal counts and the lookups below leave no room for a
    // command that has no row.
    EXPECT_EQ(handler.size(), rows.size());
    for (const auto& row : rows)
    {
      const auto* command = handler.find(row.id);
      ASSERT_NE(command, nullptr) << row.id;
      EXPECT_EQ(command->get_flags(), row.flags) << row.id;
    }
  }
  // A message id belongs to one endpoint.
  for (const auto& row : emulator::kwt::gate_commands())
  {
    EXPECT_EQ(main.find(row.id), nullptr) << row.id;
  }
}

// docs/protocol.md has one row per command, under its endpoint, with the flags the dispatcher checks, and its list
// of provisional message ids is the table's.
TEST(command_table, the_protocol_docs_give_each_command_its_rows_flags_and_list_the_provisional_ids)
{
  const auto docs = read_protocol_docs();
  EXPECT_EQ(docs.repeated, std::vector<std::string>{}) << "ids with two rows";
  std::set<std::string> table_ids;
  std::set<std::string> provisional;
  for (const bool is_gate : {true, false})
  {
    for (const auto& row : is_gate ? emulator::kwt::gate_commands() : emulator::kwt::main_commands())
    {
      const std::string id(row.id);
      table_ids.insert(id);
      if (row.provisional)
      {
        provisional.insert(id);
      }
      const auto it = docs.rows.find(id);
      if (it == docs.rows.end())
      {
        ADD_FAILURE() << id << " has no row in docs/protocol.md";
        // Goes on to the next command, so one run reports each missing row and the end iterator is
        // not dereferenced.
        continue;
      }
      EXPECT_EQ(it->second.flags, docs_flags(row.flags)) << id << ", docs/protocol.md:" << it->second.line;
      EXPECT_EQ(it->second.gate, is_gate) << id << " is documented under the other endpoint";
    }
  }
  for (const auto& [id, row] : docs.rows)
  {
    EXPECT_TRUE(table_ids.contains(id)) << id << " (docs/protocol.md:" << row.line << ") is in no command table";
  }
  // Two empty sets would compare equal, so a table without provisional rows must fail here.
  EXPECT_FALSE(provisional.empty());
  EXPECT_EQ(docs.provisional, provisional);
}

// The README names the commands that SQLite runs on its reader connections: the rows flagged reads_only.
TEST(command_table, the_readme_lists_the_reads_only_commands)
{
  std::ifstream in(std::string(QBX_SOURCE_DIR) + "/README.md");
  ASSERT_TRUE(in) << "README.md";
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::string_view opening = "commands that only read (";
  const auto begin = text.find(opening);
  ASSERT_NE(begin, std::string::npos) << "README.md has no \"" << opening << "\"";
  const auto end = text.find(')', begin);
  // Searching the whole text lets the list span lines. Without a closing parenthesis the count is
  // still huge, and substr runs to the end of the file.
  const auto ids = ids_in(text.substr(begin, end - begin));
  const std::set<std::string> listed(ids.begin(), ids.end());
  EXPECT_EQ(listed.size(), ids.size()) << "an id listed twice";
  std::set<std::string> reads_only;
  for (const auto rows : {emulator::kwt::gate_commands(), emulator::kwt::main_commands()})
  {
    for (const auto& row : rows)
    {
      if ((row.flags & flags::reads_only) != 0)
      {
        reads_only.emplace(row.id);
      }
    }
  }
  EXPECT_FALSE(reads_only.empty());
  EXPECT_EQ(listed, reads_only);
}
