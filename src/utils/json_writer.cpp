/*
 * Grows the output buffer, opens nesting levels and encodes strings, unusual keys and base64 for
 * the streaming JSON writer. The encoders first make room for their worst case, then write through
 * raw pointers with no further bounds checks, and move cursor_ past the result at the end. The
 * comma is settled before the value itself, from after_key_ and the level's bit in has_elements_.
 * Making room can move the buffer, so a pointer into it must be taken after the last such call.
 */
#include "utils/json_writer.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "utils/string.hpp"

namespace utils::json
{
  namespace
  {
    constexpr char hex_digits[] = "0123456789abcdef";
    constexpr char base64_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    constexpr char replacement[] = "\xEF\xBF\xBD"; // U+FFFD

    // Whether no byte of the text needs an escape or the UTF-8 check; eight bytes at a time.
    bool all_plain(const std::string_view text)
    {
      constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
      // Subtracting one from each byte sets the high bit of a zero byte, and ~x discards bytes
      // that had it set already. A borrow can flag a byte wrongly only above a byte that is truly
      // zero, so the answer for the whole word stays exact.
      const auto has_zero_byte = [](const std::uint64_t x) { return (x - ones) & ~x & highs; };
      std::size_t i = 0;
      for (; i + 8 <= text.size(); i += 8)
      {
        // The copy through memcpy allows text at any alignment. XOR with a repeated character
        // turns its matches into zero bytes, and for the range test 0x1f - 0x20 wraps to 0xff,
        // which has the high bit set, while 0x20 gives 0.
        std::uint64_t x;
        std::memcpy(&x, text.data() + i, 8);
        // A byte of 0x80 or more, below 0x20 (with the high bit clear), a quote or a backslash.
        if ((x & highs) || ((x - 0x20 * ones) & ~x & highs) || has_zero_byte(x ^ ('"' * ones)) ||
            has_zero_byte(x ^ ('\\' * ones)))
        {
          return false;
        }
      }
      for (; i < text.size(); ++i)
      {
        if (!is_plain(static_cast<unsigned char>(text[i])))
        {
          return false;
        }
      }
      return true;
    }
  }

  writer::writer(std::string& out, const std::size_t size_hint) : out_(out)
  {
    // Must be read before the resize, which changes size(). Capacity is never below the present
    // size, so the resize cannot cut off text already there, even with a hint of 0.
    const auto start = out_.size();
    // The room past the text is written before the writer's end gives the string its size.
    utils::string::resize_uninitialized(out_, std::max(size_hint, out_.capacity()));
    cursor_ = out_.data() + start;
    end_ = out_.data() + out_.size();
  }

  void writer::grow(const std::size_t n)
  {
    const auto used = static_cast<std::size_t>(cursor_ - out_.data());
    // Computed before the string is shortened below, since it doubles the old size. With 300 bytes
    // full and 10 more wanted, the result is max(310, 600, 256) = 600.
    const auto size = std::max({used + n, 2 * out_.size(), std::size_t{256}});
    // Only the text written moves to the new buffer.
    utils::string::resize_uninitialized(out_, used);
    utils::string::resize_uninitialized(out_, size);
    // The text may now lie at another address, so both pointers are rebuilt from the offset.
    cursor_ = out_.data() + used;
    end_ = out_.data() + out_.size();
  }

#if QBX_JSON_KEY_ORDER_CHECK
  void writer::check_key(const std::string_view name)
  {
    if (depth_ == 0 || !is_object_[depth_ - 1])
    {
      throw std::logic_error("[json writer] a key outside an object");
    }
    auto& last = last_keys_[depth_ - 1];
    // The level's element bit is still clear for its first key, so that one passes whatever it is,
    // even empty. This relies on key() calling the check before separate() sets the bit. The
    // comparison is strict, so a repeated key throws too.
    if ((has_elements_ & (std::uint64_t{1} << (depth_ - 1))) && !(last < name))
    {
      throw std::logic_error("[json writer] key \"" + std::string(name) + "\" written after \"" + last + "\"");
    }
    last.assign(name);
  }
#endif

  void writer::escaped_key(const std::string_view name)
  {
    // Room for the comma alone, as string() makes its own room for the quoted name and the colon
    // gets its byte afterwards.
    separate_with_room(0);
    string(name);
    room(1);
    *cursor_++ = ':';
    // Set only after the name is written, so that the next separate() belongs to the value and
    // puts no comma after the colon.
    after_key_ = true;
  }

