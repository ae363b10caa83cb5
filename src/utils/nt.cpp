/*
 * Fetches built-in resources by id and keeps copies of data in the temp folder. A resource is
 * found in two steps, from the id to a table entry and from the entry's path to the embedded
 * bytes. load_resource_file() only fills in data and name; writing the copy is a separate call.
 */
#include "utils/nt.hpp"

#include <cstdlib>
#include <stdexcept>

#include "platform/embedded.hpp"
#include "utils/io.hpp"
#include "utils/resources.hpp"

namespace utils::nt
{
  std::string load_resource(const int id)
  {
    // Ids that differ only above bit 15 find the same entry: 0x10005 looks up 5.
    const auto* entry = resources::find_resource(id & 0xFFFF);
    if (entry == nullptr)
    {
      return {};
    }

    const auto* copy = platform::embedded::find(entry->path);
    if (copy == nullptr)
    {
      return {};
    }
    // Built from a range, so zero bytes in the data are kept.
    return std::string(copy->begin, copy->end);
  }

  std::string get_temp_folder()
  {
    const char* tmpdir = std::getenv("TMPDIR");
    std::string folder = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp/";
    if (!folder.ends_with('/'))
    {
      folder.push_back('/');
    }
    return folder;
  }

  std::string write_to_temp_folder(const std::string& name, const std::string& data)
  {
    const auto path = get_temp_folder() + name;

    std::string current;
    if (io::read_file(path, &current))
    {
      if (current != data)
      {
        // A failed rewrite is not reported.
        io::write_file(path, data);
      }
      return path;
    }

    if (!io::write_file(path, data))
    {
      throw std::runtime_error("Failed to write file: " + path);
    }
    return path;
  }

  embedded_file load_resource_file(const int id, std::string name)
  {
    embedded_file file{};
    file.data = load_resource(id);
    // A built-in copy of zero length counts as missing here as well.
    if (file.data.empty())
    {
      throw std::runtime_error("Unable to load resource: " + std::to_string(id));
    }
    file.name = std::move(name);
    return file;
  }
}
