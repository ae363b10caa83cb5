// Every game command of the main endpoint, run on mutated requests against an in-memory SQLite database with a
// logged-in account and its selected player: a command answers whatever its data holds. It may end with a
// database error (which the endpoint answers for it), never with any other exception, and a command that writes
// its reply as text writes a JSON object with its "result".
//
// The first byte picks the command: 0 the one that the request's "msgid" names (the first of the endpoint's table,
// emulator::kwt::main_commands, when it names none), else one by a key of its id (see command_slots), so that a
// request of one command also reaches the others, and a row added to the table sends few inputs to another
// command. The rest is the request's data:
// - when the bytes up to the first zero byte (or the end) are a JSON object, that object is the data, and the
//   bytes after the zero byte edit it (see editor): a seed is a zero byte, a request as a client sends it and a
//   zero byte;
// - otherwise the bytes build an object from scratch (see builder).
// Keys come from the data (any key of the object the edits start from) or are written in the input between two
// '"' bytes, which the dictionary's entries are.
//
// Mutations of an input with a JSON request go to its edits mostly (see LLVMFuzzerCustomMutator), so that the
// request stays whole. Each input runs in a transaction that is rolled back, so every input starts from the same
// rows.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "database/database.hpp"
#include "database/statement.hpp"
#include "database/tables.hpp"
#include "database/tables/crew_members.hpp"
#include "database/tables/players.hpp"
#include "database/tables/users.hpp"
#include "database/transaction.hpp"
#include "emulator/kwt.hpp"
#include "fuzz_support.hpp"
#include "game/battle_packs.hpp"
#include "game/lang_strings.hpp"
#include "game/mission_list.hpp"
#include "game/parameters/parameters.hpp"
#include "utils/clock.hpp"
#include "utils/config.hpp"
#include "utils/log.hpp"
#include "utils/random.hpp"
#include "utils/string.hpp"

namespace
{
  using json = nlohmann::json;

  // Numbers at the edges of the fields' widths and signs, and ids the game data knows.
  constexpr std::int64_t signed_numbers[] = {
    0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 20, 29, 30, 31, 32, 33, 57, 64, 100, 127, 128, 180, 250, 251, 255, 256,
    1000, 32767, 32768, 65535, 65536, 2147483647, 2147483648, 4294967295, 4294967296, 9007199254740993,
    std::numeric_limits<std::int64_t>::max(), -1, -2, -128, -129, -32768, -65536, -2147483648LL, -2147483649LL,
    -4294967296LL, std::numeric_limits<std::int64_t>::min(), 10010, 10020, 10030, 20010, 30010, 30020, 30030,
    40010, 1000001, 2000001, 2000003, 3300001, 7710001, 10090, 7000, 7001};
  constexpr std::uint64_t unsigned_numbers[] = {9223372036854775808ull, 18446744073709551615ull,
                                                18446744073709551614ull};
  constexpr double reals[] = {0.0,    -0.0,   0.5,    -0.5,   1.0,     1.5,    -1.5,          2.5,
                              12.0,   1e3,    255.9,  65535.5, 4294967295.0, 4294967296.0, 9.2233720368547758e18,
                              1.8446744073709552e19, 1e20,   1e300,  -1e300, 5e-324,  -9.2233720368547758e18,
                              3.999999, 1.7976931348623157e308, -4294967296.5};
  const char* const texts[] = {"", "0", "1", "-1", "x", "AQ==", "AAAA", "%2B", "+/+/", "null", "true", "1e3",
                               "\xc3\xa9", "CMD_CHECKPOINT_SAVE", "76561198000000000", "0x10", "12.5"};

  // The command that a first byte of 1 to 255 picks, by its id rather than its row's position: the ids, in name
  // order, each take the slot of their hash or the next free one after it, and a byte picks the id in its slot
  // or in the next taken one after it. A row added anywhere in the table takes one slot and moves only the
  // bytes that led to it and the ids that its slot displaces. Ids past the 255th are picked by name only.
  class command_slots
  {
  public:
    explicit command_slots(const std::span<const emulator::kwt::command_row> table)
    {
      std::vector<std::string_view> ids;
      for (const auto& row : table)
      {
        ids.push_back(row.id);
      }
      std::sort(ids.begin(), ids.end());
      ids.resize(std::min(ids.size(), slots_.size()));
      for (const auto id : ids)
      {
        auto slot = utils::string::fnv1a_64(id) % slots_.size();
        while (!slots_[slot].empty())
        {
          slot = (slot + 1) % slots_.size();
        }
        slots_[slot] = id;
      }
    }

