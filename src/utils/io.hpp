#pragma once

#include <string>

// Whole-file reads and writes; relative paths are taken from the working directory.
namespace utils::io
{
  // True when the path names a file that can be opened for reading.
  bool file_exists(const std::string& path);
  // Clears *out and reads the whole file into it; false when out is null or the file cannot be read.
  bool read_file(const std::string& path, std::string* out);
  // Creates the missing parent directories (a failure throws std::filesystem::filesystem_error), then writes
  // the file anew; false when it cannot be opened or written.
  bool write_file(const std::string& path, const std::string& data);
}
