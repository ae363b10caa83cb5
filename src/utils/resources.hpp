#pragma once

#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// Data and schema files by numeric id: the file on disk when it can be read, else the built-in copy.
namespace utils::resources
{
  struct resource_entry
  {
    int id;
    std::string_view path; // relative to the working directory
    bool list = false;     // a data file that holds a list: with no value at all it is an empty one
  };

  // Every row of the resource table, in ascending id order.
  std::span<const resource_entry> get_resources();
  // The row of an id or of a path (exact match), or nullptr.
  const resource_entry* find_resource(int id);
  const resource_entry* find_resource(std::string_view path);

  // Throws "invalid resource id {}" for an id outside the table.
  std::string load_resource(int id);
  // Throws "failed to load resource {}" when the text is not JSON. A text that is empty or only JSON white space
  // is null for a file that holds a list, and throws "failed to load resource {}: <path> is empty" for any other.
  nlohmann::json load_json_resource(int id);
  // Whether the value of the data file `id` holds list elements: true for an array; false for null, a number, a
  // bool and an empty object or text, which are an empty list; any other object or text throws
  // "<tag> <path> is not an array".
  bool holds_list(const nlohmann::json& value, int id, std::string_view tag);
  // A data file that holds a list, by the rule of holds_list: the array, or an empty one.
  nlohmann::json load_json_list(int id, std::string_view tag);
}
