#include "support/tls_files.hpp"

#include <cstdlib>
#include <stdexcept>

namespace test_tls
{
  files make_self_signed(const std::filesystem::path& dir)
  {
    files out{(dir / "cert.pem").string(), (dir / "key.pem").string()};
    const std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
                                "-subj /CN=localhost -keyout '" + out.key + "' -out '" + out.cert +
                                "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
    {
      throw std::runtime_error("openssl req failed");
    }
    return out;
  }
}
