#pragma once

#include <filesystem>
#include <string>

// A self-signed certificate and key for loopback HTTPS tests, made with openssl in a directory of the caller.
namespace test_tls
{
  struct files
  {
    std::string cert;
    std::string key;
  };

  // Throws when openssl fails.
  files make_self_signed(const std::filesystem::path& dir);
}
