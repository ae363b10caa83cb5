/*
 * Connects the terminal to the command queue and the log: one input thread polls standard input, a
 * pipe fed by the signal handlers and a stop pipe. On a terminal, bytes pass through a key decoder
 * to a line editor that redraws the line with escape sequences; otherwise a line reader cuts the
 * input at line feeds. Both hand finished lines to command::enqueue, and SIGINT, SIGTERM and
 * SIGHUP queue "quit" the same way. Log messages go through show_message, which takes the editor's
 * mutex so that output and the typed line do not mix.
 */
#include "components/console.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <deque>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "components/command.hpp"
#include "core/component_loader.hpp"
#include "platform/terminal.hpp"

namespace console
{
  namespace
  {
    constexpr std::size_t max_line_length = 511;
    constexpr std::size_t max_history = 100;
    // How long a lone ESC waits for the rest of an escape sequence.
    constexpr int escape_timeout_ms = 40;

    enum class key
    {
      backspace,
      enter,
      escape,
      left,
      right,
      up,
      down,
      character,
    };

    // The mutex is recursive because finish_line prints while handle_key holds it, and a message
    // that comes back through show_message on the same thread locks it again.
    struct state
    {
      // Guards every screen write and the editor state below.
      std::recursive_mutex mutex;
      bool editor = false; // stdin and stdout are terminals and the line editor runs
      std::string line;    // the line being typed
      // Stays within 0 to line.size() and counts bytes; 0 is before the first one.
      int cursor = 0;      // edit cursor, also the screen column
      std::deque<std::string> history; // newest first
      // Position in history of the recalled entry, -1 while none is recalled.
      int history_index = -1;

      // Set before a byte goes into stop_pipe, which wakes the input thread from a poll that may
      // have no timeout.
      std::atomic<bool> stop{false};
      int stop_pipe[2] = {-1, -1};
      std::thread input_thread;
    };

    // Never destroyed: print and pre_destroy may run while static objects are torn down at exit.
    state& get_state()
    {
      static auto* s = new state();
      return *s;
    }

    // Written by the signal handlers: 'q' asks for "quit", 'w' reports a window resize.
    int signal_pipe[2] = {-1, -1};
    constexpr std::array handled_signals{SIGINT, SIGTERM, SIGHUP, SIGWINCH};
    // Slot i holds the action that handled_signals[i] had before the install, so both arrays are
    // walked with one index.
    std::array<struct sigaction, handled_signals.size()> previous_actions{};
    bool signals_installed = false;

    // Does only what is allowed in a signal handler: one write, to a pipe opened non-blocking, so
    // a full pipe loses the byte instead of hanging the process. errno is put back because the
    // interrupted code may be about to read it.
    void on_signal(const int sig)
    {
      const int saved_errno = errno;
      const char c = sig == SIGWINCH ? 'w' : 'q';
      if (signal_pipe[1] >= 0)
      {
        [[maybe_unused]] const auto r = write(signal_pipe[1], &c, 1);
      }
      errno = saved_errno;
    }

    void install_signals(const bool with_resize)
    {
      for (std::size_t i = 0; i < handled_signals.size(); ++i)
      {
        // Without the editor there is no line to redraw, so SIGWINCH keeps the action it has.
        if (handled_signals[i] == SIGWINCH && !with_resize)
        {
          continue;
        }
        struct sigaction action{};
        action.sa_handler = on_signal;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaction(handled_signals[i], &action, &previous_actions[i]);
      }
      signals_installed = true;
    }

    // Needs the same with_resize as the install: true after an install with false would set
    // SIGWINCH from an unfilled slot, and the reverse would leave on_signal in place. A second
    // call, or one without an install, does nothing.
    void remove_signals(const bool with_resize)
    {
      if (!std::exchange(signals_installed, false))
      {
        return;
      }
      for (std::size_t i = 0; i < handled_signals.size(); ++i)
      {
        if (handled_signals[i] != SIGWINCH || with_resize)
        {
          sigaction(handled_signals[i], &previous_actions[i], nullptr);
        }
      }
    }

