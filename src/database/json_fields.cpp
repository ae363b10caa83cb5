#include "database/json_fields.hpp"

#include "utils/cryptography.hpp"
#include "utils/string.hpp"

namespace database
{
  bool read_base64_bytes(const nlohmann::json& value, void* destination, const std::size_t size, const bool exact,
                         const bool merge)
  {
    if (!value.is_string())
    {
      return false;
    }

    const auto decoded =
      utils::cryptography::base64::decode(utils::string::unescape_base64(value.get_ref<const std::string&>()));
    if (exact ? decoded.size() != size : decoded.size() > size)
    {
      return false;
    }

    auto* bytes = static_cast<std::uint8_t*>(destination);
    if (merge)
    {
      for (std::size_t i = 0; i < decoded.size(); ++i)
      {
        bytes[i] |= static_cast<std::uint8_t>(decoded[i]);
      }
    }
    else if (!decoded.empty())
    {
      std::memcpy(bytes, decoded.data(), decoded.size());
    }
    return true;
  }

  void merge_bitset_from_json(const nlohmann::json& object, const std::string& key, void* destination,
                              const bool merge)
  {
    const auto& member = record_member(object, key);
    if (!member.is_array() || member.empty())
    {
      return;
    }

    const auto& text = record_member(member[0], key);
    if (!text.is_string())
    {
      return;
    }

    read_base64_field<32>(text, destination, true, merge);
  }

  void write_base64_field(nlohmann::json& target, const void* source, const std::size_t size)
  {
    target = utils::cryptography::base64::encode(source, size);
  }
}