    // byte 1 to 255; the table has a row.
    std::string_view pick(const std::uint8_t byte) const
    {
      auto slot = static_cast<std::size_t>(byte - 1) % slots_.size();
      while (slots_[slot].empty())
      {
        slot = (slot + 1) % slots_.size();
      }
      return slots_[slot];
    }

  private:
    std::array<std::string_view, 255> slots_{};
  };

  constexpr int max_depth = 24;           // below the envelope's nesting limit
  constexpr std::size_t max_nodes = 20000; // keeps an input fast

  // The number of values in the value, counted up to `limit`.
  std::size_t weight(const json& value, const std::size_t limit = max_nodes)
  {
    std::size_t n = 1;
    if (value.is_object() || value.is_array())
    {
      for (auto it = value.begin(); it != value.end() && n < limit; ++it)
      {
        n += weight(*it, limit - n);
      }
    }
    return n;
  }

  // Reads the input's bytes; past the end every byte is 0.
  class bytes
  {
  public:
    bytes(const std::uint8_t* data, const std::size_t size) : p_(data), end_(data + size) {}

    std::uint8_t next()
    {
      return p_ < end_ ? *p_++ : 0;
    }
    bool done() const
    {
      return p_ >= end_;
    }
    template <typename T>
    T raw()
    {
      T v{};
      std::uint8_t b[sizeof(T)];
      for (auto& c : b)
      {
        c = next();
      }
      std::memcpy(&v, b, sizeof(T));
      return v;
    }

  private:
    const std::uint8_t* p_;
    const std::uint8_t* end_;
  };

  // Builds JSON values from the bytes. A value's first byte picks its kind:
  //   '"'  a text up to the next '"';     op % 13: 0 null, 1 a bool, 2 a small integer, 3 an edge integer,
  //   4 a 64-bit unsigned integer, 5 a negative integer, 6 an edge real, 7 a real from 8 bytes, 8 an edge text,
  //   9 a text of printable characters, 10 an array, 11 an object, 12 an array of one value repeated.
  class builder
  {
  public:
    builder(bytes& in, const std::vector<std::string>& keys) : in_(in), keys_(keys) {}

    json value(const int depth)
    {
      if (in_.done() || ++nodes_ > max_nodes)
      {
        return nullptr;
      }
      const auto op = in_.next();
      if (op == '"')
      {
        return quoted();
      }
      const bool leaf = depth >= max_depth;
      switch (op % 13)
      {
      case 0:
        return nullptr;
      case 1:
        return (op & 0x10) != 0;
      case 2:
        return static_cast<std::int8_t>(in_.next());
      case 3:
      {
        const auto i = in_.next();
        if (i >= 240)
        {
          return unsigned_numbers[i % std::size(unsigned_numbers)];
        }
        return signed_numbers[i % std::size(signed_numbers)];
      }
      case 4:
        return in_.raw<std::uint64_t>();
      case 5:
        return -static_cast<std::int64_t>(in_.raw<std::uint64_t>() >> 1) - 1;
      case 6:
        return reals[in_.next() % std::size(reals)];
      case 7:
      {
        const auto d = in_.raw<double>();
        return std::isfinite(d) ? d : 0.0; // JSON holds no NaN or infinity
      }
      case 8:
      {
        const auto i = in_.next();
        if (i >= 250)
        {
          return std::string(300u * (i - 249u), 'a'); // texts longer than any column
        }
        return texts[i % std::size(texts)];
      }
      case 9:
        return printable(in_.next() % 40);
      case 10:
      {
        json array = json::array();
        for (int n = leaf ? 0 : in_.next() % 8; n > 0; --n)
        {
          array.push_back(value(depth + 1));
        }
        return array;
      }
      case 11:
      {
        json object = json::object();
        for (int n = leaf ? 0 : in_.next() % 8; n > 0; --n)
        {
          auto k = key();
          object[k] = value(depth + 1);
        }
        return object;
      }
      default:
      {
        const auto n = leaf ? 0u : in_.next();
        const auto element = leaf ? json() : value(depth + 1);
        const auto each = weight(element);
        json array = json::array();
        for (unsigned i = 0; i < n && nodes_ + each <= max_nodes; ++i, nodes_ += each)
        {
          array.push_back(element);
        }
        return array;
      }
      }
    }

    // A key: one written between '"', or one of the keys the data holds, or a short printable one.
    std::string key()
    {
      const auto b = in_.next();
      if (b == '"')
      {
        return quoted();
      }
      if (!keys_.empty())
      {
        return keys_[(b | (in_.next() << 8)) % keys_.size()];
      }
      return printable(b % 12);
    }

