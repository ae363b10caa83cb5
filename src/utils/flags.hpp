#pragma once

#include <optional>
#include <string>
#include <unordered_map>

#include "utils/string.hpp"

// Named options of the command line: "-name [value]".
namespace utils::flags
{
  // Flag name as written (without its leading dash) to its value, absent when it had none.
  using flag_map = std::unordered_map<std::string, std::optional<std::string>, string::fnv1a_hash, std::equal_to<>>;

  // Replaces the stored flags with those of this command line; argv[0] is read like any other word.
  void parse(int argc, char** argv);
  // The value of a flag, names compared ignoring ASCII case; nothing when absent or given without a value.
  std::optional<std::string> get_flag(const std::string& name);
  flag_map& get_flags();
}
