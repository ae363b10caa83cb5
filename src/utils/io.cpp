#include "utils/io.hpp"

#include <filesystem>
#include <fstream>

namespace utils::io
{
  bool file_exists(const std::string& path)
  {
    // A directory opens as a stream on Linux but cannot be read; it is not a file.
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
    {
      return false;
    }
    return std::ifstream(path, std::ios::binary).is_open();
  }

  bool read_file(const std::string& path, std::string* out)
  {
    if (out == nullptr)
    {
      return false;
    }
    out->clear();

    // As file_exists, but the file is opened once.
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
    {
      return false;
    }
    std::ifstream stream(path, std::ios::binary);
    if (!stream.is_open())
    {
      return false;
    }

    stream.seekg(0, std::ios::end);
    const auto size = static_cast<std::streamoff>(stream.tellg());
    if (size < 0)
    {
      return false;
    }
    stream.seekg(0, std::ios::beg);

    out->resize(static_cast<std::size_t>(size));
    if (size > 0 && !stream.read(out->data(), size))
    {
      out->clear();
      return false;
    }
    return true;
  }

  bool write_file(const std::string& path, const std::string& data)
  {
    const auto separator = path.find_last_of('/');
    if (separator != std::string::npos && separator > 0)
    {
      std::filesystem::create_directories(path.substr(0, separator));
    }

    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    if (!stream.is_open())
    {
      return false;
    }
    stream.write(data.data(), static_cast<std::streamsize>(data.size()));
    stream.close();
    return !stream.fail();
  }
}
