// Google Benchmark cases of the request path, in process: the game envelope's decoding and encoding of a typical
// request and reply (the gate's, without the session layer, and the main endpoint's, with it), a borrow of a
// database container, a session lookup on SQLite and on MariaDB (when QBX_TEST_MYSQL_* name a server, as
// `source scripts/mariadb-test-server.sh` sets them), and the main endpoint's whole handling of a read and of a
// write command without HTTP.
//
//   build-bench/bench_request_path [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "bench_database.hpp"
#include "core/config.hpp"
#include "database/database.hpp"
#include "database/tables.hpp"
#include "database/tables/players.hpp"
#include "database/tables/users.hpp"
#include "emulator/commands/checkpoint.hpp"
#include "emulator/commands/login.hpp"
#include "emulator/envelope.hpp"
#include "emulator/kwt.hpp"
#include "game/parameters/parameters.hpp"
#include "mid_game.hpp"
#include "utils/cryptography.hpp"

namespace
{
  namespace envelope = emulator::envelope;
  namespace crypto = utils::cryptography;

  using bench::bench_database;
  using bench::common_key_text;
  using bench::session_id;
  using bench::session_key_text;

  // Made once, on the first call, and held by the static pointer until the program ends, so the
  // reference can be used by all cases.
  const envelope::key& common_key()
  {
    static const auto k = envelope::make_key(common_key_text);
    return *k;
  }

  // What the client sends: a message id and a few fields.
  const nlohmann::json& typical_request()
  {
    // Built once; write_messages copies it and changes two fields to get its second message.
    static const nlohmann::json message = {
      {"msgid", "CMD_SEND_IPANDPORT"}, {"ex_ip", "203.0.113.7"}, {"ex_port", 5733}, {"in_ip", "192.168.1.20"},
      {"in_port", 5733}, {"nat", "RESTRICTED_PORT_CONE_NAT"}};
    return message;
  }

  // What the server answers: a list of a few entries beside the completion fields.
  nlohmann::json typical_reply()
  {
    // Three entries, with the player ids 1000, 1001 and 1002. The list is moved into the reply,
    // and envelope_encode builds the whole before its loop.
    auto list = nlohmann::json::array();
    for (int i = 0; i < 3; ++i)
    {
      list.push_back({{"player_index", i}, {"player_id", 1000 + i}, {"name_plate", 0}});
    }
    return {{"msgid", "CMD_GET_PLAYER_LIST"}, {"player_list", std::move(list)}, {"current_player_index", 0},
            {"result", "NOERR"}};
  }

  // Encodes the typical request once for a decode case. With a session, the body also carries the
  // session id and its data goes through the session's key; without one, only the common key is
  // used, as for the gate.
  std::string request_body(const bool with_session)
  {
    envelope::encode_options options;
    options.original_size = false;
    if (with_session)
    {
      options.session_crypto = true;
      options.session_key = session_id;
      options.session = envelope::session_cipher(session_key_text).get();
    }
    return envelope::encode(common_key(), typical_request(), options);
  }

  // The body is made before the loop, so only decoding is timed. The order is fixed: the outer
  // layer has to be opened first, because its fields tell whether a session key is needed for the
  // data layer.
  void envelope_decode(benchmark::State& state, const bool with_session)
  {
    const auto body = request_body(with_session);
    for (auto _ : state)
    {
      auto fields = envelope::decode_outer(common_key(), body);
      std::shared_ptr<const envelope::key> session;
      if (fields->session_crypto)
      {
        // Inside the loop, so fetching the session's key is part of the time. For a gate body the
        // pointer stays null and decode_data gets no session key.
        session = envelope::session_cipher(session_key_text);
      }
      auto message = envelope::decode_data(*fields, session.get());
      benchmark::DoNotOptimize(message);
    }
    state.counters["body_bytes"] = static_cast<double>(body.size());
  }

  void envelope_encode(benchmark::State& state, const bool with_session)
  {
    const auto reply = typical_reply();
    envelope::encode_options options;
    if (with_session)
    {
      options.session_crypto = true;
      options.session_key = session_id;
    }
    // Kept outside the loop to carry the last body's size to the counter.
    std::size_t size = 0;
    for (auto _ : state)
    {
      // Owns the key that options.session only points to, so it has to live until encode has
      // returned. The pointer is set again in each round before it is used.
      std::shared_ptr<const envelope::key> session;
      if (with_session)
      {
        session = envelope::session_cipher(session_key_text);
        options.session = session.get();
      }
      auto body = envelope::encode(common_key(), reply, options);
      size = body.size();
      benchmark::DoNotOptimize(body);
    }
    state.counters["body_bytes"] = static_cast<double>(size);
  }

