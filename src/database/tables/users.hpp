#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "database/tables.hpp"
#include "database/tables/players.hpp"
#include "utils/clock.hpp"

namespace game
{
  struct item_t;
}

// One row per account: its credentials and session, network addresses, balances, counters and flags, and the
// player it has selected.
namespace database::users
{
  struct user_inventory_t;
  struct item_targets_t;
  struct granted_items_t;

  class table final : public table_interface
  {
  public:
    void create(database_container& db) override;
  };

#pragma pack(push, 1)
  // Stored as 16 characters of standard base64.
  struct loadout_header_t
  {
    std::uint8_t current_class;
    std::uint16_t name_plate;
    std::uint32_t energy_invested_base;
    std::uint32_t energy_invested_class;
  };
#pragma pack(pop)
  static_assert(sizeof(loadout_header_t) == 11);

  // An account row as read at the start of a request. The operations below act on the row of user_id; none of them
  // refreshes this copy.
  struct user
  {
    std::uint64_t user_id = 0;
    std::uint64_t account_id = 0;
    std::uint64_t current_player_id = 0;
    // The session id the record was found by (get_user_by_session_id); empty otherwise. The table keeps only its
    // digest.
    std::string session_id;
    // The stored digest of the client's password hash (see verify_password_hash).
    std::string password_hash;
    std::string crypto_key;
    std::string ex_ip;
    std::string in_ip;
    std::uint16_t ex_port = 0;
    std::uint16_t in_port = 0;
    std::uint32_t user_flag = 0;
    std::uint32_t dlc_flag = 0;
    std::uint32_t zq_coin = 0;
    std::uint32_t loadout_count = 0;
    std::uint32_t team_count = 0;
    std::uint32_t additional_storage_01 = 0;
    std::uint32_t additional_storage_02 = 0;
    std::uint32_t event_point = 0;
    std::uint32_t event_point_total = 0;
    std::uint64_t player_capacity = 0;
    loadout_header_t user_loadout_header{};
    // Microseconds since 1970-01-01 UTC.
    std::int64_t last_update = 0;
    // Seconds since 1970-01-01 UTC.
    std::int64_t user_creation_date = 0;
    std::int64_t last_daily_reward = 0;
    std::optional<database::players::player> current_player;
    std::uint32_t nat = 0;

    // True when the client's password hash (base64 of the MD5 of the clear password) is the one last issued.
    // Compared in constant time; an account without a password matches nothing.
    bool verify_password_hash(std::string_view client_hash) const;

    // Balances. Each is one conditional UPDATE: a spend never takes a balance below zero, an add never takes it
    // past 4294967295 (it is refused instead). An amount of 0 succeeds without touching the database.
    bool spend_zq_coin(std::uint32_t amount) const;
    bool add_zq_coin(std::uint32_t amount) const;
    bool spend_event_points(std::uint32_t amount) const;
    // Raises event_point and event_point_total; the total stops at 4294967295.
    bool add_event_points(std::uint32_t amount) const;
    std::uint32_t get_event_points() const;
    // One more character slot, at most 4.
    bool increase_player_capacity() const;

    // Settings and counters: each writes exactly the value given into one column.
    void set_user_flag(std::uint32_t flags) const;
    // Adds bits to the stored flag word in one statement (bits set meanwhile by another request stay); true when
    // the row exists.
    bool add_user_flag_bits(std::uint32_t bits) const;
    bool add_dlc_flag_bits(std::uint32_t bits) const;
    bool set_loadout_header(const loadout_header_t& header) const;
    // Purchased counters, each one conditional UPDATE: one more while the stored value is below the limit (a
    // NULL counts as 0; a team count of 0 counts as 1, so it becomes 2). True when the counter rose.
    bool raise_loadout_count(std::uint32_t limit) const;
    bool raise_team_count(std::uint32_t limit) const;
    bool raise_additional_storage_01(std::uint32_t limit) const;
    bool raise_additional_storage_02(std::uint32_t limit) const;
    // Stores now as the last daily reward when the stored one lies, in whole seconds, before now and at least
    // interval_s seconds back (or there is none), in one statement: true when this call claimed the gift.
    bool claim_daily_reward(utils::clock::system_time now, std::int64_t interval_s) const;

    // The account's inventory record (user_inventory.hpp).
    void get_inventory(user_inventory_t& inventory) const;
    bool set_inventory(const user_inventory_t& inventory) const;