  private:
    std::string quoted()
    {
      std::string text;
      while (!in_.done() && text.size() < 64)
      {
        const auto c = in_.next();
        if (c == '"')
        {
          break;
        }
        text.push_back(static_cast<char>(c < 0x20 || c >= 0x7F ? 'a' + c % 26 : c)); // valid UTF-8, as parsed
      }
      return text;
    }

    std::string printable(const std::size_t length)
    {
      std::string text;
      for (std::size_t i = 0; i < length; ++i)
      {
        text.push_back(static_cast<char>(' ' + in_.next() % 95));
      }
      return text;
    }

    bytes& in_;
    const std::vector<std::string>& keys_;
    std::size_t nodes_ = 0;
  };

  // Edits of a request, one after another while bytes remain: an edit's first byte picks the operation, the next
  // two the value it changes (by its place among all values of the request, in document order), then the
  // operation reads what it needs.
  //   op % 8: 0 replace by a built value, 1 remove from its container, 2 add a built member or element,
  //   3 wrap in an array, 4 repeat (an array's elements, or the value, up to 64 times), 5 change kind
  //   (number <-> text, object -> array of its values, array -> object, scalar -> object),
  //   6 an edge or changed number, 7 null.
  class editor
  {
  public:
    editor(bytes& in, builder& build) : in_(in), build_(build) {}

    void run(json& root)
    {
      for (int edits = 0; !in_.done() && edits < 64 && weight(root, 2 * max_nodes) < 2 * max_nodes; ++edits)
      {
        const auto op = in_.next();
        places_.clear();
        collect(root, nullptr, 0);
        const auto& place = places_[(in_.next() | (in_.next() << 8)) % places_.size()];
        edit(op, place.parent, place.node, place.index);
        if (!root.is_object())
        {
          root = json::object();
        }
      }
    }

  private:
    struct place
    {
      json* node;
      json* parent;
      std::size_t index; // in the parent
    };

    void collect(json& node, json* parent, const std::size_t index)
    {
      places_.push_back({&node, parent, index});
      if (node.is_object() || node.is_array())
      {
        std::size_t i = 0;
        for (auto it = node.begin(); it != node.end(); ++it, ++i)
        {
          collect(*it, &node, i);
        }
      }
    }

    void edit(const std::uint8_t op, json* parent, json* node, const std::size_t index)
    {
      switch (op % 8)
      {
      case 0:
        *node = build_.value(1);
        break;
      case 1:
        if (parent && parent->is_array())
        {
          parent->erase(index);
        }
        else if (parent)
        {
          parent->erase(std::next(parent->begin(), static_cast<long>(index)));
        }
        break;
      case 2:
        if (node->is_object())
        {
          auto k = build_.key();
          (*node)[k] = build_.value(1);
        }
        else if (node->is_array())
        {
          const auto at = in_.next() % (node->size() + 1);
          node->insert(node->begin() + static_cast<long>(at), build_.value(1));
        }
        else
        {
          *node = build_.value(1);
        }
        break;
      case 3:
        *node = json::array({std::move(*node)});
        break;
      case 4:
      {
        // Within the budget of values, whatever the edits before did.
        const auto each = node->is_array() && !node->empty() ? weight(*node) / node->size() + 1 : weight(*node);
        const std::size_t n = std::min<std::size_t>(in_.next() % 64 + 1, max_nodes / each + 1);
        json array = json::array();
        for (std::size_t i = 0; i < n; ++i)
        {
          array.push_back(node->is_array() && !node->empty() ? (*node)[i % node->size()] : *node);
        }
        *node = std::move(array);
        break;
      }
      case 5:
        change_kind(*node);
        break;
      case 6:
        change_number(*node);
        break;
      default:
        *node = nullptr;
        break;
      }
    }

    void change_kind(json& node)
    {
      if (node.is_number())
      {
        node = node.dump();
      }
      else if (node.is_string())
      {
        auto parsed = json::parse(node.get_ref<const std::string&>(), nullptr, false);
        node = parsed.is_discarded() ? json(node.get_ref<const std::string&>().size()) : std::move(parsed);
      }
      else if (node.is_object())
      {
        json values = json::array();
        for (auto& v : node)
        {
          values.push_back(std::move(v));
        }
        node = std::move(values);
      }
      else if (node.is_array())
      {
        json object = json::object();
        for (auto& v : node)
        {
          auto k = build_.key();
          object[k] = std::move(v);
        }
        node = std::move(object);
      }
      else
      {
        node = json::object();
      }
    }

