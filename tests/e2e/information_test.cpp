#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "support/game_server.hpp"
#include "support/player_data.hpp"

namespace
{
  using json = nlohmann::json;

  using test_e2e::now_seconds;

  // The rotation's first event (information entry 700) runs from a day before the server started.
  const std::int64_t reference_time = now_seconds() - 86400;

  // Beside the built-in sample entry (1) and the events' entries (700 to 704): a note (10) and an older entry
  // placed first by its priority (11). The list is 11, 1, 700 ... 704, 10.
  constexpr const char* information_list = R"([
    {"info_id": 1, "title": "info_list_sample1_title", "text": "info_list_sample1_text"},
    {"info_id": 10, "title": "Note {total_players}", "text": "note text", "url": "https://example.invalid/note",
     "is_note": true, "important": true, "priority": 5, "update_date": 1000, "release_date": 900, "type": 3},
    {"info_id": 11, "title": "Old", "text": "old body {version}", "priority": -1, "update_date": 500,
     "release_date": 400}
  ])";

  const json invalid_argument = {{"result", "ERR_INVALIDARG"}};

  class information : public test_e2e::server_suite<information>
  {
  public:
    static test_e2e::server_setup setup()
    {
      return {.config = {{"vars", {{"reference_time", reference_time}}}},
              .files = {{"resources/data/information_list.json", information_list}}};
    }

  protected:
    // The reply without its "msgid".
    json send(test_game::client& c, const std::string& msgid, json fields = json::object())
    {
      auto reply = c.send(msgid, std::move(fields));
      if (reply.is_object())
      {
        reply.erase("msgid");
      }
      return reply;
    }

    static std::vector<std::uint32_t> ids_of(const json& reply)
    {
      std::vector<std::uint32_t> ids;
      for (const auto& e : reply.value("info_list", json::array()))
      {
        ids.push_back(e["info_id"]);
      }
      return ids;
    }

    // The titles of every entry that is not a note, once the database thread has made event 700 current.
    json visible_titles(test_game::client& c)
    {
      const json all = {{"start", 0}, {"num", 100}, {"is_note", 0}, {"lang", 11}};
      for (int attempt = 0; attempt < 100; ++attempt)
      {
        auto reply = send(c, "CMD_INFORMATION_GET_TITLE", all);
        if (ids_of(reply).size() == 3)
        {
          return reply;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      ADD_FAILURE() << "the event's entry never became visible";
      return {};
    }

    static bool matches(const json& text, const char* pattern)
    {
      return text.is_string() && std::regex_match(text.get<std::string>(), std::regex(pattern));
    }
  };
}

TEST_P(information, the_flat_listing_holds_every_entry_in_list_order)
{
  auto player = server().player_client(); // one account online at least
  auto c = server().client();
  const auto before = now_seconds();
  auto reply = send(c, "CMD_GET_INFORMATIONLIST", {{"lang", "EN"}, {"region", "EU"}});
  const auto after = now_seconds();
  EXPECT_EQ(reply["result"], "NOERR");
  EXPECT_EQ(reply["info_num"], 8);
  ASSERT_EQ(ids_of(reply), (std::vector<std::uint32_t>{11, 1, 700, 701, 702, 703, 704, 10}));

  const auto& sample = reply["info_list"][1];
  EXPECT_EQ(sample["important"], "FALSE");
  EXPECT_GE(sample["date"].get<std::int64_t>(), before); // a release date of 0 is the time of the request
  EXPECT_LE(sample["date"].get<std::int64_t>(), after);
  EXPECT_TRUE(matches(sample["mes_subject"], R"(QBX Server Emulator \S+ \[\d+ / \d+ online players\])"))
    << sample["mes_subject"];
  // No Steam key: every online account is unnamed.
  EXPECT_TRUE(matches(sample["mes_body"], R"(Welcome to the server\. Players online now:\n(- \[unknown\]\n)+)"))
    << sample["mes_body"];
  const auto& note = reply["info_list"][7];
  EXPECT_EQ(note, (json{{"date", 900}, {"info_id", 10}, {"important", "TRUE"}, {"mes_subject", note["mes_subject"]},
                        {"mes_body", "note text"}}));
  EXPECT_TRUE(matches(note["mes_subject"], R"(Note \d+)")) << note["mes_subject"];
  EXPECT_TRUE(matches(reply["info_list"][0]["mes_body"], R"(old body \S+)"));
  EXPECT_EQ(reply["info_list"][2]["mes_subject"], "Event: Ferrymen Captive");

  // The language by its exact code; any other code, or none, reads the ANY texts.
  const std::pair<json, const char*> languages[] = {
    {{{"lang", "FR"}}, R"(Bienvenue sur le serveur\. Joueurs en ligne :\n(- \[unknown\]\n)+)"},
    {{{"lang", "JP"}}, R"(Players online now:\n(- \[unknown\]\n)+)"},
    {{{"lang", "jp"}}, R"(Players online now:\n(- \[unknown\]\n)+)"},
    {{{"lang", "XX"}}, R"(Players online now:\n(- \[unknown\]\n)+)"},
    {json::object(), R"(Players online now:\n(- \[unknown\]\n)+)"},
  };
  for (const auto& [fields, body] : languages)
  {
    reply = send(c, "CMD_GET_INFORMATIONLIST", fields);
    EXPECT_TRUE(matches(reply["info_list"][1]["mes_body"], body)) << fields << reply;
  }

  for (const json& bad : {json{{"lang", 8}}, json{{"region", 1}}, json{{"lang", nullptr}}})
  {
    EXPECT_EQ(send(c, "CMD_GET_INFORMATIONLIST", bad), invalid_argument) << bad;
  }
}

TEST_P(information, titles_are_taken_from_the_window_by_visibility_and_kind)
{
  auto c = server().client();
  auto reply = visible_titles(c);
  // Of the events only the running one (700) is visible; the note is listed apart.
  ASSERT_EQ(ids_of(reply), (std::vector<std::uint32_t>{11, 1, 700}));
  EXPECT_EQ(reply["info_num"], 3);
  EXPECT_EQ(reply["info_list"][0], (json{{"title", "Old"}, {"important", 0}, {"personal", 0}, {"type", 0},
                                         {"info_id", 11}, {"update_date", 500}, {"release_date", 400}}));
  const auto& event = reply["info_list"][2];
  EXPECT_EQ(event["title"], "Event: Ferrymen Captive");
  EXPECT_EQ(event["type"], 2);
  EXPECT_GE(event["release_date"].get<std::int64_t>(), reference_time);
  EXPECT_EQ(event["update_date"], event["release_date"]);

  for (const int is_note : {1, 7})
  {
    reply = send(c, "CMD_INFORMATION_GET_TITLE", {{"start", 0}, {"num", 100}, {"is_note", is_note}});
    ASSERT_EQ(ids_of(reply), (std::vector<std::uint32_t>{10})) << is_note;
    EXPECT_EQ(reply["info_list"][0]["important"], 1);
    EXPECT_EQ(reply["info_list"][0]["type"], 3);
    EXPECT_TRUE(matches(reply["info_list"][0]["title"], R"(Note \d+)"));
  }

  // Windows count list positions before the filter; the end is cut at the list's size without wrapping.
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  const struct
  {
    std::uint64_t start;
    std::uint64_t num;
    std::vector<std::uint32_t> ids;
  } windows[] = {
    {0, 0, {}}, {8, 5, {}}, {3, 1, {}}, {2, 2, {700}}, {1, max, {1, 700}}, {max, max, {}}, {0, 2, {11, 1}},
  };
  for (const auto& w : windows)
  {
    reply = send(c, "CMD_INFORMATION_GET_TITLE", {{"start", w.start}, {"num", w.num}});
    EXPECT_EQ(ids_of(reply), w.ids) << w.start << " " << w.num;
    EXPECT_EQ(reply["info_num"], w.ids.size());
    EXPECT_EQ(reply.contains("info_list"), !w.ids.empty());
    EXPECT_EQ(reply["result"], "NOERR");
  }

  for (const json& bad : {json{{"lang", 256}}, json{{"lang", "EN"}}, json{{"is_note", true}}, json{{"start", -1}},
                          json{{"num", 1.5}}, json{{"region", "EU"}}})
  {
    EXPECT_EQ(send(c, "CMD_INFORMATION_GET_TITLE", bad), invalid_argument) << bad;
  }
}

TEST_P(information, detail_and_text_fetch_any_entry_by_its_id)
{
  auto c = server().client();
  static_cast<void>(visible_titles(c));

  auto reply = send(c, "CMD_INFORMATION_GET_DETAIL", {{"info_id", 10}, {"lang", 0}, {"is_note", 0}});
  EXPECT_EQ(reply["text"], "note text");
  EXPECT_EQ(reply["url"], "https://example.invalid/note");
  EXPECT_EQ(reply["title"], (json{{"title", reply["title"]["title"]}, {"important", 1}, {"personal", 0}, {"type", 3},
                                  {"info_id", 10}, {"update_date", 1000}, {"release_date", 900}}));

  // An event that is not running is fetched all the same, with the running event's dates.
  reply = send(c, "CMD_INFORMATION_GET_DETAIL", {{"info_id", 701}});
  EXPECT_EQ(reply["title"]["title"], "Event: Ferrymen Legacy");
  EXPECT_TRUE(matches(reply["text"], R"(The event runs from \d{4}/\d\d/\d\d \d\d:\d\d to \d{4}/\d\d/\d\d \d\d:\d\d\.)"))
    << reply["text"];

  EXPECT_EQ(send(c, "CMD_INFORMATION_GET_DETAIL", {{"info_id", 12345}}),
            (json{{"title",
                   {{"title", ""}, {"release_date", 0}, {"update_date", 0}, {"important", 0}, {"personal", 0},
                    {"info_id", 0}}},
                  {"text", ""},
                  {"url", ""},
                  {"result", "NOERR"}}));

  reply = send(c, "CMD_INFORMATION_GET_TEXT", {{"info_id", 11}});
  EXPECT_TRUE(matches(reply["text"], R"(old body \S+)")) << reply;
  EXPECT_EQ(reply["url"], "");
  EXPECT_EQ(send(c, "CMD_INFORMATION_GET_TEXT", {{"info_id", 12345}}),
            (json{{"text", ""}, {"url", ""}, {"result", "NOERR"}}));

  // Under a session the answers are the same.
  auto player = server().player_client();
  EXPECT_EQ(send(player, "CMD_INFORMATION_GET_TEXT", {{"info_id", 10}})["text"], "note text");

  for (const char* msgid : {"CMD_INFORMATION_GET_DETAIL", "CMD_INFORMATION_GET_TEXT"})
  {
    for (const json& bad : {json{{"info_id", 4294967296}}, json{{"info_id", "10"}}, json{{"lang", -1}}})
    {
      EXPECT_EQ(send(c, msgid, bad), invalid_argument) << msgid << " " << bad;
    }
  }
}

QBX_SERVER_TEST_SUITE(information);