    // Item grants (item_granting.hpp): hands one item to the account by its category; false when it is not
    // taken, with nothing changed. A hook may rewrite the item.
    bool give_item(game::item_t& item, const item_targets_t& targets, granted_items_t* granted) const;
    // Rewards: gives each item with give_item; what is not taken goes into the account's present box in one batch
    // (expiring entries, present_box::reward_expiry_days from now, under the text id) and is listed in
    // granted.present_list. Sets granted's text id, expiry and present_box_num (the box's size afterwards) for
    // the reply. False when the box cannot take that batch whole (present_box::add_items): the caller then
    // answers "ERR_OVER_CAPACITY" and rolls back what the grants wrote, as give_item may have written to the
    // database and to the targets.
    [[nodiscard]] bool give_rewards(std::span<game::item_t> items, const item_targets_t& targets,
                                    std::uint64_t text_id, granted_items_t& granted) const;
    // Whether the account already has the item; one_time tells whether it is of a kind owned only once.
    bool owns_item(const game::item_t& item, const user_inventory_t& inventory, bool& one_time) const;
  };

  // Lookups of one account; empty when no row matches.
  std::optional<user> get_user_by_account_id(std::uint64_t account_id);
  // The account that has this player selected.
  std::optional<user> get_user_by_player_id(std::uint64_t player_id);
  // Seconds after its last_update that a session expires; start-up sets it from the settings.
  extern std::uint64_t session_timeout;

  // A session has expired once its last_update is more than session_timeout seconds old. When a row is found and
  // expired is not null, it receives the verdict; an expired session gives empty when reject_expired is set.
  std::optional<user> get_user_by_session_id(std::string session_id, bool reject_expired, bool* expired);

  // What a request's envelope needs of its session before the command runs: the account and the key of its data
  // layer. One indexed read of the account's row; empty when the session is unknown or expired.
  struct session_ref
  {
    std::uint64_t user_id = 0;
    std::string crypto_key;
  };
  std::optional<session_ref> find_session(std::string_view session_id);

  // The 11 header bytes of base64 text; all zero unless the text decodes to exactly 11 bytes.
  loadout_header_t decode_loadout_header(std::string_view text);

  // The account's record: the stored one, or a new row. Two first logins of one account at once get the same row.
  // Throws "[database::users::insert] Insertion failed" when the row cannot be read back.
  user insert(std::uint64_t account_id);

  // Issues a new clear password (32 lower-case hexadecimal digits, written to password before the statement runs);
  // true when the account's row was updated.
  bool generate_password(std::uint64_t user_id, std::string& password);
  // Issues a new session id (32 lower-case hexadecimal digits) and cipher key (base64 of 16 bytes) and stamps
  // last_update; true when the account's row was updated.
  bool generate_session(std::uint64_t user_id, std::string& session_id, std::string& crypto_key);
  // Moves last_update to now; true when the account's row exists.
  bool refresh_session(std::uint64_t user_id);
  void set_ip_and_port(std::uint64_t user_id, const std::string& ex_ip, std::uint16_t ex_port, const std::string& in_ip,
                       std::uint16_t in_port, std::string_view nat_name);

  // A NAT type name's number is its position here.
  extern const std::array<std::string_view, 8> nat_type_names;
  // The position of the name (case matters); 0 when it is not in the list.
  std::uint32_t get_nat_type(std::string_view name);

  // The stored balance; 0 without a row.
  std::uint32_t get_zq_coin(std::uint64_t user_id);

  // The counters that purchases check, as stored (NULL reads as 0).
  struct counters_t
  {
    std::uint32_t loadout_count = 0;
    std::uint32_t team_count = 0;
    std::uint32_t additional_storage_01 = 0;
    std::uint32_t additional_storage_02 = 0;
    std::uint64_t player_capacity = 0;
  };
  // Reads the counters inside the caller's transaction and locks the account's row until it ends (MySQL: FOR
  // UPDATE; SQLite's write transaction holds the whole database), so that the checks made on them still hold
  // when the transaction's writes follow. Empty without a row.
  std::optional<counters_t> lock_counters(std::uint64_t user_id);

  // Sets event_point and event_point_total of every account to 0.
  void reset_event_points();

  // The update trigger refuses a player of another account ("current_player_id check fail").
  bool set_current_player(std::uint64_t user_id, std::uint64_t player_id);
  bool clear_current_player(std::uint64_t user_id);

  std::int64_t get_user_count();
  // Accounts whose last_update lies within the window (milliseconds) before now, boundary included.
  std::int64_t get_active_user_count(std::uint64_t window_ms);
  std::vector<std::uint64_t> get_active_users(std::uint64_t window_ms);
  std::vector<std::uint64_t> get_account_ids();

  void delete_user_row(std::uint64_t user_id);
  // Deletes the account with its auth token, its players and every row that belongs to them or to the account.
  // False when there is no such account. All steps form one transaction: when one throws, nothing is deleted.
  bool delete_user(std::uint64_t account_id);
}