  void writer::open(const char bracket)
  {
    // Runs while depth_ still names the parent, so the comma and the element bit go to the parent
    // level.
    separate_with_room(1);
    *cursor_++ = bracket;
    // has_elements_ has 64 bits, one for each level; a deeper level would need a shift by 64 or
    // more, which is undefined.
    if (depth_ >= 64)
    {
      throw std::logic_error("[json writer] nested too deeply");
    }
    ++depth_;
    // An earlier sibling at this depth may have left the bit set, which would put a comma before
    // the first element here.
    has_elements_ &= ~(std::uint64_t{1} << (depth_ - 1));
#if QBX_JSON_KEY_ORDER_CHECK
    last_keys_.resize(depth_);
    is_object_.resize(depth_);
    last_keys_[depth_ - 1].clear();
    is_object_[depth_ - 1] = bracket == '{';
#endif
  }

  void writer::base64(const void* bytes, const std::size_t size)
  {
    // Two quotes and four characters for each started group of three bytes: 4 bytes take 2 + 4 * 2
    // = 10.
    separate_with_room(2 + 4 * ((size + 2) / 3));
    const auto* in = static_cast<const unsigned char*>(bytes);
    char* o = cursor_;
    *o++ = '"';
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3)
    {
      // Three bytes form 24 bits, read as four 6-bit indexes from the top: 4d 61 6e gives 19, 22,
      // 5, 46, which is "TWFu".
      const std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
      *o++ = base64_alphabet[(v >> 18) & 63];
      *o++ = base64_alphabet[(v >> 12) & 63];
      *o++ = base64_alphabet[(v >> 6) & 63];
      *o++ = base64_alphabet[v & 63];
    }
    if (i < size)
    {
      // One or two bytes are left, and the missing ones count as zero bits. A lone 4d gives
      // "TQ==".
      const bool two = i + 1 < size;
      const std::uint32_t v = (std::uint32_t{in[i]} << 16) | (two ? std::uint32_t{in[i + 1]} << 8 : 0);
      *o++ = base64_alphabet[(v >> 18) & 63];
      *o++ = base64_alphabet[(v >> 12) & 63];
      *o++ = two ? base64_alphabet[(v >> 6) & 63] : '=';
      *o++ = '=';
    }
    *o++ = '"';
    cursor_ = o;
  }

  void writer::string(const std::string_view text)
  {
    if (all_plain(text))
    {
      room(text.size() + 2);
      *cursor_++ = '"';
      put(text.data(), text.size());
      *cursor_++ = '"';
      return;
    }
    // At most six bytes for one (an escape \u00XX; a replacement takes three for one), and the quotes.
    room(6 * text.size() + 2);
    char* o = cursor_;
    *o++ = '"';
    std::size_t i = 0;
    while (i < text.size())
    {
      // Copies the longest plain stretch in one go, so the code below sees one byte that needs
      // care at a time.
      std::size_t run = i;
      while (run < text.size() && is_plain(static_cast<unsigned char>(text[run])))
      {
        ++run;
      }
      std::memcpy(o, text.data() + i, run - i);
      o += run - i;
      i = run;
      if (i == text.size())
      {
        break;
      }

      const auto c = static_cast<unsigned char>(text[i]);
      if (c < 0x80)
      {
        *o++ = '\\';
        switch (c)
        {
        case '"': *o++ = '"'; break;
        case '\\': *o++ = '\\'; break;
        case '\b': *o++ = 'b'; break;
        case '\t': *o++ = 't'; break;
        case '\n': *o++ = 'n'; break;
        case '\f': *o++ = 'f'; break;
        case '\r': *o++ = 'r'; break;
        default:
          *o++ = 'u';
          *o++ = '0';
          *o++ = '0';
          *o++ = hex_digits[c >> 4];
          *o++ = hex_digits[c & 15];
          break;
        }
        ++i;
        continue;
      }

      std::size_t valid = 0;
      const auto length = utils::string::utf8_sequence(text, i, valid);
      if (length != 0 && valid == length)
      {
        std::memcpy(o, text.data() + i, length);
        o += length;
        i += length;
        continue;
      }
      // An invalid lead byte is dropped with its replacement; a sequence cut short is replaced up to the byte
      // that broke it, which then starts anew.
      std::memcpy(o, replacement, 3);
      o += 3;
      // Moves on by at least one byte, so the loop ends on any input.
      i += valid == 0 ? 1 : valid;
    }
    *o++ = '"';
    cursor_ = o;
  }
}
