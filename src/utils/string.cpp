#include "utils/string.hpp"

#include <cstring>

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <iterator>
#include <sstream>

namespace utils::string
{
#if !defined(__cpp_lib_string_resize_and_overwrite)
  namespace
  {
    // libstdc++'s length setter (it writes the terminating null), named through an explicit instantiation, which
    // may name a private member: the library has no public way before resize_and_overwrite.
    void set_length(std::string& s, std::size_t n);

    template <void (std::string::*Setter)(std::size_t)>
    struct length_setter
    {
      friend void set_length(std::string& s, const std::size_t n)
      {
        (s.*Setter)(n);
      }
    };

    template struct length_setter<&std::string::_M_set_length>;
  }
#endif

  void resize_uninitialized(std::string& s, const std::size_t n)
  {
#if defined(__cpp_lib_string_resize_and_overwrite)
    s.resize_and_overwrite(n, [](char*, const std::size_t size) { return size; });
#else
    if (n > s.capacity())
    {
      s.reserve(n); // keeps the characters held
    }
    set_length(s, n);
#endif
  }

  std::string wrap_lines(const std::string& text)
  {
    constexpr std::size_t line_length = 76;

    std::string result;
    result.reserve(text.size() + 2 * (text.size() / line_length) + 2);
    // A break after every full line, whole lines at a time, then the rest and a closing break.
    const std::string_view in(text);
    std::size_t i = 0;
    for (; i + line_length <= in.size(); i += line_length)
    {
      result.append(in.substr(i, line_length));
      result.append("\r\n");
    }
    result.append(in.substr(i));
    result.append("\r\n");
    return result;
  }

  std::string unescape_base64(const std::string_view in)
  {
    // Escapes are rare (a line break every 76 characters at most): the runs between them are found with memchr
    // and copied whole. The next '%' and the next CR are each looked for again only once passed.
    if (in.empty())
    {
      return {};
    }
    std::string result(in.size(), '\0');
    const char* p = in.data();
    const char* const end = p + in.size();
    const auto next = [end](const char* from, const char c) {
      const void* found = std::memchr(from, c, static_cast<std::size_t>(end - from));
      return found ? static_cast<const char*>(found) : end;
    };
    const char* percent = next(p, '%');
    const char* cr = next(p, '\r');
    char* out = result.data();
    while (p < end)
    {
      if (percent < p)
      {
        percent = next(p, '%');
      }
      if (cr < p)
      {
        cr = next(p, '\r');
      }
      const char* const stop = std::min(percent, cr);
      std::memcpy(out, p, static_cast<std::size_t>(stop - p));
      out += stop - p;
      p = stop;
      if (p == end)
      {
        break;
      }
      const std::string_view rest(p, static_cast<std::size_t>(end - p));
      if (rest.starts_with("%2B"))
      {
        *out++ = '+';
        p += 3;
      }
      else if (rest.starts_with("\r\n"))
      {
        p += 2;
      }
      else
      {
        *out++ = *p++;
      }
    }
    result.resize(static_cast<std::size_t>(out - result.data()));
    return result;
  }

  std::string dump_hex(const std::string& bytes, const std::string& separator, const bool upper)
  {
    std::string result;
    result.reserve(bytes.size() * (2 + separator.size()));
    for (std::size_t i = 0; i < bytes.size(); ++i)
    {
      if (i != 0)
      {
        result.append(separator);
      }
      const auto byte = static_cast<unsigned char>(bytes[i]);
      if (upper)
      {
        fmt::format_to(std::back_inserter(result), "{:02X}", byte);
      }
      else
      {
        fmt::format_to(std::back_inserter(result), "{:02x}", byte);
      }
    }
    return result;
  }

  std::vector<std::string> split(const std::string& text, const char delimiter)
  {
    std::vector<std::string> result;
    std::istringstream stream(text);
    std::string piece;
    while (std::getline(stream, piece, delimiter))
    {
      result.push_back(std::move(piece));
    }
    return result;
  }

  std::string to_lower(std::string text)
  {
    for (auto& c : text)
    {
      // The "C" locale only maps A-Z.
      if (c >= 'A' && c <= 'Z')
      {
        c = static_cast<char>(c - 'A' + 'a');
      }
    }
    return text;
  }

  std::optional<std::uint64_t> parse_uint64(const std::string_view text)
  {
    std::uint64_t value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end)
    {
      return std::nullopt;
    }
    return value;
  }

  std::string replace_all(std::string text, const std::string& from, const std::string& to)
  {
    if (from.empty())
    {
      return text;
    }

    std::size_t position = 0;
    while ((position = text.find(from, position)) != std::string::npos)
    {
      text.replace(position, from.size(), to);
      position += to.size();
    }
    return text;
  }

  std::size_t utf8_sequence(const std::string_view text, const std::size_t i, std::size_t& valid)
  {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF; // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF)
    {
      length = 2;
    }
    else if (lead >= 0xE0 && lead <= 0xEF)
    {
      length = 3;
      low = lead == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
      high = lead == 0xED ? 0x9F : 0xBF; // no surrogates
    }
    else if (lead >= 0xF0 && lead <= 0xF4)
    {
      length = 4;
      low = lead == 0xF0 ? 0x90 : 0x80;  // no overlong forms
      high = lead == 0xF4 ? 0x8F : 0xBF; // nothing above U+10FFFF
    }
    else
    {
      valid = 0;
      return 0;
    }
    valid = 1;
    for (std::size_t k = 1; k < length; ++k)
    {
      if (i + k >= text.size())
      {
        return length;
      }
      const auto c = static_cast<unsigned char>(text[i + k]);
      if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF))
      {
        return length;
      }
      ++valid;
    }
    return length;
  }

  std::size_t utf8_sequence_length(const std::string_view text, const std::size_t i)
  {
    if (static_cast<unsigned char>(text[i]) < 0x80)
    {
      return 1;
    }
    std::size_t valid = 0;
    const auto length = utf8_sequence(text, i, valid);
    return length != 0 && valid == length ? length : 0;
  }

  bool is_utf8(const std::string_view text)
  {
    for (std::size_t i = 0; i < text.size();)
    {
      const auto length = utf8_sequence_length(text, i);
      if (length == 0)
      {
        return false;
      }
      i += length;
    }
    return true;
  }

  std::string strip_control_characters(const std::string_view text)
  {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();)
    {
      const auto lead = static_cast<unsigned char>(text[i]);
      const auto length = std::max<std::size_t>(utf8_sequence_length(text, i), 1);
      const bool c0 = lead < 0x20 || lead == 0x7F;
      const bool c1 = length == 2 && lead == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
      if (!c0 && !c1)
      {
        out.append(text.substr(i, length));
      }
      i += length;
    }
    return out;
  }
}
