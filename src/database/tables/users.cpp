#include "database/tables/users.hpp"

#include "database/tables/auth_tokens.hpp"
#include "database/tables/boosts.hpp"
#include "database/tables/challenge_tasks.hpp"
#include "database/tables/coop_missions.hpp"
#include "database/tables/crew_members.hpp"
#include "database/tables/defense_missions.hpp"
#include "database/tables/deployment_teams.hpp"
#include "database/tables/matching.hpp"
#include "database/tables/events.hpp"
#include "database/tables/present_box.hpp"
#include "database/tables/rankings.hpp"
#include "database/tables/shop_purchases.hpp"
#include "database/transaction.hpp"
#include "database/tables/user_inventory.hpp"
#include "utils/clock.hpp"
#include "utils/cryptography.hpp"

namespace database::users
{
  std::uint64_t session_timeout = 200;

  namespace
  {
    const table_registration<table> registration(-1);

    namespace crypto = utils::cryptography;

    bool is_mysql()
    {
      return database_info.type == database_type::mysql;
    }

    std::int64_t to_microseconds(const datetime value)
    {
      return std::chrono::duration_cast<std::chrono::microseconds>(value.time_since_epoch()).count();
    }

    // What the users table keeps of a session id: its SHA-256 digest.
    std::string session_digest(const std::string_view session_id)
    {
      return crypto::sha256::compute(session_id);
    }

    // What the users table keeps of the client's password hash.
    std::string password_digest(const std::string_view client_hash)
    {
      return crypto::sha256::compute(client_hash);
    }

    // The user select: the account columns, then the columns of its current player (NULL without one).
    const std::string user_select = fmt::format(
      "SELECT users.user_id, users.account_id, users.current_player_id, users.password_hash, users.crypto_key, "
      "users.ex_ip, users.ex_port, users.in_ip, users.in_port, users.nat, users.last_update, "
      "users.user_creation_date, users.last_daily_reward, users.user_flag, users.dlc_flag, users.zq_coin, "
      "users.loadout_count, users.team_count, users.additional_storage_01, users.additional_storage_02, "
      "users.event_point, users.event_point_total, users.player_capacity, users.user_loadout_header, {} "
      "FROM users LEFT OUTER JOIN players ON users.current_player_id = players.player_id WHERE ",
      players::player_columns);
    constexpr int first_player_column = 24;

    const std::string select_by_account_id = user_select + "users.account_id = ?";
    const std::string select_by_player_id = user_select + "users.current_player_id = ?";
    const std::string select_by_session_id = user_select + "users.session_id = ?";

    // Integer columns are narrowed to the member's width by keeping the low bits.
    template <typename T>
    T low_bits(const result& row, const int column)
    {
      return static_cast<T>(row.get<std::uint64_t>(column));
    }

    user read_user_row(const result& row)
    {
      user u{};
      u.user_id = row.get<std::uint64_t>(0);
      u.account_id = row.get<std::uint64_t>(1);
      u.current_player_id = row.get<std::uint64_t>(2);
      u.password_hash = row.get<std::string>(3);
      u.crypto_key = row.get<std::string>(4);
      u.ex_ip = row.get<std::string>(5);
      u.ex_port = low_bits<std::uint16_t>(row, 6);
      u.in_ip = row.get<std::string>(7);
      u.in_port = low_bits<std::uint16_t>(row, 8);
      u.nat = low_bits<std::uint32_t>(row, 9);
      u.last_update = to_microseconds(row.get<datetime>(10));
      u.user_creation_date = to_microseconds(row.get<datetime>(11)) / 1'000'000;
      u.last_daily_reward = to_microseconds(row.get<datetime>(12)) / 1'000'000;
      u.user_flag = low_bits<std::uint32_t>(row, 13);
      u.dlc_flag = low_bits<std::uint32_t>(row, 14);
      u.zq_coin = low_bits<std::uint32_t>(row, 15);
      u.loadout_count = low_bits<std::uint32_t>(row, 16);
      u.team_count = low_bits<std::uint32_t>(row, 17);
      u.additional_storage_01 = low_bits<std::uint32_t>(row, 18);
      u.additional_storage_02 = low_bits<std::uint32_t>(row, 19);
      u.event_point = low_bits<std::uint32_t>(row, 20);
      u.event_point_total = low_bits<std::uint32_t>(row, 21);
      u.player_capacity = row.get<std::uint64_t>(22);
      u.user_loadout_header = decode_loadout_header(row.get<std::string_view>(23));

      if (!row.is_null(first_player_column))
      {
        auto& p = u.current_player.emplace(players::read_player_columns(row, first_player_column));
        p.account_id = u.account_id;
      }
      return u;
    }

