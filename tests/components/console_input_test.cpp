#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "components/command.hpp"
#include "components/console.hpp"

// The console runs in a forked child whose stdin and stdout are a pseudo-terminal or pipes; the test types
// into it and reads what it shows. Every wait is bounded.
namespace
{
  using namespace std::chrono_literals;
  constexpr auto deadline = 10s;

  // The child: the console component and the main loop of the server, until "quit". A byte on `trigger`
  // makes the main loop print a message, as any other thread might while the operator types.
  [[noreturn]] void run_console(const int trigger)
  {
    command::quit_flag = false;
    command::component().post_start();
    console::component console;
    console.pre_start();
    console::print(0, "ready");
    while (!command::quit_flag)
    {
      command::execute_queued();
      char c;
      if (read(trigger, &c, 1) == 1)
      {
        console::print(4, "message while typing");
      }
      usleep(1000);
    }
    console.pre_destroy();
    console::print(0, "stopped");
    _exit(0);
  }

  class console_child
  {
  public:
    ~console_child()
    {
      if (pid_ > 0)
      {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
      for (const int fd : {input_, output_, trigger_})
      {
        if (fd >= 0)
        {
          close(fd);
        }
      }
    }

    // stdin and stdout on a pseudo-terminal `columns` wide.
    bool start_on_terminal(const unsigned short columns)
    {
      int trigger[2];
      if (pipe2(trigger, O_CLOEXEC) != 0)
      {
        return false;
      }
      fcntl(trigger[0], F_SETFL, O_NONBLOCK);
      winsize size{};
      size.ws_row = 24;
      size.ws_col = columns;
      int master = -1;
      fflush(stdout);
      fflush(stderr);
      pid_ = forkpty(&master, nullptr, nullptr, &size);
      if (pid_ == 0)
      {
        close(trigger[1]);
        run_console(trigger[0]);
      }
      close(trigger[0]);
      trigger_ = trigger[1];
      input_ = output_ = master;
      return pid_ > 0;
    }

    // stdin and stdout on pipes.
    bool start_on_pipes()
    {
      int in[2];
      int out[2];
      int trigger[2];
      if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(trigger, O_CLOEXEC) != 0)
      {
        return false;
      }
      fcntl(trigger[0], F_SETFL, O_NONBLOCK);
      fflush(stdout);
      fflush(stderr);
      pid_ = fork();
      if (pid_ == 0)
      {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        // The child keeps no copy of the parent's ends, so closing the input reaches it as end of input.
        close(in[1]);
        close(out[0]);
        close(trigger[1]);
        run_console(trigger[0]);
      }
      close(in[0]);
      close(out[1]);
      close(trigger[0]);
      input_ = in[1];
      output_ = out[0];
      trigger_ = trigger[1];
      return pid_ > 0;
    }