    void change_number(json& node)
    {
      const auto how = in_.next();
      if (!node.is_number() || how % 8 == 0)
      {
        node = how & 0x80 ? json(reals[how % std::size(reals)]) : json(signed_numbers[how % std::size(signed_numbers)]);
        return;
      }
      const double d = node.get<double>();
      const auto i = node.is_number_integer() ? node.get<std::uint64_t>() : std::uint64_t{0}; // its bits
      switch (how % 8)
      {
      case 1:
        node = -d;
        break;
      case 2:
        node = d + 0.5;
        break;
      case 3:
        node = d; // the same value as a real
        break;
      case 4:
        node = i + (1ull << 32);
        break;
      case 5:
        node = static_cast<std::int64_t>(i - 1);
        break;
      case 6:
        node = i | (1ull << 63);
        break;
      default:
        node = std::isfinite(d * 1e10) ? d * 1e10 : -d;
        break;
      }
    }

    bytes& in_;
    builder& build_;
    std::vector<place> places_;
  };

  void collect_keys(const json& value, std::vector<std::string>& keys)
  {
    if (value.is_object())
    {
      for (const auto& [k, v] : value.items())
      {
        keys.push_back(k);
        collect_keys(v, keys);
      }
    }
    else if (value.is_array())
    {
      for (const auto& v : value)
      {
        collect_keys(v, keys);
      }
    }
  }

  bool database_error(const std::runtime_error& e)
  {
    const std::string_view what = e.what();
    return what.starts_with("Sqlite3 error") || what.starts_with("[database]");
  }

  [[noreturn]] void threw(const std::string_view msgid, const char* what)
  {
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(msgid.size()), msgid.data(), what);
    fuzz::fail("a command threw");
  }

  struct environment
  {
    std::unique_ptr<emulator::kwt::main_handler> handler;
    std::optional<database::users::user> user;
  };

  environment& env()
  {
    static environment e;
    return e;
  }

  // Rows for the commands to act on, made by commands of the first account before the first input: deployment
  // teams, crew members (one in a team) and items; then a room of the second account's.
  const char* const setup_requests[] = {
    R"({"msgid": "CMD_SURVIVOR_INITIALIZE", "player_index": 0})",
    R"({"msgid": "CMD_CREW_ADD", "add_crew_param": {"crew_type_code": 3300001}})",
    R"({"msgid": "CMD_CREW_ADD", "add_crew_param": {"crew_type_code": 3300001}})",
    R"({"msgid": "CMD_CREW_ADD", "add_crew_param": {"crew_type_code": 3300001}})",
    R"({"msgid": "CMD_INVENTORY_SAVE",
        "nonstackable_add_list": [{"production_id": 2000001, "inventory_index": 4, "life": 10}],
        "stackable_list": [{"production_id": 2000003, "inventory_index": 1, "count": 5}],
        "resource_list": [{"resource_id": 1000001, "inventory_index": 2, "count": 9}]})",
  };
  const char* const other_setup_requests[] = {
    R"({"msgid": "CMD_MATCHING_CREATEJOIN_ROOM", "createjoin_param": {"max_slot": 4}})",
  };

  void set_up(json request, const std::optional<database::users::user>& user)
  {
    emulator::command_reply reply;
    env().handler->find(request["msgid"].get<std::string>())->run(request, user, reply);
    emulator::complete_reply(reply.tree);
    if (reply.tree["result"] != "NOERR")
    {
      std::fprintf(stderr, "%s: %s\n", request.dump().c_str(), reply.tree.dump().c_str());
      fuzz::fail("a request that sets up rows failed");
    }
  }

  // Two accounts with a selected player each; commands run as the first, the second is someone else to name.
  std::optional<database::users::user> make_account(const std::uint64_t account_id)
  {
    const auto u = database::users::insert(account_id);
    const auto p = database::players::create(u.user_id);
    if (!p || !database::users::set_current_player(u.user_id, p->player_id) ||
        !database::users::refresh_session(u.user_id))
    {
      fuzz::fail("the account could not be set up");
    }
    return database::users::get_user_by_account_id(account_id);
  }
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  utils::log::set_sink([](int, std::string_view) {});
  utils::clock::set_now(utils::clock::system_time{} + std::chrono::hours(24 * 20000));
  config::set_for_tests(config::settings{});
  game::parameters::load_all();
  game::link_mission_list();
  static_cast<void>(game::get_lang_strings());
  game::battle_packs::register_generators();

  database::database_config db;
  db.database_name = ":memory:";
  database::set_for_tests(database::database_type::sqlite3, db, 1);
  database::users::session_timeout = 3600;
  database::create_tables();

  auto& e = env();
  e.handler = std::make_unique<emulator::kwt::main_handler>(
    emulator::envelope::make_key(fuzz::crypto::base64::encode("fuzz-common-key!")));
  e.user = make_account(7000);
  const auto other = make_account(7001);
  for (const auto* text : setup_requests)
  {
    set_up(json::parse(text), e.user);
  }
  const auto members = database::crew_members::get_members(e.user->current_player->player_id);
  set_up({{"msgid", "CMD_CREW_GROUP_TRANSFER"},
          {"group_transfer_list", {{{"unique_id", members.at(0).member_id}, {"group_id", 7}}}}},
         e.user);
  set_up({{"msgid", "CMD_DEPLOY_SAVE_TEAM"},
          {"team_list", {{{"index", 0}, {"name", "QQ=="}, {"crew_id_list", {members.at(0).member_id, 0, 0, 0}}}}}},
         e.user);
  for (const auto* text : other_setup_requests)
  {
    set_up(json::parse(text), other);
  }
  e.user->add_zq_coin(100000);
  e.user = database::users::get_user_by_account_id(7000);
  return 0;
}

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