    template <typename Key>
    std::optional<user> select_user(const std::string_view sql, const Key& key)
    {
      return access([&](database_container& db) -> std::optional<user> {
        auto row = db.query(sql, key);
        if (!row.next())
        {
          return std::nullopt;
        }
        return read_user_row(row);
      });
    }

    // Runs one UPDATE of the account's row; true when the row exists (connections count matched rows).
    template <typename... Args>
    bool update_user(const std::string_view sql, const Args&... args)
    {
      return access([&](database_container& db) { return db.exec(sql, args...).affected_rows != 0; });
    }

    std::uint32_t select_u32(const std::string_view sql, const std::uint64_t user_id)
    {
      return access([&](database_container& db) -> std::uint32_t {
        auto row = db.query(sql, user_id);
        return row.next() ? static_cast<std::uint32_t>(row.get<std::uint64_t>(0)) : 0;
      });
    }

    std::vector<std::uint64_t> select_account_ids(const std::string_view sql, const auto&... args)
    {
      return access([&](database_container& db) {
        std::vector<std::uint64_t> ids;
        result rows = db.query(sql, args...);
        while (rows.next())
        {
          ids.push_back(rows.get<std::uint64_t>(0));
        }
        return ids;
      });
    }

    std::int64_t select_count(const std::string_view sql, const auto&... args)
    {
      return access([&](database_container& db) -> std::int64_t {
        result row = db.query(sql, args...);
        return row.next() ? row.get<std::int64_t>(0) : 0;
      });
    }

    // The oldest last_update that counts as active for a window before now; the epoch for windows reaching
    // further back.
    datetime activity_threshold(const std::uint64_t window_ms)
    {
      const auto now = utils::clock::now();
      const auto since_epoch = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
      if (since_epoch <= 0 || window_ms >= static_cast<std::uint64_t>(since_epoch))
      {
        return datetime{};
      }
      return now - std::chrono::milliseconds(static_cast<std::int64_t>(window_ms));
    }

    using player_step = void (*)(std::uint64_t player_id);
    using account_step = void (*)(std::uint64_t user_id);

    // The rows that belong to an account, deleted in this order so that no row refers to one deleted before it.
    // Every table that keeps rows of a player or of an account adds its delete here, at its place:
    //   per player: defense_missions::delete_player_missions, deployments::delete_player_teams,
    //     crew_members::delete_player_members, challenge_tasks::delete_player_orders,
    //     coop_missions::delete_player_data, then the player row;
    //   per account: boosts::delete_user_boosts, events::delete_user_rewards, rankings::delete_user_entries,
    //     present_box::delete_user_entries, shop_purchases::delete_user_purchases, then the users row.
    constexpr player_step player_deletion_steps[] = {
      &defense_missions::delete_player_missions,
      &deployments::delete_player_teams,
      &crew_members::delete_player_members,
      &challenge_tasks::delete_player_orders,
      &coop_missions::delete_player_data,
      &players::delete_player,
    };
    constexpr account_step account_deletion_steps[] = {
      [](const std::uint64_t user_id) { events::delete_user_rewards(user_id); },
      &boosts::delete_user_boosts,
      &rankings::delete_user_entries,
      &present_box::delete_user_entries,
      &shop_purchases::delete_user_purchases,
      &delete_user_row,
    };
  }

  void table::create(database_container& db)
  {
    db.execute_query("zokwt.users.create");
    db.execute_query("zokwt.users.add_activity_index");
  }

  loadout_header_t decode_loadout_header(const std::string_view text)
  {
    loadout_header_t header{};
    const auto bytes = crypto::base64::decode(text);
    if (bytes.size() == sizeof(header))
    {
      std::memcpy(&header, bytes.data(), sizeof(header));
    }
    return header;
  }

  std::optional<user> get_user_by_account_id(const std::uint64_t account_id)
  {
    return select_user(select_by_account_id, account_id);
  }

  std::optional<user> get_user_by_player_id(const std::uint64_t player_id)
  {
    return select_user(select_by_player_id, player_id);
  }

