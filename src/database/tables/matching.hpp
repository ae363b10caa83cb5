#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "database/tables.hpp"
#include "utils/clock.hpp"

// The co-op lobby, kept only in the database: one `matching_rooms` row per open room, owned by one player, and one
// `matching_members` row per player who sits in a room. A player owns at most one room and sits in at most one
// (both columns are unique). The database thread cleans both tables up (table::run_tasks).
//
// Every operation borrows a container for its duration; called inside database::access (and a
// database::transaction) it runs on the caller's container, so a command can group several of them.
namespace database::matching
{
  class table final : public table_interface
  {
  public:
    // Creates matching_rooms, then matching_members.
    void create(database_container& db) override;
    // At most every 500 ms (steady clock): removes the memberships of players that are not the current player of
    // a user seen within session_timeout seconds (and frees the owner-change locks their holders no longer back),
    // then the rooms without members created more than 10 s before, then hands rooms whose owner is not among
    // their members to another member, 32 rooms a pass.
    void run_tasks(database_container& db) override;

  private:
    std::optional<utils::clock::steady_time> last_pass_;
  };

  // One room row. Narrow fields hold the low bits of their columns; NULL reads as 0 or empty.
  struct room_t
  {
    std::uint64_t room_id = 0;
    std::uint64_t owner_player_id = 0;
    // The player holding the owner-change lock; 0 when free.
    std::uint64_t lock_player_id = 0;
    std::uint64_t f_coop_mission_id = 0;
    std::uint8_t max_slot = 0;
    std::uint8_t region_matching_level = 0;
    std::uint8_t flag_attr = 0;
    std::uint8_t flag_filter = 0;
    // 0 open, 1 co-op mission started, 3 co-op mission ended, 2 end confirmed.
    std::uint32_t status = 0;
    std::uint8_t reserve_num = 0;
    // The stored form of the room's password (see hash_password); empty when the room has none.
    std::string password;
    // Seconds since 1970-01-01 UTC.
    std::int64_t create_date = 0;
    // The low 32 bits of each stored value.
    std::array<std::uint32_t, 16> int_attr{};
    std::array<std::string, 2> bin_attr;

    bool has_password() const
    {
      return !password.empty();
    }
  };

  // One membership joined with the user whose current player it is.
  struct member_t
  {
    std::uint64_t member_id = 0;
    std::uint64_t f_room_id = 0;
    std::uint64_t f_player_id = 0;
    std::uint64_t account_id = 0;
    std::uint64_t user_id = 0;
    std::uint16_t ex_port = 0;
    std::uint32_t migration_sequence = 0;
    std::string ex_ip;
    std::string member_data;
    // Seconds since 1970-01-01 UTC.
    std::int64_t create_date = 0;
  };

  // The columns' widths: longer texts are refused by the commands before anything changes.
  inline constexpr std::size_t member_data_length = 256;
  inline constexpr std::size_t bin_attr_length = 512;

  // A new room as its creator asks for it.
  struct room_request_t
  {
    std::uint8_t flag_attr = 0;
    std::uint8_t max_slot = 0;
    std::uint8_t region_matching_level = 0;
    // The stored form: hash_password of what the creator sent.
    std::string password;
    std::array<std::string, 2> bin_attr;
    std::array<std::int64_t, 16> int_attr{};
  };

  // What the room search looks at.
  struct search_request_t
  {
    std::uint8_t flag_attr = 0;
    std::uint8_t region_matching_level = 0;
    std::uint32_t max = 0;
  };

  // The searchable attributes that the owner rewrites, all of them at once.
  struct room_data_external_t
  {
    std::array<std::string, 2> bin_attr;
    std::array<std::int64_t, 16> int_attr{};
    std::uint8_t region_matching_level = 0;
  };

  // Room passwords are stored as PBKDF2-HMAC-SHA256 with a random 16-byte salt of their own: 32 hexadecimal digits
  // of salt then 64 of digest. An empty password stores the empty text.
  std::string hash_password(std::string_view password);
  // True when the given password is the room's: an empty one for a room without a password, else the one whose
  // digest is stored (compared in constant time).
  bool password_matches(const room_t& room, std::string_view password);

  // A room's row as its holder sees it.
  struct held_room_t
  {
    std::uint64_t room_id = 0;
    std::uint64_t owner_player_id = 0;
    // Its low bits, as room_t keeps them.
    std::uint8_t max_slot = 0;
  };

  // Every change of a room's members (a join, a leave, a kick, a player switch, the clean-up), and everything that
  // counts its members or hands it over, holds the room's row first, inside the caller's transaction and until it
  // ends (MySQL: SELECT ... FOR UPDATE; SQLite: the write transaction holds the database), and two rooms in the
  // order of their ids. No membership row is locked or written before its room is held, so these transactions
  // take turns on a room and never wait on each other in a circle. The holder's reads of memberships lock them
  // (locking_read): they see what was committed while it waited for the room, which the transaction's snapshot
  // (taken at its first plain read) may not.
  // The room's row as held; none when the room is gone.
  std::optional<held_room_t> hold_room(std::uint64_t room_id);
  // Holds both rooms (0: none) in the order of their ids; each as hold_room answers for it.
  std::pair<std::optional<held_room_t>, std::optional<held_room_t>> hold_rooms(std::uint64_t first,
                                                                               std::uint64_t second);
  // The room in which the player has its membership, and the room that it owns; 0 for none. Plain reads, to
  // learn which rooms to hold.
  std::uint64_t room_id_of_player(std::uint64_t player_id);
  std::uint64_t room_id_owned_by(std::uint64_t player_id);

