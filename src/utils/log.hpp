#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The server's log: every layer writes its messages here. Without a sink they go to standard output; the console
// component installs a sink that draws them above the line being typed.
namespace utils::log
{
  // Message types: 1 error "[-] ", 2 "[+] ", 3 warning "[!] ", 4 notice "[*] ", anything else no prefix.
  std::string_view prefix(int type);

  // The one log routine; any thread, any time. printf-style; a text of 4096 characters or more is cut to
  // 4095. A line break is added when the text does not end in one.
  void print(int type, const char* format, ...) __attribute__((format(printf, 2, 3)));

  // Receives each message as formatted and cut (its line break not yet added). Called without any lock of the
  // log held, possibly from several threads at once.
  using sink = void (*)(int type, std::string_view text);
  // Installs the sink (atomically: a message being printed goes to the old one or the new one); nullptr returns
  // to standard output.
  void set_sink(sink s);

  // Appends the screen form of a message: colour (when `ansi`), prefix, text, colour reset, and a line break
  // when the text does not end in one.
  void append_line(std::string& out, int type, std::string_view text, bool ansi);

  // A text that a client chose (a message id, a name, a path, an error about request data) in a form safe for a
  // log line: cut to `max_length` bytes (marked by "..."), backslash, double quote and control characters
  // escaped (\n, \r, \t, \xHH; C1 controls as \u00HH), bytes that are not UTF-8 as \xHH. An error message
  // raised while handling a request may quote request data and gets the same treatment, with more room.
  inline constexpr std::size_t max_client_text = 64;
  inline constexpr std::size_t max_error_text = 256;
  std::string client_text(std::string_view text, std::size_t max_length = max_client_text);

  // While one is alive on a thread, the lines printed on that thread are caused by a client request and share a
  // budget of lines per second (by the steady clock); past it they are counted and dropped, and the first line
  // printed in a later second is preceded by "[log] N messages dropped". The scope belongs to its thread (a
  // thread-local depth); the budget is process-wide, shared by every thread's scopes under a mutex.
  inline constexpr std::uint32_t max_client_lines_per_second = 100;
  class client_scope
  {
  public:
    client_scope();
    ~client_scope();
    client_scope(const client_scope&) = delete;
    client_scope& operator=(const client_scope&) = delete;
  };

  // Forgets the lines counted in the current second and the dropped count. Tests only.
  void reset_budget_for_tests();
}

// Code below the console logs with the same spelling as the console component.
namespace console
{
  using utils::log::print;
}
