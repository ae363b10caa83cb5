#pragma once

#include <fstream>
#include <sstream>
#include <string>

// Files of the source tree as the tests read them: shipped resources and samples, documents.
namespace test
{
  // The bytes of a file by its path relative to the source tree; "" when it cannot be read.
  inline std::string source_file(const std::string& relative)
  {
    std::ifstream in(std::string(QBX_SOURCE_DIR) + "/" + relative, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
}
