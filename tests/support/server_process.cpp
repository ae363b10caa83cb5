#include "support/server_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

#include "support/http_client.hpp"

extern char** environ;

namespace e2e
{
  temp_dir::temp_dir()
  {
    char pattern[] = "/tmp/qbx_e2e_XXXXXX";
    if (!::mkdtemp(pattern))
    {
      throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
  }

  temp_dir::~temp_dir()
  {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }

  server_process::server_process(const std::filesystem::path& dir, const nlohmann::json& config)
  {
    // A line written after the server ended must not end the test.
    ::signal(SIGPIPE, SIG_IGN);
    std::ofstream(dir / "config.json") << config.dump(2);

    int in_pipe[2], out_pipe[2];
    if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0)
    {
      throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 2);

    const std::string binary = QBX_SERVER_BINARY;
    const std::string dir_text = dir.string();
    char* argv[] = {const_cast<char*>(binary.c_str()), const_cast<char*>("-working_dir"),
                    const_cast<char*>(dir_text.c_str()), nullptr};
    const int rc = ::posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    if (rc != 0)
    {
      ::close(in_pipe[1]);
      ::close(out_pipe[0]);
      throw std::runtime_error("posix_spawn failed");
    }
    stdin_fd_ = in_pipe[1];
    stdout_fd_ = out_pipe[0];
    reader_ = std::thread([this] {
      char buffer[4096];
      for (;;)
      {
        const auto n = ::read(stdout_fd_, buffer, sizeof(buffer));
        if (n <= 0)
        {
          return;
        }
        std::lock_guard lock(mutex_);
        output_.append(buffer, static_cast<std::size_t>(n));
      }
    });
  }

  server_process::~server_process()
  {
    if (running())
    {
      ::kill(pid_, SIGKILL);
      wait_for_exit(std::chrono::seconds(5));
    }
    if (stdin_fd_ >= 0)
    {
      ::close(stdin_fd_);
    }
    if (reader_.joinable())
    {
      reader_.join();
    }
    ::close(stdout_fd_);
  }

  bool server_process::running()
  {
    if (status_)
    {
      return false;
    }
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_)
    {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return false;
    }
    return true;
  }

  std::optional<std::string> server_process::wait_for(
    const std::function<std::optional<std::string>(const std::string&)>& find, std::chrono::milliseconds timeout)
  {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;)
    {
      if (auto found = find(output()))
      {
        return found;
      }
      if (std::chrono::steady_clock::now() >= deadline)
      {
        return std::nullopt;
      }
      if (!running())
      {
        // Let the reader take the last of the output.
        if (reader_.joinable())
        {
          reader_.join();
        }
        return find(output());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  bool server_process::wait_for_output(const std::string& text, std::chrono::milliseconds timeout)
  {
    return wait_for(
             [&](const std::string& out) {
               return out.find(text) != std::string::npos ? std::optional<std::string>("") : std::nullopt;
             },
             timeout)
      .has_value();
  }

  std::optional<std::string> server_process::wait_for_line(const std::string& text, std::chrono::milliseconds timeout)
  {
    // The reader appends the output as it arrives, so a line may still be on its way.
    return wait_for(
      [&](const std::string& out) -> std::optional<std::string> {
        const auto at = out.find(text);
        const auto end = at == std::string::npos ? std::string::npos : out.find('\n', at);
        if (end == std::string::npos)
        {
          return std::nullopt;
        }
        const auto start = out.rfind('\n', at);
        const auto first = start == std::string::npos ? 0 : start + 1;
        return out.substr(first, end - first);
      },
      timeout);
  }

  bool server_process::wait_until_serving(unsigned short port, std::chrono::milliseconds timeout)
  {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline && running())
    {
      test_http::request r;
      r.url = "http://127.0.0.1:" + std::to_string(port) + "/";
      r.timeout_ms = 1000;
      if (test_http::send(r).status != 0)
      {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  std::optional<int> server_process::wait_for_exit(std::chrono::milliseconds timeout)
  {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (running())
    {
      if (std::chrono::steady_clock::now() >= deadline)
      {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        status_ = 128 + SIGKILL;
        return std::nullopt;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The output is complete once the reader has met the end of the pipe.
    if (reader_.joinable())
    {
      reader_.join();
    }
    return status_;
  }

  void server_process::send_line(const std::string& line)
  {
    const std::string text = line + "\n";
    [[maybe_unused]] const auto n = ::write(stdin_fd_, text.data(), text.size());
  }

  void server_process::signal(int sig)
  {
    ::kill(pid_, sig);
  }

  std::string server_process::output() const
  {
    std::lock_guard lock(mutex_);
    return output_;
  }
}
