#include "platform/terminal.hpp"

#include <array>
#include <atomic>
#include <csignal>
#include <cstdlib>

#include <fmt/format.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace platform::terminal
{
  namespace
  {
    // Written once before raw mode is switched on; read by the signal handlers.
    termios saved_settings{};
    int saved_fd = -1;
    std::atomic<bool> raw_active{false};

    constexpr std::array fatal_signals{SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};
    std::array<struct sigaction, fatal_signals.size()> previous_actions{};

    void on_fatal_signal(const int sig, siginfo_t* info, void*)
    {
      restore();
      for (std::size_t i = 0; i < fatal_signals.size(); ++i)
      {
        if (fatal_signals[i] == sig)
        {
          sigaction(sig, &previous_actions[i], nullptr);
        }
      }
      // A fault repeats when the handler returns and then reaches the previous handler; a signal sent by
      // someone does not, so it is raised again.
      if (info == nullptr || info->si_code <= 0 || sig == SIGABRT)
      {
        raise(sig);
      }
    }

    void install_fatal_handlers()
    {
      static bool installed = false;
      if (std::exchange(installed, true))
      {
        return;
      }
      for (std::size_t i = 0; i < fatal_signals.size(); ++i)
      {
        struct sigaction action{};
        action.sa_sigaction = on_fatal_signal;
        action.sa_flags = SA_SIGINFO | SA_RESETHAND;
        sigemptyset(&action.sa_mask);
        sigaction(fatal_signals[i], &action, &previous_actions[i]);
      }
      std::atexit(restore);
    }
  }

  bool is_terminal(const int fd)
  {
    return isatty(fd) == 1;
  }

  bool enter_raw_mode(const int fd)
  {
    if (raw_active || !is_terminal(fd))
    {
      return raw_active;
    }
    termios settings{};
    if (tcgetattr(fd, &settings) != 0)
    {
      return false;
    }
    saved_settings = settings;
    saved_fd = fd;
    install_fatal_handlers();

    settings.c_lflag &= ~(ICANON | ECHO);
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    raw_active = true;
    if (tcsetattr(fd, TCSANOW, &settings) != 0)
    {
      raw_active = false;
      return false;
    }
    return true;
  }

  void restore()
  {
    if (raw_active.exchange(false))
    {
      tcsetattr(saved_fd, TCSANOW, &saved_settings);
    }
  }

  int window_width(const int fd)
  {
    winsize size{};
    if (ioctl(fd, TIOCGWINSZ, &size) != 0)
    {
      return 0;
    }
    return size.ws_col;
  }

  std::string_view colour(const int type)
  {
    switch (type)
    {
    case 1:
      return "\x1b[31m"; // red
    case 2:
      return "\x1b[36m"; // green and blue
    case 3:
      return "\x1b[33m"; // red and green
    default:
      return {};
    }
  }

  std::string cursor_to_column(const int column)
  {
    return column <= 0 ? std::string("\r") : fmt::format("\r\x1b[{}C", column);
  }

  std::string title(const std::string_view text)
  {
    return fmt::format("\x1b]0;{}\x07", text);
  }
}