    void write_out(const std::string_view text)
    {
      std::fwrite(text.data(), 1, text.size(), stdout);
      // The edited line has no line feed at its end, so without the flush a buffered stdout could
      // hold it back.
      std::fflush(stdout);
    }

    // Asked at every write: stdout may be redirected while the process runs.
    bool ansi_output()
    {
      return platform::terminal::is_terminal(STDOUT_FILENO);
    }

    // Editor screen operations; all under the console mutex.

    void append_clear(const state& s, std::string& out)
    {
      out += platform::terminal::hide_cursor;
      out += platform::terminal::clear_line;
      out += platform::terminal::cursor_to_column(s.cursor);
      out += platform::terminal::show_cursor;
    }

    // Writes over the old text without erasing it, so a line that got shorter must be cleared
    // first or its tail would stay on screen.
    void append_redraw(const state& s, std::string& out)
    {
      out += platform::terminal::hide_cursor;
      out += '\r';
      out += s.line;
      out += platform::terminal::cursor_to_column(s.cursor);
      out += platform::terminal::show_cursor;
    }

    void clear_input_line(state& s)
    {
      std::string out;
      append_clear(s, out);
      write_out(out);
    }

    void redraw_input_line(state& s)
    {
      std::string out;
      append_redraw(s, out);
      write_out(out);
    }

    void set_cursor_column(state& s, const int column)
    {
      s.cursor = column;
      write_out(platform::terminal::cursor_to_column(column));
    }

    void reset_input_line(state& s)
    {
      clear_input_line(s);
      s.line.clear();
      set_cursor_column(s, 0);
    }

    // Longest line the window admits: its width minus 3, never more than 511.
    bool line_has_room(const state& s)
    {
      // With 80 columns the limit is 78: a line of 76 bytes takes one more, a line of 77 does not.
      // A width below 2 gives a negative limit, which becomes 512.
      int limit = platform::terminal::window_width(STDOUT_FILENO) - 2;
      if (limit < 0 || limit > 512)
      {
        limit = 512;
      }
      return static_cast<int>(s.line.size()) + 1 < limit;
    }

    // history_index must already be -1 or a valid position; handle_key clamps it before the call.
    // -1 shows an empty line.
    void show_history_entry(state& s)
    {
      reset_input_line(s);
      if (s.history_index != -1)
      {
        s.line = s.history[s.history_index].substr(0, max_line_length);
        s.cursor = static_cast<int>(s.line.size());
      }
      redraw_input_line(s);
    }

    void finish_line(state& s)
    {
      const std::string line = s.line;
      // A recalled line entered unchanged moves to the front instead of being stored twice: with
      // history c, b, a and index 2, entering a gives a, c, b. An edited one is added and the old
      // entry stays.
      if (s.history_index != -1 && static_cast<std::size_t>(s.history_index) < s.history.size() &&
          s.history[s.history_index] == line)
      {
        s.history.erase(s.history.begin() + s.history_index);
      }
      if (!line.empty())
      {
        s.history.push_front(line);
      }
      // Each call adds at most one entry, so at most one is over the limit: the oldest, at
      // position 100.
      if (s.history.size() > max_history)
      {
        s.history.erase(s.history.begin() + max_history);
      }
      s.history_index = -1;

      // Echoed before it is queued, so that the echo comes ahead of the command's own output.
      print(0, "]%s\n", line.c_str());
      command::enqueue(line);

      // The cursor goes to 0 before the clear because append_clear leaves the terminal's cursor at
      // s.cursor.
      s.cursor = 0;
      clear_input_line(s);
      s.line.clear();
    }

