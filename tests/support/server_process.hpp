#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

// The server binary started in a temporary working directory of its own, with a pipe for its console input and
// its output collected as it comes. Every wait is bounded.
namespace e2e
{
  class temp_dir
  {
  public:
    temp_dir();
    ~temp_dir();
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
  };

  class server_process
  {
  public:
    // Writes config.json into dir and starts the binary there with "-working_dir".
    server_process(const std::filesystem::path& dir, const nlohmann::json& config);
    ~server_process();

    // Waits until the output holds the text; false after the time-out.
    bool wait_for_output(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Waits until a whole line holding the text has arrived and returns it (without its line end); nullopt after
    // the time-out.
    std::optional<std::string> wait_for_line(const std::string& text,
                                             std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Waits until the HTTP port accepts a request; false after the time-out or when the process ended.
    bool wait_until_serving(unsigned short port, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // The exit status, or nullopt when the process did not end in time (it is then killed).
    std::optional<int> wait_for_exit(std::chrono::milliseconds timeout = std::chrono::seconds(20));

    void send_line(const std::string& line);
    void signal(int sig);
    std::string output() const;
    pid_t pid() const { return pid_; }

  private:
    bool running();
    // Waits until `find` answers for the output so far; its answer, or nullopt after the time-out or the end of
    // the process.
    std::optional<std::string> wait_for(const std::function<std::optional<std::string>(const std::string&)>& find,
                                        std::chrono::milliseconds timeout);

    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    int stdout_fd_ = -1;
    std::optional<int> status_;
    mutable std::mutex mutex_;
    std::string output_;
    std::thread reader_;
  };
}