  // The leaving steps, inside the caller's transaction: when the player owns the room, it goes to another
  // member (hand_over_room); the player's membership of it goes, with the owner-change lock when the player held
  // it (remove_member_from_room); and the room goes when no member is left (delete_room).
  // leave_held_room takes a room that the caller holds; leave_room finds and holds the player's room itself (a
  // player in no room changes nothing).
  void leave_held_room(const held_room_t& room, std::uint64_t player_id);
  void leave_room(std::uint64_t player_id);

  // Rooms (matching_rooms.cpp).
  // Inserts the room with the player as owner; its new id (the owner's membership is add_member's).
  std::uint64_t create_room(std::uint64_t owner_player_id, const room_request_t& request);
  std::optional<room_t> get_room(std::uint64_t room_id);
  // The room in which the player has its membership.
  std::optional<room_t> get_room_of_player(std::uint64_t player_id);
  std::uint64_t get_room_count();
  // Open rooms (status 0) of other owners in which the player does not sit, with a free place (members plus
  // reserve_num below max_slot), the requested flag_attr and a region level at most the requested one; at most
  // `max` of them.
  std::vector<room_t> search_rooms(std::uint64_t player_id, const search_request_t& request);
  void set_room_status(std::uint64_t room_id, std::uint32_t status);
  void set_coop_mission_id(std::uint64_t room_id, std::uint64_t coop_mission_id);
  void set_reserve_num(std::uint64_t room_id, std::uint8_t reserve_num);
  void set_room_data_external(std::uint64_t room_id, const room_data_external_t& attributes);
  void set_room_data_internal(std::uint64_t room_id, std::uint8_t flag_attr, std::uint8_t flag_filter);
  // Takes the room's owner-change lock for the player while it is free; true when taken.
  bool lock_room(std::uint64_t room_id, std::uint64_t player_id);
  // The lock holder names the new owner, which frees the lock; true when the player held the lock. The caller
  // holds the room, with the room that the new owner owns (hold_rooms), and has checked under them that both
  // players sit in it (is_member) and that the new owner owns no other room.
  bool set_room_owner(std::uint64_t room_id, std::uint64_t player_id, std::uint64_t new_owner_player_id);
  // Gives the room to its earliest other member that owns no room, while owner_player_id is still its owner;
  // true when the owner changed. The lock stays as it is. The caller holds the room (hold_room).
  bool hand_over_room(std::uint64_t room_id, std::uint64_t owner_player_id);
  // Deletes the room only while no membership refers to it. The caller holds the room.
  void delete_room(std::uint64_t room_id);
  // Everything of a player that is deleted: its membership (remove_member), and the room it owns with its
  // members; both rooms held first.
  void delete_player_data(std::uint64_t player_id);

  // Members (matching_members.cpp).
  // Inserts the player's membership; its new id.
  std::uint64_t add_member(std::uint64_t room_id, std::uint64_t player_id, std::string_view member_data);

  // A join or a reservation, inside the caller's transaction, once it holds the room (hold_room), so that the
  // joins and reservations of one room check and write one after another: add_member_within (a join, after the
  // player left its old room) or reserve_within.
  enum class join_result
  {
    joined,
    room_full,
    not_added, // the insertion gave no id
  };
  // add_member_within and reserve_within count the room's members as get_room_members counts them, with a locking
  // read.
  // Adds the player (with empty member data) while the members stay below max_slot.
  join_result add_member_within(std::uint64_t room_id, std::uint64_t player_id, std::uint8_t max_slot);
  // Sets the room's reserve_num when the members plus reserve_num do not exceed max_slot; false, and nothing
  // changed, otherwise.
  bool reserve_within(std::uint64_t room_id, std::uint8_t reserve_num, std::uint8_t max_slot);
  // True when the player's membership is of that room; a locking read, for a caller that holds the room.
  bool is_member(std::uint64_t room_id, std::uint64_t player_id);
  // The room's members whose player is the current player of a user, with that user's account and address.
  std::vector<member_t> get_room_members(std::uint64_t room_id);
  std::uint64_t get_member_count();
  // Removes the player's membership, holding its room first, and frees that room's owner-change lock when the
  // player held it (a lock of a room that its holder is not in is the clean-up's).
  void remove_member(std::uint64_t player_id);
  // Removes the player's membership of that room only, and frees the room's lock when the player held it; true
  // when the membership went. The caller holds the room.
  bool remove_member_from_room(std::uint64_t room_id, std::uint64_t player_id);
  void set_member_data(std::uint64_t player_id, std::string_view member_data);
  void set_migration_sequence(std::uint64_t player_id, std::uint32_t migration_sequence);

  // The clean-up steps of table::run_tasks, on the database thread's container; each returns the rows it removed
  // or handed over.
  std::uint64_t remove_stale_members(database_container& db);
  std::uint64_t remove_empty_rooms(database_container& db);
  std::uint64_t reassign_orphaned_owners(database_container& db);
}