    void handle_key(const key k, const char c = 0)
    {
      auto& s = get_state();
      std::lock_guard lock(s.mutex);
      switch (k)
      {
      case key::backspace:
        if (s.cursor > 0)
        {
          clear_input_line(s);
          s.line.erase(static_cast<std::size_t>(s.cursor) - 1, 1);
          --s.cursor;
          redraw_input_line(s);
        }
        break;
      case key::enter:
        finish_line(s);
        break;
      case key::escape:
        s.cursor = 0;
        clear_input_line(s);
        s.line.clear();
        break;
      case key::left:
        if (s.cursor > 0)
        {
          set_cursor_column(s, s.cursor - 1);
        }
        break;
      case key::right:
        if (s.cursor < static_cast<int>(s.line.size()))
        {
          set_cursor_column(s, s.cursor + 1);
        }
        break;
      case key::up:
        // Stops at the oldest entry. With an empty history the index goes from -1 to 0 and back to
        // -1, so nothing is looked up.
        ++s.history_index;
        if (s.history_index >= static_cast<int>(s.history.size()))
        {
          s.history_index = static_cast<int>(s.history.size()) - 1;
        }
        show_history_entry(s);
        break;
      case key::down:
        --s.history_index;
        if (s.history_index < -1)
        {
          s.history_index = -1;
        }
        show_history_entry(s);
        break;
      case key::character:
        // A byte that finds no room is dropped and the line stays as it is.
        if (line_has_room(s))
        {
          s.line.insert(static_cast<std::size_t>(s.cursor), 1, c);
          ++s.cursor;
          redraw_input_line(s);
        }
        break;
      }
    }

    // Drops the text typed so far and leaves an empty line with the cursor at column 0.
    void handle_resize()
    {
      auto& s = get_state();
      std::lock_guard lock(s.mutex);
      reset_input_line(s);
      redraw_input_line(s);
    }

    // Turns the bytes of a terminal into keys: DEL or BS is Backspace, CR or LF is Enter (LF right after CR
    // is dropped), ESC [ or ESC O followed by A to D are the arrows, a lone ESC is Escape, other escape
    // sequences and control bytes are ignored, every other byte is a character.
    class key_decoder
    {
    public:
      void feed(const unsigned char b)
      {
        switch (state_)
        {
        case state::escape:
          if (b == '[' || b == 'O')
          {
            state_ = b == '[' ? state::csi : state::ss3;
            return;
          }
          // ESC before any other byte is Escape plus that byte: ESC x clears the line, then types
          // x. A second ESC opens a new sequence below.
          state_ = state::normal;
          handle_key(key::escape);
          break; // the byte is an ordinary one
        case state::csi:
          // Bytes 0x20 to 0x3F are parameters and are skipped; the first one from 0x40 to 0x7E
          // ends the sequence. ESC [ 1 ; 5 C thus acts as a plain right arrow, and ESC [ 3 ~ does
          // nothing.
          if (b >= 0x40 && b <= 0x7E)
          {
            state_ = state::normal;
            arrow(b);
          }
          else if (b < 0x20 || b > 0x3F)
          {
            state_ = state::normal; // not a sequence after all: dropped
          }
          return;
        case state::ss3:
          state_ = state::normal;
          arrow(b);
          return;
        case state::normal:
          break;
        }

        // Cleared by every byte that gets here, so only an LF directly after the CR is dropped: CR
        // LF gives one Enter, CR LF LF gives two.
        const bool after_cr = std::exchange(after_cr_, false);
        if (b == 0x1B)
        {
          state_ = state::escape;
        }
        else if (b == 0x7F || b == 0x08)
        {
          handle_key(key::backspace);
        }
        else if (b == '\r')
        {
          after_cr_ = true;
          handle_key(key::enter);
        }
        else if (b == '\n')
        {
          if (!after_cr)
          {
            handle_key(key::enter);
          }
        }
        else if (b >= 0x20)
        {
          handle_key(key::character, static_cast<char>(b));
        }
      }

