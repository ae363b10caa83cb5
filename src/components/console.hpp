#pragma once

#include <string_view>

#include "core/component_interface.hpp"

namespace console
{
  // Message types: 1 error "[-] ", 2 "[+] ", 3 warning "[!] ", 4 notice "[*] ", anything else no prefix.
  using message_type = int;

  // The one log routine; any thread, any time. printf-style; a text of 4096 characters or more is cut to
  // 4095. A line break is added when the text does not end in one. On a terminal the message is coloured
  // and the line being typed is drawn again below it.
  void print(int type, const char* format, ...) __attribute__((format(printf, 2, 3)));

  // Sets the terminal window title (nothing when stdout is not a terminal).
  void set_title(std::string_view title);

  // Starts the input thread (line editor on a terminal, whole lines otherwise) and the signal handling
  // (SIGINT, SIGTERM and SIGHUP queue "quit"); pre_destroy stops it and gives the terminal back.
  class component final : public component_interface
  {
  public:
    void pre_start() override;
    void pre_destroy() override;
  };
}
