#pragma once

#include <string_view>

#include "core/component_interface.hpp"
#include "utils/log.hpp"

namespace console
{
  // Message types of print (utils::log::print): 1 error "[-] ", 2 "[+] ", 3 warning "[!] ", 4 notice "[*] ",
  // anything else no prefix. While the component runs, messages on a terminal are coloured and the line being
  // typed is drawn again below them.
  using message_type = int;

  // Sets the terminal window title (nothing when stdout is not a terminal).
  void set_title(std::string_view title);

  // Starts the input thread (line editor on a terminal, whole lines otherwise) and the signal handling
  // (SIGINT, SIGTERM and SIGHUP queue "quit"); pre_destroy stops it and gives the terminal back. The screen and
  // the line being typed are process-wide and written under one mutex: the input thread's editing, the log's
  // messages from any thread and set_title take it in turn. Typed lines reach the main loop through
  // command::enqueue.
  class component final : public component_interface
  {
  public:
    void pre_start() override;
    void pre_destroy() override;
  };
}