      // Whether an escape sequence is waiting for more bytes.
      bool pending() const
      {
        return state_ != state::normal;
      }

      // No more bytes came in time: a lone ESC is Escape, a cut sequence is dropped.
      void timeout()
      {
        if (state_ == state::escape)
        {
          handle_key(key::escape);
        }
        state_ = state::normal;
      }

    private:
      enum class state
      {
        normal,
        escape,
        csi,
        ss3,
      };

      static void arrow(const unsigned char b)
      {
        switch (b)
        {
        case 'A':
          handle_key(key::up);
          break;
        case 'B':
          handle_key(key::down);
          break;
        case 'C':
          handle_key(key::right);
          break;
        case 'D':
          handle_key(key::left);
          break;
        default:
          break;
        }
      }

      state state_ = state::normal;
      bool after_cr_ = false;
    };

    // Without a terminal: whole lines, echoed and queued as they come.
    class line_reader
    {
    public:
      // Holds an unfinished line for the next call: "ab\ncd" emits ab and keeps cd until its line
      // feed or the end of input comes.
      void feed(const char* data, const std::size_t size)
      {
        pending_.append(data, size);
        std::size_t start = 0;
        for (auto end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n', start))
        {
          emit(std::string_view(pending_).substr(start, end - start));
          start = end + 1;
        }
        pending_.erase(0, start);
      }

      // A last line without a line feed still counts. With the editor on, nothing is ever pending
      // here.
      void end_of_input()
      {
        if (!pending_.empty())
        {
          emit(pending_);
          pending_.clear();
        }
      }

    private:
      static void emit(std::string_view line)
      {
        // Lines ending in CR LF would otherwise leave a CR on the command's last word.
        if (!line.empty() && line.back() == '\r')
        {
          line.remove_suffix(1);
        }
        const std::string text(line);
        auto& s = get_state();
        std::lock_guard lock(s.mutex);
        print(0, "]%s\n", text.c_str());
        command::enqueue(text);
      }

      std::string pending_;
    };

    void drain_signals()
    {
      char buffer[64];
      // Takes at most 64 bytes; any left keep the pipe readable, so the next poll returns at once.
      // If the read fails, n is -1 and the loop is skipped.
      const auto n = read(signal_pipe[0], buffer, sizeof(buffer));
      for (ssize_t i = 0; i < n; ++i)
      {
        if (buffer[i] == 'q')
        {
          command::enqueue("quit");
        }
        else if (buffer[i] == 'w' && get_state().editor)
        {
          handle_resize();
        }
      }
    }

    void read_input()
    {
      auto& s = get_state();
      // Read without the lock: pre_start sets it before starting this thread, and pre_destroy
      // clears it only after the join.
      const bool editor = s.editor;
      key_decoder decoder;
      line_reader lines;
      bool input_open = true;

      while (!s.stop)
      {
        // An exception leaving this function would terminate the process, as it is the thread's
        // entry point. Caught here, it costs only the rest of this pass.
        try
        {
          // poll ignores a negative descriptor, so after the end of input the thread still serves
          // signals and the stop pipe.
          pollfd fds[3] = {
            {s.stop_pipe[0], POLLIN, 0},
            {signal_pipe[0], POLLIN, 0},
            {input_open ? STDIN_FILENO : -1, POLLIN, 0},
          };
          // Waits without limit unless an escape sequence is open; then 40 ms without any event
          // let decoder.timeout() settle it.
          const int timeout = decoder.pending() ? escape_timeout_ms : -1;
          const int ready = poll(fds, 3, timeout);
          if (s.stop)
          {
            break;
          }
          if (ready < 0)
          {
            if (errno != EINTR)
            {
              print(1, "console input: %s\n", std::strerror(errno));
              input_open = false;
            }
            continue;
          }
          if (ready == 0)
          {
            decoder.timeout();
            continue;
          }
          if (fds[1].revents & POLLIN)
          {
            drain_signals();
          }
          // Hang-up and error lead to a read as well, which reports them and closes the input.
          // Left unhandled, they would make every poll return at once.
          if (fds[2].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))
          {
            char buffer[512];
            const auto n = read(STDIN_FILENO, buffer, sizeof(buffer));
            if (n > 0)
            {
              if (editor)
              {
                for (ssize_t i = 0; i < n; ++i)
                {
                  decoder.feed(static_cast<unsigned char>(buffer[i]));
                }
              }
              else
              {
                lines.feed(buffer, static_cast<std::size_t>(n));
              }
            }
            else if (n == 0 || (errno != EINTR && errno != EAGAIN))
            {
              // End of input: the server keeps running; signals still reach it.
              lines.end_of_input();
              input_open = false;
            }
          }
        }
        catch (const std::exception& e)
        {
          print(1, "console input: %s\n", e.what());
        }
      }
    }
  }