  // BENCHMARK takes a function of the state alone, so each pair of direction and session gets a
  // small function that fixes the flag.
  void BM_envelope_decode_gate(benchmark::State& state) { envelope_decode(state, false); }
  void BM_envelope_decode_session(benchmark::State& state) { envelope_decode(state, true); }
  void BM_envelope_encode_gate(benchmark::State& state) { envelope_encode(state, false); }
  void BM_envelope_encode_session(benchmark::State& state) { envelope_encode(state, true); }
  BENCHMARK(BM_envelope_decode_gate);
  BENCHMARK(BM_envelope_decode_session);
  BENCHMARK(BM_envelope_encode_gate);
  BENCHMARK(BM_envelope_encode_session);

  // The whole envelope of the mid-game player's payloads under the session: the checkpoint load reply's text
  // encoded (compressed, both Blowfish layers, base64, wrapped) and the checkpoint save request decoded to its
  // message (outer layer, the session's key from the cache, data layer, inflate, JSON parse).
  void BM_envelope_encode_checkpoint_load(benchmark::State& state)
  {
    // The reply is already text, so encode_text is used and no JSON dump is timed.
    const auto& text = bench::mid_game_payloads().load_reply;
    envelope::encode_options options;
    options.session_crypto = true;
    options.session_key = session_id;
    std::size_t size = 0;
    for (auto _ : state)
    {
      // Fetched anew in each round, as in envelope_encode, and held until the body is made.
      const auto session = envelope::session_cipher(session_key_text);
      options.session = session.get();
      auto body = envelope::encode_text(common_key(), text, options);
      size = body.size();
      benchmark::DoNotOptimize(body);
    }
    state.counters["text_bytes"] = static_cast<double>(text.size());
    state.counters["body_bytes"] = static_cast<double>(size);
  }

  void BM_envelope_decode_checkpoint_save(benchmark::State& state)
  {
    const auto& message = bench::mid_game_payloads().save_request;
    envelope::encode_options options;
    options.original_size = false;
    options.session_crypto = true;
    options.session_key = session_id;
    options.session = envelope::session_cipher(session_key_text).get();
    const auto body = envelope::encode(common_key(), message, options);
    // Returns no value when the outer layer cannot be read, which the comparison below counts as a
    // difference. The session's key is held in a local until decode_data has returned.
    const auto decode = [&] {
      auto fields = envelope::decode_outer(common_key(), body);
      const auto session = envelope::session_cipher(session_key_text);
      return fields ? envelope::decode_data(*fields, session.get()) : std::nullopt;
    };
    // One decoding is checked against the message before the loop, so a request that does not
    // survive the round trip ends as an error and not as a time.
    if (decode() != message)
    {
      state.SkipWithError("the request does not decode to its message");
      return;
    }
    for (auto _ : state)
    {
      auto decoded = decode();
      benchmark::DoNotOptimize(decoded);
    }
    // The dump runs after the loop and is not timed. The two counters together show how far the
    // body's size is from that of the JSON text.
    state.counters["text_bytes"] = static_cast<double>(message.dump().size());
    state.counters["body_bytes"] = static_cast<double>(body.size());
  }
  BENCHMARK(BM_envelope_encode_checkpoint_load);
  BENCHMARK(BM_envelope_decode_checkpoint_save);

  // A database of one backend with one account that has a session and a player.
  void database_access(benchmark::State& state, const database::database_type type)
  {
    // open gives null when the backend cannot be used, and the case then ends with an error before
    // its loop while the other cases go on.
    if (!bench_database::open(type))
    {
      state.SkipWithError("no MariaDB server (QBX_TEST_MYSQL_* not set)");
      return;
    }
    for (auto _ : state)
    {
      // The callback does nothing but keep the container's address in use, so the time is that of
      // borrowing the container and giving it back.
      database::access([](database::database_container& c) { benchmark::DoNotOptimize(&c); });
    }
  }

  void session_lookup(benchmark::State& state, const database::database_type type)
  {
    if (!bench_database::open(type))
    {
      state.SkipWithError("no MariaDB server (QBX_TEST_MYSQL_* not set)");
      return;
    }
    // Sessions stay valid throughout.
    database::users::session_timeout = 1'000'000'000;
    for (auto _ : state)
    {
      auto user = database::users::get_user_by_session_id(session_id, true, nullptr);
      // Checked in each round, so that failed lookups are not timed as if they were good ones.
      // After SkipWithError the loop has to be left at once.
      if (!user)
      {
        state.SkipWithError("the session was not found");
        return;
      }
      benchmark::DoNotOptimize(user);
    }
  }