    void send(const std::string_view keys)
    {
      ASSERT_EQ(write(input_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    void close_input()
    {
      close(input_);
      if (output_ == input_)
      {
        output_ = -1;
      }
      input_ = -1;
    }

    void resize(const unsigned short columns)
    {
      winsize size{};
      size.ws_row = 24;
      size.ws_col = columns;
      ASSERT_EQ(ioctl(output_, TIOCSWINSZ, &size), 0);
    }

    void trigger_message()
    {
      ASSERT_EQ(write(trigger_, "m", 1), 1);
    }

    // Waits until `text` appears in the output after the previous match.
    testing::AssertionResult expect(const std::string_view text)
    {
      const auto until = std::chrono::steady_clock::now() + deadline;
      while (true)
      {
        if (const auto found = output_text_.find(text, position_); found != std::string::npos)
        {
          position_ = found + text.size();
          return testing::AssertionSuccess();
        }
        const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0 || !read_some(static_cast<int>(left)))
        {
          return testing::AssertionFailure() << "no \"" << escaped(text) << "\" in \""
                                             << escaped(output_text_.substr(position_)) << "\"";
        }
      }
    }

    // Exit status of the child, or -1 when it did not end in time.
    int wait_exit()
    {
      const auto until = std::chrono::steady_clock::now() + deadline;
      while (std::chrono::steady_clock::now() < until)
      {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_)
        {
          pid_ = -1;
          return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        read_some(10);
      }
      return -1;
    }

    pid_t pid() const
    {
      return pid_;
    }

    int terminal() const
    {
      return output_;
    }

  private:
    bool read_some(const int timeout_ms)
    {
      if (output_ < 0)
      {
        usleep(static_cast<useconds_t>(timeout_ms) * 1000);
        return false;
      }
      pollfd fd{output_, POLLIN, 0};
      if (poll(&fd, 1, timeout_ms) <= 0)
      {
        return false;
      }
      char buffer[4096];
      const auto n = read(output_, buffer, sizeof(buffer));
      if (n <= 0)
      {
        return false;
      }
      output_text_.append(buffer, static_cast<std::size_t>(n));
      return true;
    }

    static std::string escaped(const std::string_view text)
    {
      std::string result;
      for (const char c : text)
      {
        if (c == '\x1b')
          result += "\\e";
        else if (c == '\r')
          result += "\\r";
        else if (c == '\n')
          result += "\\n";
        else
          result += c;
      }
      return result;
    }

    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    int trigger_ = -1;
    std::string output_text_;
    std::size_t position_ = 0;
  };

  constexpr std::string_view up = "\x1b[A";
  constexpr std::string_view down = "\x1b[B";
  constexpr std::string_view right = "\x1b[C";
  constexpr std::string_view left = "\x1b[D";

  bool raw_mode(const int terminal)
  {
    termios t{};
    tcgetattr(terminal, &t);
    return (t.c_lflag & (ICANON | ECHO)) == 0;
  }

  template <typename... Parts>
  std::string keys(const Parts&... parts)
  {
    std::string s;
    (s.append(parts), ...);
    return s;
  }
}

TEST(console_input, the_line_editor_types_edits_recalls_history_and_limits_the_width)
{
  console_child child;
  ASSERT_TRUE(child.start_on_terminal(20));
  EXPECT_TRUE(child.expect("\x1b]0;qbx-server-emulator\x07"));
  ASSERT_TRUE(child.expect("ready"));
  EXPECT_TRUE(raw_mode(child.terminal()));

  // Typing, backspace and the cursor keys; each finished line is echoed after "]".
  child.send("abx\x7f" "c\r");
  EXPECT_TRUE(child.expect("]abc\r\n"));
  child.send(keys("ac", left, "1\r"));
  EXPECT_TRUE(child.expect("]a1c\r\n"));
  child.send(keys("x", left, right, "y\r"));
  EXPECT_TRUE(child.expect("]xy\r\n"));
  // Other escape sequences (here the Delete and F5 keys) and control bytes are ignored.
  child.send("a\x1b[3~\x1b[15~\x01" "b\r");
  EXPECT_TRUE(child.expect("]ab\r\n"));
  // Escape empties the line; an empty Enter echoes "]" alone and adds nothing to the history.
  child.send("junk\x1b");
  child.send("ok\r");
  EXPECT_TRUE(child.expect("]ok\r\n"));
  child.send("\r");
  EXPECT_TRUE(child.expect("]\r\n"));

  // History, newest first: ok, xy, a1c, abc. Up stops at the oldest.
  child.send(keys(up, up, up, up, up, "\r"));
  EXPECT_TRUE(child.expect("]abc\r\n"));
  // Re-entering a recalled line moved it to the front: abc, ok, xy, a1c. Down past the newest gives an
  // empty line.
  child.send(keys(up, up, down, down, "z\r"));
  EXPECT_TRUE(child.expect("]z\r\n"));
  // Now z, abc, ok, xy, a1c: the oldest is a1c, not a second abc.
  child.send(keys(up, up, up, up, up, up, "\r"));
  EXPECT_TRUE(child.expect("]a1c\r\n"));
  // A recalled line that is edited is added as a new entry; the recalled one stays: a1c!, a1c, z, ...
  child.send(keys(up, "!\r"));
  EXPECT_TRUE(child.expect("]a1c!\r\n"));
  child.send(keys(up, up, up, "\r"));
  EXPECT_TRUE(child.expect("]z\r\n"));

  // A window 20 columns wide takes 17 characters; further keys are ignored.
  child.send("abcdefghijklmnopqrstuvwxy\r");
  EXPECT_TRUE(child.expect("]abcdefghijklmnopq\r\n"));

  // A message printed while a line is being typed is followed by that line, with the cursor where it was.
  child.send(keys("abc", left));
  EXPECT_TRUE(child.expect("abc\r\x1b[3C"));
  EXPECT_TRUE(child.expect("\r\x1b[2C"));
  child.trigger_message();
  EXPECT_TRUE(child.expect("[*] message while typing\r\n"));
  EXPECT_TRUE(child.expect("abc\r\x1b[2C"));
  child.send("\x1b");

  // Resizing the window discards the typed text; the new width limits the next line.
  child.send("abc");
  EXPECT_TRUE(child.expect("abc\r\x1b[3C"));
  child.resize(10);
  EXPECT_TRUE(child.expect("\x1b[?25l\r\r\x1b[?25h")); // the empty line drawn again
  child.send("defghijklm\r");
  EXPECT_TRUE(child.expect("]defghij\r\n"));

  // Lines go to the command queue: "quit" ends the run and the terminal gets its settings back.
  child.send("Foo bar\r");
  EXPECT_TRUE(child.expect("]Foo bar\r\n"));
  EXPECT_TRUE(child.expect("\x1b[33m[!] Command \"foo\" not found\r\n\x1b[0m"));
  child.send("QUIT\r");
  EXPECT_TRUE(child.expect("]QUIT\r\n"));
  EXPECT_TRUE(child.expect("stopped"));
  EXPECT_FALSE(raw_mode(child.terminal()));
  EXPECT_EQ(child.wait_exit(), 0);
}

TEST(console_input, the_history_keeps_the_newest_hundred_lines)
{
  console_child child;
  ASSERT_TRUE(child.start_on_terminal(80));
  ASSERT_TRUE(child.expect("ready"));
  std::string lines;
  for (int i = 0; i < 101; ++i)
  {
    lines += "line" + std::to_string(i) + "\r";
  }
  child.send(lines);
  EXPECT_TRUE(child.expect("]line100\r\n"));
  // Up stops at the oldest entry kept: line1, as line0 was dropped.
  child.send(std::string(up) + std::string(up) + "\r");
  EXPECT_TRUE(child.expect("]line99\r\n"));
  std::string ups;
  for (int i = 0; i < 102; ++i)
  {
    ups += up;
  }
  child.send(ups + "\r");
  EXPECT_TRUE(child.expect("]line1\r\n"));
  child.send("quit\r");
  EXPECT_EQ(child.wait_exit(), 0);
}

TEST(console_input, a_fatal_signal_still_gives_the_terminal_its_settings_back)
{
  for (const int sig : {SIGABRT, SIGSEGV})
  {
    console_child child;
    ASSERT_TRUE(child.start_on_terminal(80));
    ASSERT_TRUE(child.expect("ready"));
    EXPECT_TRUE(raw_mode(child.terminal()));
    kill(child.pid(), sig);
    const int status = child.wait_exit();
    EXPECT_NE(status, -1) << sig;
    EXPECT_NE(status, 0) << sig;
    EXPECT_FALSE(raw_mode(child.terminal())) << sig;
  }
}

TEST(console_input, interrupt_hang_up_and_terminate_queue_quit_and_restore_the_terminal)
{
  for (const int sig : {SIGINT, SIGHUP, SIGTERM})
  {
    console_child child;
    ASSERT_TRUE(child.start_on_terminal(80));
    ASSERT_TRUE(child.expect("ready"));
    child.send("half typed");
    EXPECT_TRUE(child.expect("half typed"));
    EXPECT_TRUE(raw_mode(child.terminal()));
    kill(child.pid(), sig);
    EXPECT_TRUE(child.expect("stopped")) << sig;
    EXPECT_FALSE(raw_mode(child.terminal())) << sig;
    EXPECT_EQ(child.wait_exit(), 0) << sig;
  }
}

TEST(console_input, lines_from_a_pipe_are_echoed_and_queued_and_end_of_input_keeps_running)
{
  console_child child;
  ASSERT_TRUE(child.start_on_pipes());
  ASSERT_TRUE(child.expect("ready\n"));

  child.send("Foo bar\nsecond line\r\n\n");
  EXPECT_TRUE(child.expect("]Foo bar\n"));
  EXPECT_TRUE(child.expect("]second line\n"));
  EXPECT_TRUE(child.expect("]\n"));
  EXPECT_TRUE(child.expect("[!] Command \"foo\" not found\n"));
  EXPECT_TRUE(child.expect("[!] Command \"second\" not found\n"));

  // A last line without a line break still counts; then the input ends and the main loop keeps going.
  child.send("last");
  child.close_input();
  EXPECT_TRUE(child.expect("]last\n"));
  EXPECT_TRUE(child.expect("[!] Command \"last\" not found\n"));
  child.trigger_message();
  EXPECT_TRUE(child.expect("[*] message while typing\n"));

  kill(child.pid(), SIGTERM);
  EXPECT_TRUE(child.expect("stopped\n"));
  EXPECT_EQ(child.wait_exit(), 0);
}
