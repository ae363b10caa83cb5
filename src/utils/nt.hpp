#pragma once

#include <string>

// Built-in copies by resource id and the temp folder.
namespace utils::nt
{
  struct embedded_file
  {
    std::string data;
    std::string name; // file name to write it under
    std::string path; // full path of the written copy; empty until written
  };

  // The built-in copy of a resource (by the low 16 bits of the id); empty when there is none.
  std::string load_resource(int id);
  // TMPDIR, else /tmp/; always ends with '/'.
  std::string get_temp_folder();
  // Writes data to the temp folder under name unless the file there already holds exactly that; returns the path.
  // Throws "Failed to write file: <path>" when no file could be read there and writing fails.
  std::string write_to_temp_folder(const std::string& name, const std::string& data);
  // Throws "Unable to load resource: <id>" when the resource has no built-in copy.
  embedded_file load_resource_file(int id, std::string name);
}