  std::optional<user> get_user_by_session_id(std::string session_id, const bool reject_expired, bool* expired)
  {
    auto u = select_user(select_by_session_id, session_digest(session_id));
    if (!u)
    {
      return std::nullopt;
    }

    const auto now = to_microseconds(utils::clock::now());
    const auto limit = static_cast<std::int64_t>(session_timeout) * 1'000'000;
    const bool has_expired = now - u->last_update > limit;
    if (expired)
    {
      *expired = has_expired;
    }
    if (has_expired && reject_expired)
    {
      return std::nullopt;
    }
    u->session_id = std::move(session_id);
    return u;
  }

  std::optional<session_ref> find_session(const std::string_view session_id)
  {
    return read_access([&](database_container& db) -> std::optional<session_ref> {
      auto row = db.query("SELECT user_id, crypto_key, last_update FROM users WHERE session_id = ?",
                          session_digest(session_id));
      if (!row.next())
      {
        return std::nullopt;
      }
      const auto now = to_microseconds(utils::clock::now());
      const auto limit = static_cast<std::int64_t>(session_timeout) * 1'000'000;
      if (now - to_microseconds(row.get<datetime>(2)) > limit)
      {
        return std::nullopt;
      }
      return session_ref{row.get<std::uint64_t>(0), row.get<std::string>(1)};
    });
  }

  bool user::verify_password_hash(const std::string_view client_hash) const
  {
    if (this->password_hash.empty())
    {
      return false;
    }
    return utils::cryptography::constant_time_equal(password_digest(client_hash), this->password_hash);
  }

  user insert(const std::uint64_t account_id)
  {
    if (auto existing = get_user_by_account_id(account_id))
    {
      return std::move(*existing);
    }

    // A second first login of the same account at the same moment inserts nothing and reads the first one's row.
    constexpr std::string_view insert_mysql =
      "INSERT INTO users (account_id, user_inventory, loadout_count, player_capacity, team_count, last_update, "
      "user_creation_date) VALUES (?, ?, 4, 1, 1, ?, ?) ON DUPLICATE KEY UPDATE user_id = user_id";
    constexpr std::string_view insert_sqlite3 =
      "INSERT INTO users (account_id, user_inventory, loadout_count, player_capacity, team_count, last_update, "
      "user_creation_date) VALUES (?, ?, 4, 1, 1, ?, ?) ON CONFLICT (account_id) DO NOTHING";

    const auto& inventory = get_default_inventory();
    const auto last_update = utils::clock::now();
    const auto creation_date = utils::clock::now();
    // The account's row and its ranking entries are stored together, so no account is left without them. Other
    // first logins and the event start's reset of every account write the same tables; a deadlock among them
    // rolls this back whole, and it is run again.
    return retry_on_deadlock([&](database_container& db) {
      transaction tx(db);
      db.exec(is_mysql() ? insert_mysql : insert_sqlite3, account_id, blob_view(&inventory, sizeof(inventory)),
              last_update, creation_date);
      auto created = get_user_by_account_id(account_id);
      if (!created)
      {
        throw std::runtime_error("[database::users::insert] Insertion failed");
      }
      rankings::create_user_entries(created->user_id);
      tx.commit();
      return std::move(*created);
    });
  }

  bool generate_password(const std::uint64_t user_id, std::string& password)
  {
    password = crypto::random::generate_token(0, false);
    const auto client_hash = crypto::base64::encode(crypto::md5::compute(password, false));
    return update_user("UPDATE users SET password_hash = ? WHERE user_id = ?", password_digest(client_hash), user_id);
  }

  bool generate_session(const std::uint64_t user_id, std::string& session_id, std::string& crypto_key)
  {
    session_id = crypto::random::generate_token(0, false);
    crypto_key = crypto::base64::encode(crypto::random::get_bytes());
    return update_user("UPDATE users SET session_id = ?, crypto_key = ?, last_update = ? WHERE user_id = ?",
                       session_digest(session_id), crypto_key, utils::clock::now(), user_id);
  }

  bool refresh_session(const std::uint64_t user_id)
  {
    return update_user("UPDATE users SET last_update = ? WHERE user_id = ?", utils::clock::now(), user_id);
  }

  void set_ip_and_port(const std::uint64_t user_id, const std::string& ex_ip, const std::uint16_t ex_port,
                       const std::string& in_ip, const std::uint16_t in_port, const std::string_view nat_name)
  {
    const auto nat = get_nat_type(nat_name);
    update_user("UPDATE users SET ex_ip = ?, in_ip = ?, ex_port = ?, in_port = ?, nat = ? WHERE user_id = ?", ex_ip,
                in_ip, ex_port, in_port, nat, user_id);
  }

