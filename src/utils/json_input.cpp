#include "utils/json_input.hpp"

#include <cstring>
#include <memory>

#include <simdjson.h>

namespace utils::json_input
{
  bool nesting_within(const std::string_view text, const std::size_t max_depth) noexcept
  {
    std::size_t depth = 0;
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end)
    {
      const char c = *p++;
      switch (c)
      {
      case '"':
        // To the closing quote: the next quote not escaped by a backslash.
        while (p < end)
        {
          const char d = *p++;
          if (d == '"')
          {
            break;
          }
          if (d == '\\' && p < end)
          {
            ++p;
          }
        }
        break;
      case '[':
      case '{':
        if (++depth > max_depth)
        {
          return false;
        }
        break;
      case ']':
      case '}':
        if (depth > 0)
        {
          --depth;
        }
        break;
      default:
        break;
      }
    }
    return true;
  }

  namespace
  {
    // Texts up to this size are parsed by simdjson on a parser kept per thread, whose buffers grow to about 15
    // bytes per byte of the largest text it has read; longer ones go to nlohmann's parser alone.
    constexpr std::size_t simd_max_size = 128 * 1024;

    // Builds nlohmann's value of a simdjson element as nlohmann's own parser would: non-negative integers
    // unsigned, negative ones signed, a repeated key keeping its last value. False when the value nests deeper
    // than max_depth. simdjson reads "-0" and "0" alike, nlohmann as a signed and an unsigned zero: zeros are
    // made unsigned and noted.
    struct converter
    {
      std::size_t max_depth;
      bool zero_integer = false;

      bool convert(const simdjson::dom::element element, nlohmann::json& out, const std::size_t depth)
      {
        using simdjson::dom::element_type;
        switch (element.type())
        {
        case element_type::ARRAY:
        {
          if (depth >= max_depth)
          {
            return false;
          }
          const auto array = element.get_array().value_unsafe();
          out = nlohmann::json::array();
          auto& list = out.get_ref<nlohmann::json::array_t&>();
          list.reserve(array.size());
          for (const auto child : array)
          {
            if (!convert(child, list.emplace_back(), depth + 1))
            {
              return false;
            }
          }
          return true;
        }
        case element_type::OBJECT:
        {
          if (depth >= max_depth)
          {
            return false;
          }
          const auto object = element.get_object().value_unsafe();
          out = nlohmann::json::object();
          auto& map = out.get_ref<nlohmann::json::object_t&>();
          for (const auto field : object)
          {
            if (!convert(field.value, map[std::string(field.key)], depth + 1))
            {
              return false;
            }
          }
          return true;
        }
        case element_type::INT64:
        {
          const auto v = element.get_int64().value_unsafe();
          if (v >= 0)
          {
            zero_integer = zero_integer || v == 0;
            out = static_cast<std::uint64_t>(v);
          }
          else
          {
            out = v;
          }
          return true;
        }
        case element_type::UINT64:
          out = element.get_uint64().value_unsafe();
          return true;
        case element_type::DOUBLE:
          out = element.get_double().value_unsafe();
          return true;
        case element_type::STRING:
          out = std::string(element.get_string().value_unsafe());
          return true;
        case element_type::BOOL:
          out = element.get_bool().value_unsafe();
          return true;
        case element_type::NULL_VALUE:
          out = nullptr;
          return true;
        }
        return false;
      }
    };

    // Whether the text may hold the number -0: a '-' then '0' right after the start, '[', ':' or ',' (blanks
    // between). Strings may hold that too, which only costs the slower path.
    bool may_hold_minus_zero(const std::string_view text)
    {
      for (auto i = text.find('-'); i != std::string_view::npos; i = text.find('-', i + 1))
      {
        if (i + 1 >= text.size() || text[i + 1] != '0')
        {
          continue;
        }
        auto j = i;
        while (j > 0 && (text[j - 1] == ' ' || text[j - 1] == '\t' || text[j - 1] == '\n' || text[j - 1] == '\r'))
        {
          --j;
        }
        if (j == 0 || text[j - 1] == '[' || text[j - 1] == ':' || text[j - 1] == ',')
        {
          return true;
        }
      }
      return false;
    }

    // simdjson's reading of the text, when it reads it and the result is certainly nlohmann's.
    bool parse_simd(const std::string_view text, const std::size_t max_depth, nlohmann::json& out)
    {
      if (text.empty() || text.size() > simd_max_size)
      {
        return false;
      }
      struct state
      {
        simdjson::dom::parser parser{simd_max_size};
        // The text with the zeroed padding that simdjson reads past its end.
        std::unique_ptr<char[]> padded{new char[simd_max_size + simdjson::SIMDJSON_PADDING]()};
      };
      thread_local state local;
      std::memcpy(local.padded.get(), text.data(), text.size());
      std::memset(local.padded.get() + text.size(), 0, simdjson::SIMDJSON_PADDING);
      simdjson::dom::element root;
      if (local.parser.parse(local.padded.get(), text.size(), false).get(root) != simdjson::SUCCESS)
      {
        return false;
      }
      converter c{max_depth};
      if (!c.convert(root, out, 0))
      {
        return false;
      }
      // A zero read as "0" (unsigned) may have been "-0" (signed for nlohmann).
      return !c.zero_integer || !may_hold_minus_zero(text);
    }
  }

  nlohmann::json parse(const std::string_view text, const std::size_t max_depth)
  {
    nlohmann::json result;
    if (parse_simd(text, max_depth, result))
    {
      return result;
    }
    // What simdjson refuses, or may read otherwise, nlohmann's parser decides.
    if (!nesting_within(text, max_depth))
    {
      return nlohmann::json(nlohmann::json::value_t::discarded);
    }
    return nlohmann::json::parse(text, nullptr, false);
  }
}
