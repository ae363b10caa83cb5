/*
 * Translates between the ids and the indexes of catalogue records by searching the loaded game
 * parameters on each call, and hands out one process-wide catalogue that can be swapped. Readers
 * load a raw atomic pointer without a lock, while a shared pointer beside it keeps the object
 * behind that pointer alive. A swap therefore has to publish the new pointer before it lets go of
 * the old owner.
 */
#include "database/tables/item_catalogue.hpp"

#include "game/parameters/kwt_sbm_parameters.hpp"

namespace database::players
{
  namespace
  {
    using game::parameters::kwt_sbm_parameters;

    // The game's item catalogue once it is loaded; before that it knows no record.
    class game_catalogue final : public item_catalogue
    {
    public:
      std::optional<std::uint32_t> resource_index(const std::uint32_t id) const override
      {
        const auto* c = catalogue();
        return c ? index_of(c->resources, id) : std::nullopt;
      }

      std::optional<std::uint32_t> production_index(const std::uint32_t id) const override
      {
        const auto* c = catalogue();
        return c ? index_of(c->productions, id) : std::nullopt;
      }

      std::optional<std::uint32_t> battle_pack_index(const std::uint32_t id) const override
      {
        const auto* c = catalogue();
        return c ? index_of(c->battle_packs, id) : std::nullopt;
      }

      std::uint32_t resource_id(const std::uint32_t index) const override
      {
        const auto* c = catalogue();
        return c ? id_at(c->resources_by_index, index) : 0;
      }

      std::uint32_t production_id(const std::uint32_t index) const override
      {
        const auto* c = catalogue();
        return c ? id_at(c->productions_by_index, index) : 0;
      }

      std::uint32_t battle_pack_id(const std::uint32_t index) const override
      {
        const auto* c = catalogue();
        return c ? id_at(c->battle_packs_by_index, index) : 0;
      }

      std::optional<std::uint32_t> item_production_type(const std::uint32_t id) const override
      {
        const auto* c = catalogue();
        if (!c)
        {
          return std::nullopt;
        }
        // Productions are searched first, so an id found in both maps takes the production's own
        // type. A recipe without a production_ref gives nullopt.
        if (const auto it = c->productions.find(id); it != c->productions.end() && it->second)
        {
          return it->second->type;
        }
        if (const auto it = c->recipes.find(id); it != c->recipes.end() && it->second && it->second->production_ref)
        {
          return it->second->production_ref->type;
        }
        return std::nullopt;
      }

    private:
      static const kwt_sbm_parameters* catalogue()
      {
        // Read again on each call and not kept, so the same object starts to answer as soon as the
        // parameters are loaded.
        return game::parameters::detail::instance<kwt_sbm_parameters>.get();
      }

      template <typename Map>
      static std::optional<std::uint32_t> index_of(const Map& map, const std::uint32_t id)
      {
        const auto it = map.find(id);
        // An entry may hold a null record, which counts as absent.
        if (it == map.end() || !it->second)
        {
          return std::nullopt;
        }
        return it->second->index;
      }

      template <typename List>
      static std::uint32_t id_at(const List& list, const std::uint32_t index)
      {
        // With 5 entries, index 5 or above gives 0, as does an entry that is null.
        return index < list.size() && list[index] ? list[index]->id : 0;
      }
    };

    struct catalogue_binding
    {
      std::mutex mutex;
      std::shared_ptr<const item_catalogue> owner = std::make_shared<game_catalogue>();
      // Initialised from owner, so it has to stay declared after it.
      std::atomic<const item_catalogue*> current{owner.get()};
    };

    catalogue_binding& get_catalogue_binding()
    {
      static catalogue_binding binding;
      return binding;
    }
  }

  const item_catalogue& get_item_catalogue()
  {
    return *get_catalogue_binding().current.load(std::memory_order_acquire);
  }

  void set_item_catalogue(std::shared_ptr<const item_catalogue> catalogue)
  {
    auto& binding = get_catalogue_binding();
    // Serialises callers that replace the catalogue; readers do not take this lock.
    std::lock_guard _(binding.mutex);
    if (!catalogue)
    {
      catalogue = std::make_shared<game_catalogue>();
    }
    // The new pointer is published before the assignment below releases the old catalogue; in the
    // other order a reader could load a pointer to a freed object.
    binding.current.store(catalogue.get(), std::memory_order_release);
    binding.owner = std::move(catalogue);
  }
}
