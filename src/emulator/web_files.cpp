/*
 * Maps a request path to a regular file below a root directory and answers with that file and a
 * content type. resolve first checks the path as text, then asks the file system where it really
 * leads; handle_request turns a missing result into a 404.
 */
#include "emulator/web_files.hpp"

#include <filesystem>

namespace emulator
{
  namespace
  {
    std::string_view content_type(std::string_view path)
    {
      struct entry
      {
        std::string_view extension;
        std::string_view type;
      };
      static constexpr entry types[] = {
        {".html", "text/html; charset=utf-8"}, {".htm", "text/html; charset=utf-8"},
        {".txt", "text/plain; charset=utf-8"}, {".json", "application/json"},
        {".xml", "application/xml"},           {".css", "text/css"},
        {".js", "text/javascript"},            {".png", "image/png"},
        {".jpg", "image/jpeg"},                {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
      };
      // The dot must belong to the last segment: in "v1.2/readme" it is part of a directory name,
      // so the general type applies. "a.min.JS" yields ".js" after lowering the case.
      const auto dot = path.rfind('.');
      if (dot != std::string_view::npos && path.find('/', dot) == std::string_view::npos)
      {
        const auto extension = utils::string::to_lower(std::string(path.substr(dot)));
        for (const auto& e : types)
        {
          if (extension == e.extension)
          {
            return e.type;
          }
        }
      }
      return "application/octet-stream";
    }
  }

  web_files::web_files(std::string root) : root_(std::move(root))
  {
  }

  std::optional<std::string> web_files::resolve(std::string_view path) const
  {
    if (path.empty())
    {
      return std::nullopt;
    }
    // Every segment must name an entry: no empty, "." or ".." segments, no absolute path.
    std::size_t start = 0;
    // "/a", "a//b" and "a/" all fail through an empty segment. A leading '/' matters most, since
    // joining an absolute path to the root below would discard the root.
    while (true)
    {
      const auto end = path.find('/', start);
      const auto segment = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
      if (segment.empty() || segment == "." || segment == "..")
      {
        return std::nullopt;
      }
      if (end == std::string_view::npos)
      {
        break;
      }
      start = end + 1;
    }

    std::error_code ec;
    // canonical follows links and fails for a path that does not exist. The root is resolved too,
    // so that both sides of the later comparison are free of links.
    const auto root = std::filesystem::canonical(root_, ec);
    if (ec)
    {
      return std::nullopt;
    }
    const auto file = std::filesystem::canonical(root / std::filesystem::path(path), ec);
    if (ec || !std::filesystem::is_regular_file(file, ec))
    {
      return std::nullopt;
    }
    // The resolved file must still lie below the root (a link may point elsewhere).
    const auto relative = file.lexically_relative(root);
    // Compared by path components: with the root "/srv/web", the file "/srv/web2/x" becomes
    // "../web2/x" and is refused, although a plain text prefix would match.
    if (relative.empty() || *relative.begin() == "..")
    {
      return std::nullopt;
    }
    return file.string();
  }

  void web_files::handle_request(const utils::request_params& request, utils::response_params& response,
                                 std::string_view path)
  {
    if (!allow_methods(request, response, "GET, HEAD"))
    {
      return;
    }
    auto file = resolve(path);
    if (!file)
    {
      response.status = 404;
      return;
    }
    // The type follows the requested name, not the link target that resolve may have returned.
    response.headers += fmt::format("Content-Type: {}\r\n", content_type(path));
    response.is_file = true;
    response.file_path = std::move(*file);
  }
}