  namespace
  {
    // The log's sink while the component runs: the message goes above the line being typed.
    void show_message(const int type, const std::string_view text)
    {
      auto& s = get_state();
      std::lock_guard lock(s.mutex);
      std::string out;
      out.reserve(text.size() + 64 + (s.editor ? s.line.size() : 0));
      if (s.editor)
      {
        out += platform::terminal::clear_line;
      }
      utils::log::append_line(out, type, text, ansi_output());
      if (s.editor)
      {
        append_redraw(s, out);
      }
      write_out(out);
    }
  }

  void set_title(const std::string_view title)
  {
    auto& s = get_state();
    std::lock_guard lock(s.mutex);
    // The title is an escape sequence and would land as stray bytes in redirected output.
    if (ansi_output())
    {
      write_out(platform::terminal::title(title));
    }
  }

  // The order matters: the pipes exist before a handler can write to them, and editor is settled
  // before the sink and the thread read it. A signal that arrives before the thread runs waits in
  // its pipe.
  void component::pre_start()
  {
    auto& s = get_state();
    if (pipe2(s.stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0 || pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
    {
      throw std::runtime_error(fmt::format("[console] pipe: {}", std::strerror(errno)));
    }
    {
      std::lock_guard lock(s.mutex);
      // Raw mode is tried only when stdout is a terminal; if it is refused, input is read as whole
      // lines.
      s.editor = ansi_output() && platform::terminal::enter_raw_mode(STDIN_FILENO);
    }
    utils::log::set_sink(show_message);
    set_title("qbx-server-emulator");
    install_signals(s.editor);
    try
    {
      s.input_thread = std::thread(read_input);
    }
    catch (...)
    {
      // Without the input thread nobody reads the signals: default handling and the normal terminal again.
      std::lock_guard lock(s.mutex);
      remove_signals(s.editor);
      s.editor = false;
      platform::terminal::restore();
      utils::log::set_sink(nullptr);
      throw;
    }
  }

  // Also copes with a pre_start that never ran: a descriptor of -1, a thread not started and
  // signals not installed are each passed over.
  void component::pre_destroy()
  {
    auto& s = get_state();
    s.stop = true;
    if (s.stop_pipe[1] >= 0)
    {
      const char c = 's';
      [[maybe_unused]] const auto r = write(s.stop_pipe[1], &c, 1);
    }
    if (s.input_thread.joinable())
    {
      // Joined before the mutex is taken: the input thread locks it for each key, so holding it
      // here could leave both waiting forever.
      s.input_thread.join();
    }

    std::lock_guard lock(s.mutex);
    // Comes before editor is cleared, since it must get the value that install_signals got.
    remove_signals(s.editor);
    if (s.editor)
    {
      clear_input_line(s);
      s.editor = false;
    }
    platform::terminal::restore();
    utils::log::set_sink(nullptr);
  }
}

REGISTER_COMPONENT(console::component)
