/*
 * Formats log messages and hands them to the installed sink or to standard output, and limits how
 * many lines client requests may cause. print() first asks admit() whether the line may go out,
 * then formats it into a per-thread buffer and passes it to emit(). The limit depends on a
 * thread-local depth, raised by client_scope, and on one process-wide budget under a mutex, which
 * is released before anything is written. client_text() stands apart: callers use it to escape
 * request data before they print it.
 */
#include "utils/log.hpp"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <utility>

#include <unistd.h>

#include "platform/terminal.hpp"
#include "utils/clock.hpp"
#include "utils/string.hpp"

namespace utils::log
{
  namespace
  {
    constexpr std::size_t format_buffer_size = 4096;

    std::atomic<sink> current_sink{nullptr};

    // Depth of the client scopes open on this thread.
    thread_local int client_depth = 0;

    // The mutex guards the other fields: the start of the current second, the client lines
    // admitted in it, and those dropped but not yet reported.
    struct budget
    {
      std::mutex mutex;
      clock::steady_time second_start{};
      std::uint32_t lines = 0;
      std::uint64_t dropped = 0;
    };

    // Never destroyed: threads may log while static objects are torn down at exit.
    budget& get_budget()
    {
      static auto* b = new budget();
      return *b;
    }

    struct admission
    {
      bool print = true;
      std::uint64_t dropped = 0; // to report before the line
    };

    // A new second reports what the last ones dropped; a client line past the second's budget is dropped.
    admission admit(const bool from_client)
    {
      auto& b = get_budget();
      const auto now = clock::steady_now();
      std::lock_guard lock(b.mutex);
      admission result;
      if (now - b.second_start >= std::chrono::seconds(1) || now < b.second_start)
      {
        b.second_start = now;
        b.lines = 0;
        // Taken and zeroed under the lock, so a dropped count is reported by one caller only.
        // Lines from outside a client scope get here too and can carry the report.
        result.dropped = std::exchange(b.dropped, 0);
      }
      if (from_client)
      {
        // With 130 client lines in one second, 100 are printed and 30 counted; the first line of a
        // later second gets dropped = 30. Other lines neither use the budget nor are held back by
        // it.
        if (b.lines >= max_client_lines_per_second)
        {
          ++b.dropped;
          result.print = false;
        }
        else
        {
          ++b.lines;
        }
      }
      return result;
    }

    void write_to_stdout(const int type, const std::string_view text)
    {
      std::string out;
      // The whole line is built first and written by one fwrite, which locks the stream for the
      // call, so lines of several threads do not mix.
      append_line(out, type, text, platform::terminal::is_terminal(STDOUT_FILENO));
      std::fwrite(out.data(), 1, out.size(), stdout);
      // Output to a pipe or a file is normally buffered in full; without the flush, lines would
      // appear late or be lost in a crash.
      std::fflush(stdout);
    }

    void emit(const int type, const std::string_view text)
    {
      // Loaded once, so the null test and the call use the same pointer even if set_sink runs in
      // between.
      const auto s = current_sink.load();
      (s != nullptr ? s : write_to_stdout)(type, text);
    }

    // Appends the escape's lead-in and the low eight bits of the value as two hex digits: "\\x"
    // with 0x1b gives \x1b.
    void append_hex(std::string& out, const char* escape, const unsigned value)
    {
      static constexpr char digits[] = "0123456789abcdef";
      out += escape;
      out += digits[(value >> 4) & 0xF];
      out += digits[value & 0xF];
    }
  }

  std::string_view prefix(const int type)
  {
    switch (type)
    {
    case 1:
      return "[-] ";
    case 2:
      return "[+] ";
    case 3:
      return "[!] ";
    case 4:
      return "[*] ";
    default:
      return {};
    }
  }

  void append_line(std::string& out, const int type, const std::string_view text, const bool ansi)
  {
    const auto colour = ansi ? platform::terminal::colour(type) : std::string_view();
    out += colour;
    out += prefix(type);
    out += text;
    // No colour was written, so there is nothing to reset.
    if (!colour.empty())
    {
      out += platform::terminal::reset_colour;
    }
    // The empty test must come first, as back() on an empty view is undefined.
    if (text.empty() || text.back() != '\n')
    {
      out += '\n';
    }
  }

  void print(const int type, const char* format, ...)
  {
    // Decided before formatting, so a dropped line costs no more than the lock.
    const auto admitted = admit(client_depth > 0);
    if (admitted.dropped != 0)
    {
      char report[64];
      // The longest report, with a 20-digit count, has 44 characters, so it always fits and n is
      // its true length.
      const int n = std::snprintf(report, sizeof(report), "[log] %llu messages dropped\n",
                                  static_cast<unsigned long long>(admitted.dropped));
      // Goes straight to emit() and so takes nothing from the budget.
      emit(3, std::string_view(report, static_cast<std::size_t>(n)));
    }
    if (!admitted.print)
    {
      return;
    }

    // The sink's text points into this buffer, which the thread's next print overwrites; a sink
    // that keeps the text must copy it.
    thread_local char buffer[format_buffer_size];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    // A text too long for the buffer is cut to fit; a failed format leaves it empty.
    const std::string_view text =
      length < 0 ? std::string_view() : std::string_view(buffer, std::min<std::size_t>(length, sizeof(buffer) - 1));
    emit(type, text);
  }

  void set_sink(const sink s)
  {
    current_sink = s;
  }

  std::string client_text(std::string_view text, const std::size_t max_length)
  {
    bool cut = false;
    if (text.size() > max_length)
    {
      // Cut before a whole character rather than through one.
      std::size_t end = max_length;
      // text[end] is the first byte left out, and it exists because the text is longer than
      // max_length. While it is a continuation byte the cut falls inside a character, so it moves
      // back, by three bytes at most. With a limit of 64 and a two-byte character at 63 and 64,
      // the cut lands at 63.
      while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80 && max_length - end < 3)
      {
        --end;
      }
      text = text.substr(0, end);
      cut = true;
    }

    std::string out;
    // The limit counts input bytes. Escapes can make the result up to four times as long, plus the
    // dots.
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size();)
    {
      const auto c = static_cast<unsigned char>(text[i]);
      if (c >= 0x80)
      {
        const auto length = utils::string::utf8_sequence_length(text, i);
        if (length == 0)
        {
          append_hex(out, "\\x", c);
          ++i;
        }
        else if (length == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0)
        {
          append_hex(out, "\\u00", static_cast<unsigned char>(text[i + 1]));
          i += 2;
        }
        else
        {
          out.append(text.substr(i, length));
          i += length;
        }
        continue;
      }
      switch (c)
      {
      // Doubling the backslash keeps escapes unambiguous: a backslash and an n sent by the client
      // come out as \\n, a real line break as \n.
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F)
        {
          append_hex(out, "\\x", c);
        }
        else
        {
          out += static_cast<char>(c);
        }
      }
      ++i;
    }
    if (cut)
    {
      out += "...";
    }
    return out;
  }

  client_scope::client_scope()
  {
    // A count rather than a flag, so that the end of an inner scope leaves the outer one in force.
    ++client_depth;
  }

  client_scope::~client_scope()
  {
    --client_depth;
  }

  void reset_budget_for_tests()
  {
    auto& b = get_budget();
    std::lock_guard lock(b.mutex);
    b.second_start = {};
    b.lines = 0;
    b.dropped = 0;
  }
}
