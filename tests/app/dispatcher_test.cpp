// The dispatcher: exact names, argument errors, the three ways of running, one answer each.
#include <gtest/gtest.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <thread>

#include "app/command_table.hpp"
#include "app/dispatcher.hpp"
#include "testing/app/harness.hpp"
#include "testing/temp_root.hpp"

namespace wc::app {
namespace {

using nlohmann::json;
using testing::Harness;

// A trailing or leading space, another letter case, a missing letter and the empty name are all
// refused. Nothing is trimmed or folded before the lookup.
TEST(Dispatcher, MatchesWholeNamesExactly) {
  Harness harness;
  for (std::string name : {"library_tracks ", "Library_tracks", "library_track", " library_tracks", ""}) {
    shell::Invocation invocation;
    invocation.command = name;
    bool called = false;
    // For an unknown name the dispatcher returns false and leaves the responder uncalled, so the
    // transport can answer it.
    EXPECT_FALSE(harness.dispatcher().invoke(invocation, [&](shell::Answer) { called = true; })) << name;
    EXPECT_FALSE(called);
  }
  EXPECT_EQ(harness.call("library_tracks"), "ok:[]");
}

// The arguments are JSON text, not an object, so that a case can also send an array, a string or
// null as the whole payload.
struct ErrorCase {
  const char* command;
  const char* args;
  std::string expected;
};

// The keys are read in the table's order and reading stops at the first failure:
// {"playlistId":"x"} also lacks trackId, but only playlistId is named. Where recording_start
// answers NOT_IMPLEMENTED, its arguments have all been accepted, since argument errors come first;
// so a station may also be sent as an array of three strings, and a null fullShowTitle counts as
// absent.
TEST(Dispatcher, ReadsKeysInOrderAndAnswersTheArgumentErrors) {
  Harness harness;
  const ErrorCase cases[] = {
      {"track_by_id", "{}", "err:command track_by_id missing required key id"},
      {"track_by_id", R"({"id":"7"})",
       R"(err:invalid args `id` for command `track_by_id`: invalid type: string "7", expected int64)"},
      {"track_by_id", R"({"id":null})",
       "err:invalid args `id` for command `track_by_id`: invalid type: null, expected int64"},
      // A payload that is not an object: the first required key is missing.
      {"track_by_id", "[1]", "err:command track_by_id missing required key id"},
      {"track_by_id", R"("id")", "err:command track_by_id missing required key id"},
      {"track_by_id", "null", "err:command track_by_id missing required key id"},
      // Keys the command does not read are ignored.
      {"track_by_id", R"({"id":1,"foo":2})", "ok:null"},
      // Only the first failing key is named.
      {"add_track_to_playlist", R"({"playlistId":"x"})",
       R"(err:invalid args `playlistId` for command `add_track_to_playlist`: invalid type: string "x", expected int64)"},
      {"add_track_to_playlist", R"({"playlistId":1})", "err:command add_track_to_playlist missing required key trackId"},
      // Keys match case-sensitively.
      {"add_track_to_playlist", R"({"playlistid":1,"trackId":2})",
       "err:command add_track_to_playlist missing required key playlistId"},
      // Optional keys: missing and null are the same; a wrong type is still refused.
      {"recording_start", R"({"station":{"id":"r1","name":"R","streamUrl":"http://r/"}})",
       "err:NOT_IMPLEMENTED: recording_start"},
      {"recording_start", R"({"station":["s","S","http://h/"],"fullShowTitle":null})",
       "err:NOT_IMPLEMENTED: recording_start"},
      {"recording_start", R"({"station":{"id":"r1","name":"R","streamUrl":"http://r/"},"fullShowTitle":5})",
       "err:invalid args `fullShowTitle` for command `recording_start`: invalid type: integer `5`, expected a string"},
      {"recording_start", R"({"fullShowTitle":"x"})", "err:command recording_start missing required key station"},
      {"recording_start", R"({"station":"r1"})",
       R"(err:invalid args `station` for command `recording_start`: invalid type: string "r1", expected struct Station)"},
      // A record with its own reader answers with that reader's message.
      {"recording_start", R"({"station":{"id":"r1","name":"R"}})",
       "err:invalid args `station` for command `recording_start`: missing field `streamUrl`"},
      {"recording_start", R"({"station":{}})",
       "err:invalid args `station` for command `recording_start`: missing field `id`"},
      {"station_logo_set", R"({"stationId":"s","logo":null})", "ok:true"},
      {"set_engine_for_station", R"({"value":{}})", "err:command set_engine_for_station missing required key stationId"},
      {"wishlist_set_source", R"({"source":"charts"})",
       R"(err:invalid args `source` for command `wishlist_set_source`: unknown variant string "charts", expected `popular` or `favorites`)"},
      {"convert_file", R"({"jobId":"j","source":"/a.wav","format":"ogg","deleteSource":false})",
       R"(err:invalid args `format` for command `convert_file`: unknown variant string "ogg", expected `mp3`, `m4a`, `m4r`, `wav`, `flac`, `opus`, `mp4`, `mov`, `mkv`, `webm` or `avi`)"},
      {"reorder_entries", R"({"playlistId":1,"orderedIds":[3,"4"]})",
       R"(err:invalid args `orderedIds` for command `reorder_entries`: invalid type: string "4", expected int64 at index 1)"},
      {"pcm_read", R"({"id":1,"from":-1,"frames":10})",
       "err:invalid args `from` for command `pcm_read`: invalid value: integer `-1`, expected uint64"},
      // Null is a value for "any JSON value"; only a missing key is refused.
      {"tray_publish", R"({"state":null})", "ok:null"},
      {"tray_publish", "{}", "err:command tray_publish missing required key state"},
      // A command without arguments ignores whatever was sent.
      {"recording_stats", R"([1,2,3])", R"(ok:{"total":0,"byDay":{},"byStation":{},"todayCount":0})"},
  };
  // The answer is compared whole, so a changed word in a message fails here too.
  for (const auto& c : cases) EXPECT_EQ(harness.call(c.command, json::parse(c.args)), c.expected) << c.command << " " << c.args;
}

// Every text an argument holds, at any depth and as a member name too, has a bound; the few
// arguments that carry pictures or long free text have a longer one. A longer text is the
// argument error, before the handler runs, so nothing is stored.
TEST(Dispatcher, RefusesTextsBeyondTheirBoundBeforeAnythingIsStored) {
  // Declared before the harness and therefore destroyed after it, so the folder outlasts
  // everything that might still write to it.
  wc::testing::TempRoot root;
  Harness harness;
  // 8 << 10 is 8192 bytes, the longest ordinary text that is taken; the next one has 8193.
  const std::string at_bound(8 << 10, 'x');
  const std::string beyond = at_bound + "x";
  // The shift binds tighter than the |, so this is 2097152 | 1 = 2097153, one byte over the long
  // bound.
  const std::string long_beyond(std::size_t{2} << 20 | 1, 'x');
  const std::string refusal = ": a text of 8193 bytes, longer than the 8192 allowed";
  // Builds a station that is valid apart from the one text a case makes too long, so the refusal
  // can only be about that text.
  auto station = [](std::string id, std::string name, json favicon = nullptr) {
    return json{{"id", std::move(id)}, {"name", std::move(name)}, {"streamUrl", "http://127.0.0.1:9/s"},
                {"favicon", std::move(favicon)}};
  };
  struct Case {
    const char* command;
    json args;
    std::string expected;  // the start of the answer
  };
  // The overlong text sits in a plain argument, in a record's field, in an array's element and
  // once as a member name, since each is reached by a different step of the check. The logo of
  // 100022 bytes is far above 8192 and is still taken, which shows that it has the long bound.
  const Case cases[] = {
      {"set_engine_for_station", {{"stationId", beyond}, {"value", json::object()}},
       "err:invalid args `stationId` for command `set_engine_for_station`" + refusal},
      {"set_engine_for_station", {{"stationId", "s"}, {"value", {{beyond, 1}}}},
       "err:invalid args `value` for command `set_engine_for_station`" + refusal},
      {"favorite_stations_toggle", {{"station", station("s1", beyond)}},
       "err:invalid args `station` for command `favorite_stations_toggle`" + refusal},
      {"favorite_stations_toggle", {{"station", station(beyond, "S")}},
       "err:invalid args `station` for command `favorite_stations_toggle`" + refusal},
      {"favorite_stations_toggle", {{"station", station("s2", "S", "https://h/" + beyond)}},
       "err:invalid args `station` for command `favorite_stations_toggle`: a text of 8203 bytes"},
      {"rename_track", {{"id", 1}, {"newTitle", beyond}}, "err:invalid args `newTitle` for command `rename_track`" + refusal},
      {"create_playlist", {{"name", beyond}}, "err:invalid args `name` for command `create_playlist`" + refusal},
      {"wishlist_add", {{"artist", "a"}, {"title", beyond}}, "err:invalid args `title` for command `wishlist_add`" + refusal},
      {"set_settings", {{"value", {{"namePattern", beyond}}}}, "err:invalid args `value` for command `set_settings`" + refusal},
      {"dl_add", {{"items", json::array({{{"url", "https://h/" + beyond}}})}},
       "err:invalid args `items` for command `dl_add`: a text of 8203 bytes"},
      {"save_all_tags", {{"id", 1}, {"filePath", "/a.mp3"}, {"tags", {{"title", beyond}}}},
       "err:invalid args `tags` for command `save_all_tags`: `title`" + refusal},
      // Long free text: a comment tag and a logo as a data address get the long bound.
      {"save_all_tags", {{"id", 1}, {"filePath", "/a.mp3"}, {"tags", {{"comment", long_beyond}}}},
       "err:invalid args `tags` for command `save_all_tags`: a text of 2097153 bytes, longer than the 2097152 allowed"},
      {"station_logo_set", {{"stationId", "s"}, {"logo", "data:image/png;base64," + std::string(100'000, 'A')}}, "ok:true"},
      // At the bound a text is taken.
      {"favorite_stations_toggle", {{"station", station("s3", at_bound)}}, "ok:true"},
      {"wishlist_add", {{"artist", at_bound}, {"title", "t"}}, "ok:"},
  };
  for (const auto& c : cases) {
    const auto answer = harness.call(c.command, c.args);
    // Only the start is compared, because a successful answer may go on with values that are not
    // fixed here. The printed answer is cut to 200 characters, as it could repeat a very long
    // text.
    EXPECT_TRUE(answer.starts_with(c.expected)) << c.command << ": " << answer.substr(0, 200);
  }
  // Drops the three characters of "ok:" and leaves plain JSON.
  const auto favourites = json::parse(harness.call("favorite_stations_list").substr(3));
  // Four toggles were sent, and only s3, whose name is exactly 8192 bytes long, may have been
  // stored. A refusal after the handler had run would leave more than one station here.
  ASSERT_EQ(favourites.size(), 1u);
  EXPECT_EQ(favourites[0]["id"], "s3");
}

// The system's calls end a path at a NUL: every path the page sends is refused whole, before
// the handler runs, rather than read, written or shown under the name before the NUL.
TEST(Dispatcher, RefusesAPathHoldingNulBeforeTheHandlerRuns) {
  wc::testing::TempRoot root;
  // A real file under the name before the NUL. A command that let the path through would find it
  // and could read, change or delete it.
  const std::string real = (root.path() / "song.mp3").string();
  wc::testing::write_file(real, "ID3 not a song");
  // The NUL is added as a counted string. Written into a literal such as "\0.txt" it would end the
  // text at once, and nothing would be appended.
  const std::string cut = real + std::string(1, '\0') + ".txt";  // cut at the NUL: the file above
  const json edit = json::object();
  struct Case {
    const char* command;
    const char* key;
    json args;  // the other keys, valid, so that the path is the first one refused
  };
  // One case for each path argument, whatever its key is called. Some of these commands write to
  // the file or remove it: convert_file is sent with deleteSource true, so a path cut at the NUL
  // would cost the file above.
  const Case cases[] = {
      {"reveal_in_explorer", "filePath", json::object()},
      {"read_tags", "filePath", json::object()},
      {"save_tags", "filePath", {{"id", 1}, {"title", "t"}, {"artist", "a"}, {"album", "b"}}},
      {"save_all_tags", "filePath", {{"id", 1}, {"tags", json::object()}}},
      {"artwork_for", "filePath", {{"title", "t"}, {"artist", "a"}}},
      {"pcm_open", "path", {{"sampleRate", 48000}}},
      {"pcm_release", "path", json::object()},
      {"edit_audio", "filePath", {{"id", 1}, {"options", edit}, {"fallbackDuration", 1.0}}},
      {"split_audio", "filePath", {{"id", 1}, {"at", 1.0}}},
      {"editor_render_preview", "filePath", {{"startSec", 0.0}, {"duration", 1.0}, {"options", edit}}},
      {"editor_discard_preview", "path", json::object()},
      {"has_backup", "filePath", json::object()},
      {"restore_original", "filePath", {{"id", 1}}},
      {"convert_file", "source", {{"jobId", "j"}, {"format", "wav"}, {"deleteSource", true}}},
      {"broadcast_export", "path", {{"kind", "playlist"}, {"range", "today"}, {"header", json::array()}, {"delimiter", ","}}},
      {"smtc_update", "artworkPath", {{"title", "t"}, {"artist", "a"}, {"album", "b"}, {"playing", true}}},
      {"config_export", "path", {{"parts", json::array()}, {"frontend", nullptr}}},
      {"config_inspect", "path", json::object()},
      {"config_import", "path", {{"parts", json::array({"stations"})}}},
  };
  auto launches = std::make_shared<testing::Launches>();
  Harness harness(testing::fake_services(launches));
  for (const auto& c : cases) {
    json args = c.args;
    // Added to a copy, since the cases are const. The key's place in this object does not matter;
    // the dispatcher reads the keys in the table's order.
    args[c.key] = cut;
    EXPECT_EQ(harness.call(c.command, args),
              fmt::format("err:invalid args `{}` for command `{}`: Invalid argument: a path holding NUL", c.key, c.command));
  }
  // The messages alone would not show that the handlers stayed out. The empty launch list and the
  // unchanged file do.
  EXPECT_TRUE(launches->revealed.empty());
  EXPECT_EQ(wc::testing::read_file(real), "ID3 not a song");
  EXPECT_TRUE(std::filesystem::exists(real));
}

TEST(Dispatcher, RefusesABytesPayloadWhereAKeyIsRead) {
  Harness harness;
  // Sends a call marked as carrying raw bytes and no JSON arguments, then waits for its answer.
  auto bytes_call = [&](const char* command) {
    shell::Invocation invocation;
    invocation.command = command;
    invocation.bytes_payload = true;
    auto future = harness.send(std::move(invocation));
    return Harness::wait(future);
  };
  // The message differs from the one for a missing key, because with bytes there is no object in
  // which the key could be looked up.
  EXPECT_EQ(bytes_call("track_by_id"),
            "err:command track_by_id expected a value for key id but the IPC call used a bytes payload");
  EXPECT_EQ(bytes_call("station_random"),
            "err:command station_random expected a value for key genre but the IPC call used a bytes payload");
  // This command reads no key, so the kind of payload is never looked at and it answers as usual.
  EXPECT_EQ(bytes_call("library_playlists"), "ok:[]");
}

TEST(Dispatcher, TaskAndBlockingCommandsAnswerTheirArgumentErrorsLater) {
  Harness harness;
  shell::Invocation invocation;
  invocation.command = "podcast_search";  // a task
  // Set by send() to tell whether the name was known. It is true although the arguments are wrong:
  // the call was accepted, and the error comes as its answer through the future.
  bool found = false;
  auto task = harness.send(invocation, &found);
  EXPECT_TRUE(found);
  EXPECT_EQ(Harness::wait(task), "err:command podcast_search missing required key query");
  EXPECT_EQ(harness.call("update_install", {{"info", {{"version", "9"}, {"url", "https://127.0.0.1:9/a"}}}}),
            "err:NOT_IMPLEMENTED: update_install");
  // The id is valid, so the reader goes on to the second key and names that one.
  EXPECT_EQ(harness.call("delete_track", {{"id", 3}}), "err:command delete_track missing required key withFile");
}

// Every command of the table, called with an empty object, answers its result, the
// argument error of its first required key, or "NOT_IMPLEMENTED: <name>".
TEST(Dispatcher, EveryCommandAnswersAnEmptyObject) {
  Harness harness;
  // Keeps pointers to the table's entries beyond the loop that fills it, which requires
  // command_table() to return a lasting table and not a fresh copy.
  std::vector<std::pair<const CommandEntry*, std::future<shell::Answer>>> calls;
  // All calls are sent before the first answer is awaited, so a command that blocked the others or
  // lost its answer would show up in the loop below.
  for (const auto& entry : command_table()) calls.emplace_back(&entry, harness.send(std::string(entry.name), json::object()));
  for (auto& [entry, future] : calls) {
    std::string name(entry->name);
    // Stays empty as long as no exact answer is known; in that case any answer that starts with
    // "ok:" will do.
    std::string expected;
    // Finds the first required key in the table's order. For add_track_to_playlist that is
    // playlistId, so trackId is not expected in the message.
    for (const auto& arg : entry->args) {
      if (arg.optional) continue;
      expected = fmt::format("err:command {} missing required key {}", name, arg.key);
      break;
    }
    // Applies only without an argument error: a stub with a required key reports the missing key
    // and never gets to say that it is not implemented.
    if (expected.empty() && entry->readiness == Readiness::stub) expected = "err:NOT_IMPLEMENTED: " + name;
    // Commands whose arguments are all optional but not all absent.
    if (name == "recorder_start") expected = "err:RECORDER_NO_SOURCE";
    if (name == "recorder_stop") expected = "err:RECORDER_NOT_RUNNING";
    // Such a command must answer exactly the default value written in its table entry. It comes
    // last so that the expectations above win.
    if (expected.empty() && entry->readiness == Readiness::empty) expected = "ok:" + std::string(entry->empty_value);
    std::string answer = Harness::wait(future);
    if (expected.empty()) {
      EXPECT_TRUE(answer.starts_with("ok:")) << name << ": " << answer;
    } else {
      EXPECT_EQ(answer, expected) << name;
    }
  }
}

TEST(Dispatcher, RunsInlineCommandsOneAfterAnotherInArrivalOrder) {
  struct Seen {
    // Guards the list even though the handlers should not overlap. If they did, the test would
    // count it below instead of damaging the vector.
    std::mutex mutex;
    std::vector<std::string> languages;
    // Handlers inside the function at this moment; it should never go above 1.
    std::atomic<int> running{0};
    std::atomic<int> overlaps{0};
  };
  auto seen = std::make_shared<Seen>();
  auto services = testing::fake_services();
  services.core.set_ui_language = [seen](const std::string& lang) {
    // fetch_add returns the count before the addition, so anything but 0 means another handler is
    // still inside.
    if (seen->running.fetch_add(1) != 0) seen->overlaps.fetch_add(1);
    {
      std::lock_guard lock(seen->mutex);
      seen->languages.push_back(lang);
    }
    // Gives the other threads a chance to run while this handler still counts as running, so that
    // a missing serialisation is more likely to be caught.
    std::this_thread::yield();
    seen->running.fetch_sub(1);
  };
  Harness harness(std::move(services));

  constexpr int kThreads = 4;
  constexpr int kPerThread = 150;
  // One list for each sender, so no two threads ever add to the same vector and no lock is needed.
  std::vector<std::future<shell::Answer>> answers[kThreads];
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      for (int n = 0; n < kPerThread; ++n)
        answers[t].push_back(harness.send("set_ui_language", {{"lang", fmt::format("{}:{}", t, n)}}));
    });
  }
  // The lists of futures belong to the senders until these joins; only then may the test read
  // them.
  for (auto& sender : senders) sender.join();
  // With every answer in, all handlers have recorded their text, and the checks below see the
  // complete list.
  for (auto& per_thread : answers)
    for (auto& answer : per_thread) ASSERT_EQ(Harness::wait(answer), "ok:null");

  EXPECT_EQ(seen->overlaps.load(), 0);
  // 4 senders with 150 commands each make 600, so none was dropped or run twice.
  ASSERT_EQ(seen->languages.size(), std::size_t{kThreads * kPerThread});
  // The next number expected from each sender. The order between senders is open; only the order
  // within one sender is fixed.
  int next[kThreads] = {};
  for (const auto& lang : seen->languages) {
    // The text "2:17" is sender 2, number 17. Reading a single digit works only while kThreads is
    // at most 10.
    int t = lang[0] - '0';
    EXPECT_EQ(lang, fmt::format("{}:{}", t, next[t])) << "each sender's commands run in the order it sent them";
    ++next[t];
  }
}

TEST(Dispatcher, AHandlerThatThrowsStillAnswers) {
  auto services = testing::fake_services();
  // Throws from inside a provider while app_info is collecting its fields.
  services.core.music_output_dir = []() -> std::filesystem::path { throw std::runtime_error("disk gone"); };
  Harness harness(std::move(services));
  // The exception's own text follows the general code. Without the catch in the dispatcher the
  // caller would never get an answer.
  EXPECT_EQ(harness.call("app_info"), "err:UNKNOWN_ERROR: disk gone");
  // A second command on the same dispatcher shows that the exception did not stop it from running
  // later ones.
  EXPECT_EQ(harness.call("recording_stats"), R"(ok:{"total":0,"byDay":{},"byStation":{},"todayCount":0})");
}

}  // namespace
}  // namespace wc::app
