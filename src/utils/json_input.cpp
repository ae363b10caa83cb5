#include "utils/json_input.hpp"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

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
    // Texts up to this size are parsed by simdjson, longer ones by nlohmann's parser alone. A simdjson parser's
    // buffers grow to about 16 bytes per byte of the longest text it has read, and it keeps them.
    constexpr std::size_t simd_max_size = 128 * 1024;
    // Each thread keeps a parser for texts up to this size (most requests are a few hundred bytes), about 256 KiB
    // at most. Longer texts (checkpoint saves, 50 to 128 KiB) borrow a shared parser: kept one per thread, they
    // would hold 2 MiB in each of a hundred workers.
    constexpr std::size_t thread_parser_size = 16 * 1024;
    // The shared parsers kept between texts; a text that finds none makes its own, dropped after it when this
    // many are kept.
    constexpr std::size_t shared_parsers_kept = 8;

    std::atomic<std::size_t> capacity_alive{0};

    // A simdjson parser for texts up to its size, with the copy of the text and the zeroed padding that simdjson
    // reads past its end.
    class simd_parser
    {
    public:
      explicit simd_parser(const std::size_t size)
        : parser_{size}, padded_{new char[size + simdjson::SIMDJSON_PADDING]}
      {
      }
      simd_parser(const simd_parser&) = delete;
      simd_parser& operator=(const simd_parser&) = delete;
      ~simd_parser() { capacity_alive -= counted_; }

      simdjson::error_code parse(const std::string_view text, simdjson::dom::element& root)
      {
        std::memcpy(padded_.get(), text.data(), text.size());
        std::memset(padded_.get() + text.size(), 0, simdjson::SIMDJSON_PADDING);
        const auto error = parser_.parse(padded_.get(), text.size(), false).get(root);
        capacity_alive += parser_.capacity() - counted_;
        counted_ = parser_.capacity();
        return error;
      }

    private:
      simdjson::dom::parser parser_;
      std::unique_ptr<char[]> padded_;
      std::size_t counted_ = 0; // the capacity counted in capacity_alive
    };

    class shared_parsers
    {
    public:
      shared_parsers() { kept_.reserve(shared_parsers_kept); }

      std::unique_ptr<simd_parser> take()
      {
        {
          std::lock_guard lock(mutex_);
          if (!kept_.empty())
          {
            auto parser = std::move(kept_.back());
            kept_.pop_back();
            return parser;
          }
        }
        return std::make_unique<simd_parser>(simd_max_size);
      }

      // A parser past the kept ones is freed on leaving, outside the lock.
      void give_back(std::unique_ptr<simd_parser> parser)
      {
        std::lock_guard lock(mutex_);
        if (kept_.size() < shared_parsers_kept)
        {
          kept_.push_back(std::move(parser));
        }
      }

    private:
      std::mutex mutex_;
      std::vector<std::unique_ptr<simd_parser>> kept_;
    };

    shared_parsers& shared()
    {
      static shared_parsers parsers;
      return parsers;
    }

    // Gives a borrowed parser back when the text's value is made.
    struct borrowed_parser
    {
      std::unique_ptr<simd_parser> parser;
      ~borrowed_parser()
      {
        if (parser)
        {
          shared().give_back(std::move(parser));
        }
      }
    };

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
      borrowed_parser borrowed;
      simdjson::dom::element root;
      simdjson::error_code error;
      if (text.size() <= thread_parser_size)
      {
        thread_local simd_parser local(thread_parser_size);
        error = local.parse(text, root);
      }
      else
      {
        borrowed.parser = shared().take();
        error = borrowed.parser->parse(text, root);
      }
      if (error != simdjson::SUCCESS)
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

  std::size_t parser_capacity()
  {
    return capacity_alive.load();
  }
}
