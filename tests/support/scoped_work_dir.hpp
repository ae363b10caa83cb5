#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <unistd.h>

// Makes a fresh empty directory the working directory for the lifetime of the object, then removes it.
class scoped_work_dir
{
public:
  scoped_work_dir()
    : previous_(std::filesystem::current_path())
  {
    std::string pattern = (std::filesystem::temp_directory_path() / "qbx-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
    {
      throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
    std::filesystem::current_path(path_);
  }

  ~scoped_work_dir()
  {
    std::error_code ec;
    std::filesystem::current_path(previous_, ec);
    std::filesystem::remove_all(path_, ec);
  }

  scoped_work_dir(const scoped_work_dir&) = delete;
  scoped_work_dir& operator=(const scoped_work_dir&) = delete;

  const std::filesystem::path& path() const
  {
    return path_;
  }

private:
  std::filesystem::path previous_;
  std::filesystem::path path_;
};
