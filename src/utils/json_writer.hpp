#pragma once

#include <charconv>
#include <cstdint>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#ifndef QBX_JSON_KEY_ORDER_CHECK
#ifdef NDEBUG
#define QBX_JSON_KEY_ORDER_CHECK 0
#else
#define QBX_JSON_KEY_ORDER_CHECK 1
#endif
#endif

#if QBX_JSON_KEY_ORDER_CHECK
#include <vector>
#endif

// A streaming JSON writer for large replies: it appends compact JSON text to a string, with no tree in between,
// and writes exactly what nlohmann::json::dump() (with the replacing error handler) writes for the same values.
//
//   utils::json::writer w(text);
//   w.begin_object();
//   w.key("list");
//   w.begin_array();
//   w.value(std::uint64_t{1});
//   w.end_array();
//   w.key("name");
//   w.value(std::string_view("text"));
//   w.end_object();
//
// Keys must come in sorted (byte-wise) order, as the tree's objects hold them; debug builds check it. Strings are
// escaped as the tree writes them and checked for UTF-8: each invalid or cut-off sequence becomes U+FFFD.
namespace utils::json
{
  class writer
  {
  public:
    explicit writer(std::string& out) : out_(out) {}

    void begin_object()
    {
      open('{');
    }
    void end_object()
    {
      close('}');
    }
    void begin_array()
    {
      open('[');
    }
    void end_array()
    {
      close(']');
    }

    // The next member's key; its value follows.
    void key(std::string_view name);

    template <typename T>
      requires std::is_integral_v<T> && (!std::is_same_v<T, bool>)
    void value(const T number)
    {
      separate();
      char digits[24];
      const auto end = std::to_chars(digits, digits + sizeof(digits), number).ptr;
      out_.append(digits, static_cast<std::size_t>(end - digits));
    }

    void value(std::nullptr_t)
    {
      separate();
      out_.append("null");
    }

    void value(bool flag)
    {
      separate();
      out_.append(flag ? "true" : "false");
    }

    void value(std::string_view text)
    {
      separate();
      string(text);
    }
    void value(const char* text)
    {
      value(std::string_view(text));
    }

    // A value that is JSON text already (a small tree's dump, written as the tree writes it), copied as it is.
    void raw(std::string_view text)
    {
      separate();
      out_.append(text);
    }

    // Bytes as a string of standard base64 (with padding).
    void base64(const void* bytes, std::size_t size);

    // An array of N integers of T read from a possibly misaligned source, as the record converters write them.
    template <typename T, std::size_t N>
    void int_array(const void* source)
    {
      T values[N];
      std::memcpy(values, source, sizeof(values));
      begin_array();
      for (const auto v : values)
      {
        value(v);
      }
      end_array();
    }

    // Shorthand for key(name) followed by value(v).
    template <typename T>
    void member(const std::string_view name, const T v)
    {
      key(name);
      value(v);
    }

  private:
    void open(char bracket);
    void close(char bracket);

    // The comma before an element or a member that follows another.
    void separate()
    {
      if (after_key_)
      {
        after_key_ = false;
        return;
      }
      if (depth_ > 0)
      {
        const auto bit = std::uint64_t{1} << (depth_ - 1);
        if (has_elements_ & bit)
        {
          out_.push_back(',');
        }
        has_elements_ |= bit;
      }
    }

    void string(std::string_view text);

    std::string& out_;
    // One bit per open level (up to 64): whether it holds an element already.
    std::uint64_t has_elements_ = 0;
    unsigned depth_ = 0;
    bool after_key_ = false;
#if QBX_JSON_KEY_ORDER_CHECK
    // The last key of each open level, for the order check.
    std::vector<std::string> last_keys_;
    std::vector<bool> is_object_;
#endif
  };
}