// Three times in four the bytes after the request's zero byte (its edits) are mutated, and sometimes the command
// byte, rather than the whole input: most mutations of the JSON text would break it.
extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, const std::size_t size, const std::size_t max_size,
                                               const unsigned int seed)
{
  const auto* zero = size > 1 ? static_cast<std::uint8_t*>(std::memchr(data + 1, 0, size - 1)) : nullptr;
  const auto head = zero ? static_cast<std::size_t>(zero - data) + 1 : 0;
  if (head == 0 || seed % 4 == 0 || head >= max_size)
  {
    return LLVMFuzzerMutate(data, size, max_size);
  }
  if (seed % 16 == 1)
  {
    data[0] = static_cast<std::uint8_t>(seed >> 8);
  }
  return head + LLVMFuzzerMutate(data + head, size - head, max_size - head);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, const std::size_t size)
{
  if (size == 0)
  {
    return 0;
  }
  auto& e = env();
  const auto table = emulator::kwt::main_commands();
  static const command_slots slots(table);
  std::string_view msgid = data[0] == 0 ? table[0].id : slots.pick(data[0]);

  // The request: a JSON object with its edits, or an object built from the bytes.
  const auto rest = fuzz::as_text(data + 1, size - 1);
  const auto zero = rest.find('\0');
  auto request = json::parse(rest.substr(0, zero), nullptr, false);
  std::vector<std::string> keys;
  if (request.is_object())
  {
    if (const auto it = request.find("msgid"); data[0] == 0 && it != request.end() && it->is_string())
    {
      for (const auto& row : table)
      {
        if (row.id == it->get_ref<const std::string&>())
        {
          msgid = row.id;
        }
      }
    }
    collect_keys(request, keys);
    const auto edit_start = zero == std::string_view::npos ? rest.size() : zero + 1;
    bytes in(data + 1 + edit_start, rest.size() - edit_start);
    builder build(in, keys);
    editor(in, build).run(request);
  }
  else
  {
    bytes in(data + 1, size - 1);
    builder build(in, keys);
    request = json::object();
    for (int n = 0; !in.done() && n < 64; ++n)
    {
      auto k = build.key();
      request[k] = build.value(1);
    }
  }
  request["msgid"] = msgid;

  auto* command = e.handler->find(msgid);
  utils::random::set_seed_for_tests(1);
  emulator::command_reply reply;
  const bool answered = database::access([&](database::database_container& db) {
    // Never committed: the next input sees the same rows.
    database::transaction tx(db);
    try
    {
      command->run(request, e.user, reply);
      return true;
    }
    catch (const database::stored_record_error&)
    {
    }
    catch (const std::runtime_error& error)
    {
      if (!database_error(error))
      {
        threw(msgid, error.what());
      }
    }
    catch (const std::exception& error)
    {
      threw(msgid, error.what());
    }
    return false;
  });
  utils::random::set_seed_for_tests(std::nullopt);
  if (!answered)
  {
    return 0; // the endpoint answers a database error
  }

  if (!reply.text.empty())
  {
    const auto parsed = json::parse(reply.text, nullptr, false);
    const auto result = parsed.is_object() ? parsed.find("result") : parsed.end();
    if (!parsed.is_object() || result == parsed.end() || !result->is_string())
    {
      fuzz::fail("a text reply is no object with a result");
    }
  }
  else if (dynamic_cast<emulator::text_command*>(command))
  {
    fuzz::fail("a text command wrote no reply");
  }
  else
  {
    // As the endpoint completes and sends it.
    emulator::complete_reply(reply.tree);
    static_cast<void>(reply.tree.dump(-1, ' ', false, json::error_handler_t::replace));
  }
  return 0;
}
