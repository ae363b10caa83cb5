#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

// Packed lists of fixed-size items stored in one blob column: the stored form is the stored items back to back,
// sizeof(T) bytes each in their own little-endian layout, with no header, count or padding.
namespace database
{
  static_assert(std::endian::native == std::endian::little, "stored records are little-endian memory images");

  template <typename T, std::size_t N>
  class database_array : public std::vector<T>
  {
  public:
    static_assert(std::is_trivially_copyable_v<T>, "list items are stored as their memory image");
    static_assert(N > 0);

    using item_type = T;
    static constexpr std::size_t capacity = N;

    virtual ~database_array() = default;

    // Loads a stored blob and adds `spare` empty items after the stored ones, never more than N items in all.
    // A blob that is not a whole number of items leaves the list as it was and answers false.
    virtual bool load_blob(const std::string_view blob, const std::uint64_t spare)
    {
      if (blob.size() % sizeof(T) != 0)
      {
        return false;
      }

      const std::size_t stored = blob.size() / sizeof(T);
      const std::size_t room = stored >= N ? 0 : N - stored;
      const std::size_t size = stored >= N ? N : stored + static_cast<std::size_t>(std::min<std::uint64_t>(spare, room));

      this->resize(size);
      const std::size_t bytes = std::min(size * sizeof(T), blob.size());
      if (bytes != 0)
      {
        std::memcpy(static_cast<void*>(this->data()), blob.data(), bytes);
      }

      this->on_changed();
      return true;
    }

    // True when the item is a free slot that is not stored. A plain array stores every item.
    virtual bool is_item_empty(const T& item) const
    {
      return false;
    }

    // The stored form: the bytes of every item that is not empty, in list order (an empty string for none).
    virtual std::string to_blob() const
    {
      std::string blob;
      blob.reserve(this->size() * sizeof(T));
      for (const auto& item : *this)
      {
        if (!this->is_item_empty(item))
        {
          blob.append(reinterpret_cast<const char*>(&item), sizeof(T));
        }
      }
      return blob;
    }

    // Runs whenever the items were replaced or changed as a whole: at the end of every successful load_blob, JSON
    // merge and JSON assign. Lists that keep counts of their items recount them here.
    virtual void on_changed()
    {
    }
  };

  // A list whose empty items are free slots, with the client's JSON forms: an array of one object per stored item.
  template <typename T, std::size_t N>
  class generic_item_list : public database_array<T, N>
  {
  public:
    bool is_item_empty(const T& item) const override
    {
      return this->is_empty(item);
    }

    // Merges the client's items into the list: an incoming item replaces the item with its key wherever it
    // lies, else fills the first free slot, else is appended while there is room. Items that the element reader
    // rejects are skipped, so a malformed entry never removes a stored item; an accepted empty item removes the
    // item with its key. False when the value is not an array (the list is unchanged) and when items had to be
    // left out because the list was full (the items before them are merged).
    virtual bool merge_json(const nlohmann::json& items)
    {
      if (!items.is_array())
      {
        return false;
      }

      const std::size_t count = std::min(items.size(), N);
      for (std::size_t i = 0; i < count; ++i)
      {
        T incoming{};
        if (!this->read_element(incoming, items[i]))
        {
          continue;
        }

        bool replaced = false;
        T* free_slot = nullptr;
        for (auto& element : *this)
        {
          if (this->same_key(incoming, element))
          {
            this->assign(element, incoming);
            replaced = true;
            break;
          }
          if (free_slot == nullptr && this->is_empty(element))
          {
            free_slot = &element;
          }
        }

        if (replaced)
        {
          continue;
        }
        if (free_slot != nullptr)
        {
          this->assign(*free_slot, incoming);
        }
        else if (this->size() < N)
        {
          this->push_back(incoming);
        }
        else
        {
          this->on_changed();
          return false;
        }
      }

      this->on_changed();
      return true;
    }

    // Replaces the list with the client's items, the first N of them; an item that the element reader rejects
    // becomes a free slot. A value that is not an array answers false and leaves the list as it was.
    virtual bool assign_json(const nlohmann::json& items)
    {
      if (!items.is_array())
      {
        return false;
      }

      const std::size_t count = std::min(items.size(), N);
      this->assign_zero(count);
      for (std::size_t i = 0; i < count; ++i)
      {
        if (!this->read_element((*this)[i], items[i]))
        {
          (*this)[i] = T{};
        }
      }
      this->on_changed();
      return true;
    }

    // The client's form: an array with one object per item that is not empty, in list order.
    virtual void to_json(nlohmann::json& target) const
    {
      target = nlohmann::json::array();
      for (const auto& element : *this)
      {
        if (!this->is_empty(element))
        {
          nlohmann::json object;
          this->write_element(element, object);
          target.push_back(std::move(object));
        }
      }
    }

    virtual bool is_empty(const T& item) const = 0;
    // True when the incoming item takes the place of the list's element.
    virtual bool same_key(const T& incoming, const T& element) const = 0;
    // The list's element takes the incoming item.
    virtual void assign(T& element, const T& incoming) const
    {
      element = incoming;
    }

    // Appends the item while the list holds fewer than N items.
    bool append_item(const T& item)
    {
      if (this->size() >= N)
      {
        return false;
      }
      this->push_back(item);
      return true;
    }

  protected:
    // Reads one JSON value into a zeroed element; false (with the element empty) when the value is rejected.
    virtual bool read_element(T& element, const nlohmann::json& value) const = 0;
    // Writes one element into the target, which becomes an object.
    virtual void write_element(const T& element, nlohmann::json& target) const = 0;

  private:
    void assign_zero(const std::size_t count)
    {
      this->clear();
      this->resize(count);
    }
  };
}