  const std::array<std::string_view, 8> nat_type_names = {
    "SYMMETRIC_NAT",        "RESTRICTED_PORT_CONE_NAT", "RESTRICTED_CONE_NAT",    "OPEN_CHOICE_PORT",
    "FULL_CONE_NAT",        "SYMMETRIC_OPEN",           "SYMMETRIC_UDP_FIREWALL", "OPEN_INTERNET",
  };

  std::uint32_t get_nat_type(const std::string_view name)
  {
    for (std::uint32_t i = 0; i < nat_type_names.size(); ++i)
    {
      if (nat_type_names[i] == name)
      {
        return i;
      }
    }
    return 0;
  }

  bool user::spend_zq_coin(const std::uint32_t amount) const
  {
    return amount == 0 ||
           update_user("UPDATE users SET zq_coin = zq_coin - ? WHERE user_id = ? AND zq_coin >= ?", amount,
                       this->user_id, amount);
  }

  bool user::add_zq_coin(const std::uint32_t amount) const
  {
    // A NULL balance counts as 0.
    return amount == 0 || update_user("UPDATE users SET zq_coin = COALESCE(zq_coin, 0) + ? "
                                      "WHERE user_id = ? AND COALESCE(zq_coin, 0) <= 4294967295 - ?",
                                      amount, this->user_id, amount);
  }

  std::uint32_t get_zq_coin(const std::uint64_t user_id)
  {
    return select_u32("SELECT zq_coin FROM users WHERE user_id = ?", user_id);
  }

  std::optional<counters_t> lock_counters(const std::uint64_t user_id)
  {
    static const locking_read sql(
      "SELECT loadout_count, team_count, additional_storage_01, additional_storage_02, player_capacity FROM users "
      "WHERE user_id = ?");
    return access([&](database_container& db) -> std::optional<counters_t> {
      auto row = db.query(sql.text(), user_id);
      if (!row.next())
      {
        return std::nullopt;
      }
      counters_t counters;
      counters.loadout_count = row.get<std::uint32_t>(0);
      counters.team_count = row.get<std::uint32_t>(1);
      counters.additional_storage_01 = row.get<std::uint32_t>(2);
      counters.additional_storage_02 = row.get<std::uint32_t>(3);
      counters.player_capacity = row.get<std::uint64_t>(4);
      return counters;
    });
  }

  bool user::spend_event_points(const std::uint32_t amount) const
  {
    return amount == 0 ||
           update_user("UPDATE users SET event_point = event_point - ? WHERE user_id = ? AND event_point >= ?",
                       amount, this->user_id, amount);
  }

  bool user::add_event_points(const std::uint32_t amount) const
  {
    return amount == 0 ||
           update_user("UPDATE users SET event_point = event_point + ?, event_point_total = CASE "
                       "WHEN event_point_total > 4294967295 - ? THEN 4294967295 ELSE event_point_total + ? END "
                       "WHERE user_id = ? AND event_point <= 4294967295 - ?",
                       amount, amount, amount, this->user_id, amount);
  }

  std::uint32_t user::get_event_points() const
  {
    return select_u32("SELECT event_point FROM users WHERE user_id = ?", this->user_id);
  }

  void reset_event_points()
  {
    access([](database_container& db) { db.exec("UPDATE users SET event_point = 0, event_point_total = 0"); });
  }

  bool user::increase_player_capacity() const
  {
    return update_user("UPDATE users SET player_capacity = player_capacity + 1 WHERE user_id = ? AND player_capacity < 4",
                       this->user_id);
  }

  void user::set_user_flag(const std::uint32_t flags) const
  {
    update_user("UPDATE users SET user_flag = ? WHERE user_id = ?", flags, this->user_id);
  }

  bool user::add_user_flag_bits(const std::uint32_t bits) const
  {
    return update_user("UPDATE users SET user_flag = COALESCE(user_flag, 0) | ? WHERE user_id = ?", bits,
                       this->user_id);
  }

  bool user::add_dlc_flag_bits(const std::uint32_t bits) const
  {
    return update_user("UPDATE users SET dlc_flag = COALESCE(dlc_flag, 0) | ? WHERE user_id = ?", bits, this->user_id);
  }

  bool user::set_loadout_header(const loadout_header_t& header) const
  {
    // Beside a column batch of the player (a save writes the header between the player's columns): the users
    // row's trigger reads only the players row's ids, which a batch never holds.
    return access([&](database_container& db) {
      return db
               .exec_beside_deferred("UPDATE users SET user_loadout_header = ? WHERE user_id = ?",
                                     crypto::base64::encode(&header, sizeof(header)), this->user_id)
               .affected_rows != 0;
    });
  }