  // The main endpoint's handling of one request body (session lookup, decoding, command, encoding), no HTTP.
  // With several messages the iterations send them in turn.
  void main_request(benchmark::State& state, const database::database_type type,
                    const std::vector<nlohmann::json>& messages)
  {
    auto* db = bench_database::open(type);
    if (!db)
    {
      state.SkipWithError("no MariaDB server (QBX_TEST_MYSQL_* not set)");
      return;
    }
    // A value shared by the whole process, and it is not put back when the case ends. It is set
    // before the first request, so that the session does not expire during a long run.
    database::users::session_timeout = 1'000'000'000;
    // The settings are put in place before the handler is made and the first request is handled.
    config::settings settings;
    settings.vars.store_client_ips = true;
    config::set_for_tests(settings);
    // One handler serves all rounds, so making it is not timed.
    emulator::kwt::main_handler handler(envelope::make_key(common_key_text));

    envelope::encode_options options;
    options.original_size = false;
    options.session_crypto = true;
    options.session_key = session_id;
    options.session = envelope::session_cipher(session_key_text).get();
    // All bodies are encoded before the loop, so the client's part of the work stays out of the
    // time.
    std::vector<utils::request_params> requests;
    for (const auto& message : messages)
    {
      // This reference is good only until the next emplace_back, which may move the elements, so
      // each request is filled in within its own round.
      auto& request = requests.emplace_back();
      request.uri = "/kwtstm/main";
      request.method = "POST";
      request.body = envelope::encode(common_key(), message, options);
    }
    std::size_t reply_bytes = 0;
    // Index of the request to send. With two messages it runs 0, 1, 0, 1; with one it stays 0. The
    // messages must not be empty, since the index is taken modulo their number.
    std::size_t turn = 0;
    for (auto _ : state)
    {
      // A new response for each round, so the check below cannot see the body of an earlier one.
      utils::response_params response;
      handler.handle_request(requests[turn], response, {});
      turn = (turn + 1) % requests.size();
      if (response.body_view().empty())
      {
        state.SkipWithError("the request was not answered");
        return;
      }
      reply_bytes = response.body_view().size();
      benchmark::DoNotOptimize(response);
    }
    // The size of the first request stands for all of them, while reply_bytes is that of the last
    // reply.
    state.counters["body_bytes"] = static_cast<double>(requests.front().body.size());
    state.counters["reply_bytes"] = static_cast<double>(reply_bytes);
  }

  // A single message, so every round sends the same body.
  const std::vector<nlohmann::json> read_messages = {{{"msgid", "CMD_GET_PLAYER_LIST"}}};
  const std::vector<nlohmann::json> checkpoint_load_messages = {{{"msgid", "CMD_CHECKPOINT_LOAD"}}};

  // The mid-game player's checkpoint save, storing other values each time.
  void checkpoint_save_request(benchmark::State& state, const database::database_type type)
  {
    auto* db = bench_database::open(type);
    // The crew ids go into the messages below, so the player has to be in the database before they
    // are built. The error text depends on which of the two conditions failed.
    if (!db || db->crew_ids.size() != 30)
    {
      state.SkipWithError(db ? "the mid-game player was not made" : "no MariaDB server (QBX_TEST_MYSQL_* not set)");
      return;
    }
    std::vector<nlohmann::json> messages;
    // Two variants that main_request sends in turn, so a save never repeats the values of the one
    // just before it.
    for (int variant = 0; variant < 2; ++variant)
    {
      // The builder gets the variant and the crew ids; the message id that selects the command is
      // added afterwards.
      auto message = bench::checkpoint_save(variant, db->crew_ids);
      message["msgid"] = "CMD_CHECKPOINT_SAVE";
      messages.push_back(std::move(message));
    }
    main_request(state, type, messages);
  }

  // The write command storing other values each time.
  std::vector<nlohmann::json> write_messages()
  {
    // The second message differs from the first in the outer address and port only. Sent in turn,
    // each one changes what the other has stored.
    auto second = typical_request();
    second["ex_ip"] = "198.51.100.9";
    second["ex_port"] = 6733;
    return {typical_request(), second};
  }

