#pragma once

#include <atomic>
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

// A streaming JSON writer for large replies: it writes compact JSON text into a string, with no tree in between,
// and writes exactly what nlohmann::json::dump() (with the replacing error handler) writes for the same values.
//
//   utils::json::writer w(text, expected_size);
//   w.begin_object();
//   w.key("list");
//   w.begin_array();
//   w.value(std::uint64_t{1});
//   w.end_array();
//   w.key("name");
//   w.value(std::string_view("text"));
//   w.end_object();
//   w.finish(); // or the writer's end: `text` holds the JSON text
//
// The writer owns the string's buffer while it writes: it keeps the string as long as its buffer (growing it
// geometrically, at once to the size hint) and writes each value straight into it, so a value costs no call of
// the string's own and no temporary. The string holds the text (and its right size) after finish() or the
// writer's end; writing may go on after finish().
//
// Keys must come in sorted (byte-wise) order, as the tree's objects hold them; debug builds check it. Strings are
// escaped as the tree writes them and checked for UTF-8: each invalid or cut-off sequence becomes U+FFFD.
namespace utils::json
{
  // Bytes that a JSON string holds as they are; everything else takes an escape or the UTF-8 check.
  constexpr bool is_plain(const unsigned char c)
  {
    return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
  }

  class writer
  {
  public:
    // Writes after what `out` holds. size_hint: the expected size of the whole string, made room for at once.
    explicit writer(std::string& out, std::size_t size_hint = 0);
    ~writer()
    {
      finish();
    }
    writer(const writer&) = delete;
    writer& operator=(const writer&) = delete;

    // Gives the string its size: the text written so far. Returns that size.
    std::size_t finish()
    {
      const auto size = static_cast<std::size_t>(cursor_ - out_.data());
      out_.resize(size);
      end_ = cursor_;
      return size;
    }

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

    // The next member's key; its value follows. Inline, so that a key written from a literal name (the usual
    // one) is checked and copied as a constant where it is written.
    void key(const std::string_view name)
    {
#if QBX_JSON_KEY_ORDER_CHECK
      check_key(name);
#endif
      bool plain = !name.empty() && name.size() <= 32;
      // Unrolled whole, a literal name's check folds away (left as a loop, it ran for every key written).
#pragma GCC unroll 32
      for (const char c : name)
      {
        plain = plain && is_plain(static_cast<unsigned char>(c));
      }
      if (!plain)
      {
        escaped_key(name);
        return;
      }
      separate_with_room(name.size() + 3);
      char* o = cursor_;
      *o = '"';
      std::memcpy(o + 1, name.data(), name.size());
      o += name.size() + 1;
      o[0] = '"';
      o[1] = ':';
      cursor_ = o + 2;
      after_key_ = true;
    }

    template <typename T>
      requires std::is_integral_v<T> && (!std::is_same_v<T, bool>)
    void value(const T number)
    {
      // A comma, a sign and 20 digits at most.
      room(22);
      separate();
      if (number >= 0 && number < 1000)
      {
        // The usual number, a count, a level or a small index: up to three digits without to_chars' length loop
        // (four digits measured no faster).
        const auto n = static_cast<unsigned>(number);
        char* o = cursor_;
        if (n >= 100)
        {
          *o++ = static_cast<char>('0' + n / 100);
        }
        if (n >= 10)
        {
          *o++ = static_cast<char>('0' + n / 10 % 10);
        }
        *o++ = static_cast<char>('0' + n % 10);
        cursor_ = o;
        return;
      }
      cursor_ = std::to_chars(cursor_, cursor_ + 21, number).ptr;
    }

    void value(std::nullptr_t)
    {
      literal("null", 4);
    }

    void value(bool flag)
    {
      flag ? literal("true", 4) : literal("false", 5);
    }

    void value(std::string_view text)
    {
      separate_with_room(0);
      string(text);
    }
    void value(const char* text)
    {
      value(std::string_view(text));
    }

    // A value that is JSON text already (a small tree's dump, written as the tree writes it), copied as it is.
    void raw(std::string_view text)
    {
      separate_with_room(text.size());
      put(text.data(), text.size());
    }

    // A value whose text the caller writes straight into the buffer: room for at most n bytes of it (after its
    // separator), written from the pointer returned, then raw_end with the end of what was written.
    char* raw_room(const std::size_t n)
    {
      separate_with_room(n);
      return cursor_;
    }
    void raw_end(char* const end)
    {
      cursor_ = end;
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
#if QBX_JSON_KEY_ORDER_CHECK
    void check_key(std::string_view name);
#endif
    // A key that is empty, long, or needs escaping or the UTF-8 check.
    void escaped_key(std::string_view name);

    void open(char bracket);
    void close(const char bracket)
    {
      room(1);
      --depth_;
      *cursor_++ = bracket;
    }

    // Makes room for n more bytes after the cursor.
    void room(const std::size_t n)
    {
      if (static_cast<std::size_t>(end_ - cursor_) < n)
      {
        grow(n);
      }
    }
    void grow(std::size_t n);

    // The bytes, with room made for them before.
    void put(const char* bytes, const std::size_t size)
    {
      if (size != 0) // an empty view may hold no pointer
      {
        std::memcpy(cursor_, bytes, size);
        cursor_ += size;
      }
    }

    void literal(const char* text, const std::size_t size)
    {
      separate_with_room(size);
      put(text, size);
    }

    // The comma before an element or a member that follows another; room for it made before.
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
          *cursor_++ = ',';
        }
        has_elements_ |= bit;
      }
    }
    // The comma and room for n bytes after it.
    void separate_with_room(const std::size_t n)
    {
      room(n + 1);
      separate();
    }

    // A string value or key, quoted and escaped; makes its own room.
    void string(std::string_view text);

    std::string& out_;
    // The next byte to write and the end of the string's buffer.
    char* cursor_;
    char* end_;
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

  // The size of the texts that one place writes, learnt from the last one: room for the next text at once (texts
  // of one kind differ little), an eighth more for one that grew. Shared by the threads that write there.
  class size_hint
  {
  public:
    explicit size_hint(const std::size_t first) : last_(first) {}

    std::size_t next() const
    {
      const auto last = last_.load(std::memory_order_relaxed);
      return last + last / 8;
    }
    void learn(const std::size_t size)
    {
      last_.store(size, std::memory_order_relaxed);
    }

  private:
    std::atomic<std::size_t> last_;
  };
}