  bool user::raise_loadout_count(const std::uint32_t limit) const
  {
    return update_user("UPDATE users SET loadout_count = COALESCE(loadout_count, 0) + 1 "
                       "WHERE user_id = ? AND COALESCE(loadout_count, 0) < ?",
                       this->user_id, limit);
  }

  bool user::raise_team_count(const std::uint32_t limit) const
  {
    return update_user("UPDATE users SET team_count = CASE WHEN COALESCE(team_count, 0) < 1 THEN 2 "
                       "ELSE team_count + 1 END WHERE user_id = ? AND COALESCE(team_count, 0) < ?",
                       this->user_id, limit);
  }

  bool user::raise_additional_storage_01(const std::uint32_t limit) const
  {
    return update_user("UPDATE users SET additional_storage_01 = COALESCE(additional_storage_01, 0) + 1 "
                       "WHERE user_id = ? AND COALESCE(additional_storage_01, 0) < ?",
                       this->user_id, limit);
  }

  bool user::raise_additional_storage_02(const std::uint32_t limit) const
  {
    return update_user("UPDATE users SET additional_storage_02 = COALESCE(additional_storage_02, 0) + 1 "
                       "WHERE user_id = ? AND COALESCE(additional_storage_02, 0) < ?",
                       this->user_id, limit);
  }

  bool user::claim_daily_reward(const utils::clock::system_time now, const std::int64_t interval_s) const
  {
    // In whole seconds, as the gift's due-ness is decided: the stored second lies before now's and at least
    // interval_s seconds back, that is the stored time lies before now's second less interval_s - 1 (at most
    // now's second).
    const utils::clock::system_time bound =
      std::chrono::floor<std::chrono::seconds>(now) - std::chrono::seconds(std::max<std::int64_t>(interval_s, 1) - 1);
    return access([&](database_container& db) {
      return db
               .exec("UPDATE users SET last_daily_reward = ? WHERE user_id = ? AND (last_daily_reward IS NULL OR "
                     "last_daily_reward < ?)",
                     now, this->user_id, bound)
               .affected_rows == 1;
    });
  }

  bool set_current_player(const std::uint64_t user_id, const std::uint64_t player_id)
  {
    return update_user("UPDATE users SET current_player_id = ? WHERE user_id = ?", player_id, user_id);
  }

  bool clear_current_player(const std::uint64_t user_id)
  {
    return update_user("UPDATE users SET current_player_id = NULL WHERE user_id = ?", user_id);
  }

  std::int64_t get_user_count()
  {
    return select_count("SELECT COUNT(1) FROM users");
  }

  std::int64_t get_active_user_count(const std::uint64_t window_ms)
  {
    return select_count("SELECT COUNT(1) FROM users WHERE last_update >= ?", activity_threshold(window_ms));
  }

  std::vector<std::uint64_t> get_active_users(const std::uint64_t window_ms)
  {
    return select_account_ids("SELECT account_id FROM users WHERE last_update >= ?", activity_threshold(window_ms));
  }

  std::vector<std::uint64_t> get_account_ids()
  {
    return select_account_ids("SELECT account_id FROM users");
  }

  void delete_user_row(const std::uint64_t user_id)
  {
    access([&](database_container& db) { db.exec("DELETE FROM users WHERE user_id = ?", user_id); });
  }

  bool delete_user(const std::uint64_t account_id)
  {
    // Every step borrows this container again and so joins the transaction.
    return access([&](database_container& db) {
      transaction tx(db);
      const auto u = get_user_by_account_id(account_id);
      if (!u)
      {
        return false;
      }

      // The credential goes first, so that the account cannot log in again by token while it is being deleted.
      auth_tokens::delete_token(account_id);
      const auto players_of_user = players::get_players_by_user(u->user_id);
      // The players' co-op rooms and memberships before the account's row: like every change of a room's
      // members, this holds the room before a row of its members' accounts, which a join counting them reads
      // under a lock.
      for (const auto& player : players_of_user)
      {
        matching::delete_player_data(player.player_id);
      }
      // No users row may refer to a player once the players are deleted.
      clear_current_player(u->user_id);

      for (const auto& player : players_of_user)
      {
        for (const auto step : player_deletion_steps)
        {
          step(player.player_id);
        }
      }
      for (const auto step : account_deletion_steps)
      {
        step(u->user_id);
      }
      tx.commit();
      return true;
    });
  }
}
