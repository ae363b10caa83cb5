#pragma once

#include <string>
#include <string_view>

// The terminal layer under the console: terminal detection, raw input mode, window width and the control
// sequences for colours, cursor and title.
namespace platform::terminal
{
  bool is_terminal(int fd);

  // Puts the terminal on `fd` into non-canonical mode without echo (signals stay on). Its previous settings
  // come back with restore(), at normal exit, and when a fatal signal arrives. Returns false when `fd` is not
  // a terminal or its settings cannot be changed.
  bool enter_raw_mode(int fd);
  // Gives the terminal its saved settings back; does nothing when raw mode is not on. Async-signal-safe.
  void restore();

  // Columns of the terminal window on `fd`; 0 when unknown.
  int window_width(int fd);

  // Control sequences.
  std::string_view colour(int type); // SGR for a message type; empty for the default colour
  inline constexpr std::string_view reset_colour = "\x1b[0m";
  inline constexpr std::string_view clear_line = "\r\x1b[K";
  inline constexpr std::string_view hide_cursor = "\x1b[?25l";
  inline constexpr std::string_view show_cursor = "\x1b[?25h";
  // Moves the cursor to `column` (0-based) of the current row.
  std::string cursor_to_column(int column);
  std::string title(std::string_view text);
}