  void BM_database_access_sqlite(benchmark::State& state) { database_access(state, database::database_type::sqlite3); }
  void BM_database_access_mariadb(benchmark::State& state) { database_access(state, database::database_type::mysql); }
  void BM_session_lookup_sqlite(benchmark::State& state) { session_lookup(state, database::database_type::sqlite3); }
  void BM_session_lookup_mariadb(benchmark::State& state) { session_lookup(state, database::database_type::mysql); }
  void BM_main_read_sqlite(benchmark::State& state)
  {
    main_request(state, database::database_type::sqlite3, read_messages);
  }
  void BM_main_read_mariadb(benchmark::State& state)
  {
    main_request(state, database::database_type::mysql, read_messages);
  }
  void BM_main_write_sqlite(benchmark::State& state)
  {
    // The temporary list lives until main_request returns, so passing it by reference is enough.
    main_request(state, database::database_type::sqlite3, write_messages());
  }
  void BM_main_write_mariadb(benchmark::State& state)
  {
    main_request(state, database::database_type::mysql, write_messages());
  }
  // A text command alone, its reply written from the rows each time (no stored reply to reuse): the player list,
  // and the checkpoint load of the mid-game player.
  template <typename Command>
  void reply_written(benchmark::State& state, const database::database_type type, const char* msgid)
  {
    // Runs the command directly, without handler, envelope or session lookup in the loop. The
    // difference to the main endpoint's case of the same command shows what those parts cost.
    if (!bench_database::open(type))
    {
      state.SkipWithError("no MariaDB server (QBX_TEST_MYSQL_* not set)");
      return;
    }
    // Looked up once before the loop and reused by all rounds. The check below also covers a user
    // without a current player, for whom these commands would have no rows to write.
    const auto user = database::users::get_user_by_session_id(session_id, true, nullptr);
    if (!user || !user->current_player)
    {
      state.SkipWithError("no current player");
      return;
    }
    // The command object and the request data are shared by all rounds; only the reply is new each
    // time, so its text starts out empty.
    Command command;
    nlohmann::json data = {{"msgid", msgid}};
    std::size_t text_bytes = 0;
    for (auto _ : state)
    {
      emulator::command_reply reply;
      command.run(data, user, reply);
      text_bytes = reply.text.size();
      benchmark::DoNotOptimize(reply);
    }
    state.counters["text_bytes"] = static_cast<double>(text_bytes);
  }
  void BM_player_list_written_sqlite(benchmark::State& state)
  {
    reply_written<emulator::kwt::cmd_get_player_list>(state, database::database_type::sqlite3, "CMD_GET_PLAYER_LIST");
  }
  void BM_checkpoint_load_written_sqlite(benchmark::State& state)
  {
    reply_written<emulator::kwt::cmd_checkpoint_load>(state, database::database_type::sqlite3, "CMD_CHECKPOINT_LOAD");
  }
  BENCHMARK(BM_player_list_written_sqlite);
  BENCHMARK(BM_checkpoint_load_written_sqlite);

  // Unlike BM_checkpoint_load_written_sqlite, this goes through the main handler, so it includes
  // the session lookup and both envelope directions.
  void BM_main_checkpoint_load_sqlite(benchmark::State& state)
  {
    main_request(state, database::database_type::sqlite3, checkpoint_load_messages);
  }
  void BM_main_checkpoint_load_mariadb(benchmark::State& state)
  {
    main_request(state, database::database_type::mysql, checkpoint_load_messages);
  }
  void BM_main_checkpoint_save_sqlite(benchmark::State& state)
  {
    checkpoint_save_request(state, database::database_type::sqlite3);
  }
  void BM_main_checkpoint_save_mariadb(benchmark::State& state)
  {
    checkpoint_save_request(state, database::database_type::mysql);
  }

  // Registration happens at program start, before any database is opened. The MariaDB cases are
  // therefore always listed, and without a server each ends with its error when it is run.
  BENCHMARK(BM_database_access_sqlite);
  BENCHMARK(BM_database_access_mariadb);
  BENCHMARK(BM_session_lookup_sqlite);
  BENCHMARK(BM_session_lookup_mariadb);
  BENCHMARK(BM_main_read_sqlite);
  BENCHMARK(BM_main_read_mariadb);
  BENCHMARK(BM_main_checkpoint_load_sqlite);
  BENCHMARK(BM_main_checkpoint_load_mariadb);
  BENCHMARK(BM_main_checkpoint_save_sqlite);
  BENCHMARK(BM_main_checkpoint_save_mariadb);
  BENCHMARK(BM_main_write_sqlite);
  BENCHMARK(BM_main_write_mariadb);
}

// Supplies a main that reads the benchmark flags and runs the registered cases. Nothing has to be
// prepared by hand here, because each case opens its own database and builds its own messages.
BENCHMARK_MAIN();
