/*
 * Checks the frames that a page and the server exchange, in both directions. Page text and binary
 * frames are parsed into typed messages or refused, while answers and events are written to text
 * and then compared literally or parsed back. Two rules run through the cases: a message whose id
 * can be read gets an answer even if its arguments cannot be, and JSON values keep the key order
 * they were built in.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shell/socket_messages.hpp"

using namespace wc::shell;
using nlohmann::json;

TEST(SocketMessages, PageMessagesParseOrAreRefused) {
  auto invoke = parse_page_text(R"({"t":"invoke","id":7,"cmd":"app_info","args":{"a":1}})").value();
  auto& m = std::get<InvokeMessage>(invoke);
  EXPECT_EQ(m.id, 7u);
  EXPECT_EQ(m.command, "app_info");
  EXPECT_EQ(m.args, (json{{"a", 1}}));

  // Missing arguments become an empty object rather than null, so a command can look up keys
  // without a special case.
  auto no_args = std::get<InvokeMessage>(parse_page_text(R"({"t":"invoke","id":1,"cmd":"x"})").value());
  EXPECT_EQ(no_args.args, json::object());

  auto emit = std::get<EmitMessage>(parse_page_text(R"({"t":"emit","event":"e","payload":[1],"target":"tray"})").value());
  EXPECT_EQ(emit.event, "e");
  EXPECT_EQ(emit.target, "tray");
  EXPECT_FALSE(emit.id);

  // An invoke needs an id that is a whole number from 0 to 4294967295. The values -1, 1.5 and
  // 4294967296 (2^32) each break that in a different way and must be refused, not rounded or
  // wrapped.
  for (const char* bad : {"", "[]", "not json", R"({"t":"invoke","cmd":"x"})", R"({"t":"invoke","id":-1,"cmd":"x"})",
                          R"({"t":"invoke","id":4294967296,"cmd":"x"})", R"({"t":"invoke","id":1.5,"cmd":"x"})",
                          R"({"t":"invoke","id":1,"cmd":5})", R"({"t":"emit"})", R"({"t":"emit","event":"e","target":3})",
                          R"({"t":"other"})"})
    EXPECT_FALSE(parse_page_text(bad)) << bad;
}

TEST(SocketMessages, UnreadableArgumentsStillMakeAnAnswerableInvoke) {
  struct Case {
    std::string text;
    std::string key;
    std::string reason_start;
  };
  // Every opened object is closed again, so this is well-formed JSON and only the depth limit can
  // refuse it. A parser that recursed once per level could run out of stack here.
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += R"({"a":)";
  deep += "1" + std::string(100000, '}');
  // The key names the argument that failed, or its index in an array: "[1," breaks off where
  // element 1 should stand. In the third case the arguments come before the id and command, so
  // these must be found behind the broken part. 1e400 is valid JSON syntax but beyond the range of
  // a double.
  const std::vector<Case> cases = {
      {R"({"t":"invoke","id":3,"cmd":"app_info","args":{"x":)" + deep + "}}", "x", "nested deeper than 256 levels at a.a."},
      {R"({"t":"invoke","id":3,"cmd":"rename_track","args":{"id":1,"newTitle":"\udcff\ud800"}})", "newTitle",
       "syntax error while parsing value - invalid string: surrogate"},
      {R"({"args":{"name":"\ud800"},"t":"invoke","id":3,"cmd":"create_playlist"})", "name", "syntax error"},
      {R"({"t":"invoke","id":3,"cmd":"track_by_id","args":{"id":1e400}})", "id", "number overflow"},
      {R"({"t":"invoke","id":3,"cmd":"track_by_id","args":[1,)", "1", "syntax error"},
  };
  for (const auto& c : cases) {
    auto message = parse_page_text(c.text);
    ASSERT_TRUE(message) << c.key;
    const auto& m = std::get<InvokeMessage>(*message);
    EXPECT_EQ(m.id, 3u);
    ASSERT_TRUE(m.unreadable_args) << c.key;
    EXPECT_EQ(m.unreadable_args->key, c.key);
    EXPECT_NE(m.unreadable_args->reason.find(c.reason_start), std::string::npos) << m.unreadable_args->reason;
    // The reason goes back in an answer, so it has to stay short even when the failing path is
    // 100000 levels deep.
    EXPECT_LT(m.unreadable_args->reason.size(), 400u);
  }

  auto emit = std::get<EmitMessage>(parse_page_text(R"({"t":"emit","id":2,"event":"e","payload":)" + deep + "}").value());
  EXPECT_EQ(emit.id, 2u);
  EXPECT_TRUE(emit.unreadable_payload);
  // Without an id nobody waits: dropped as before.
  EXPECT_FALSE(parse_page_text(R"({"t":"emit","event":"e","payload":)" + deep + "}"));
  EXPECT_FALSE(parse_page_text(R"({"t":"invoke","cmd":"x","args":)" + deep + "}"));
}

TEST(SocketMessages, BinaryFramesCarryIdAndName) {
  // Four bytes of id, lowest byte first, then four bytes of name length, the name, and the
  // payload. 05 00 00 01 reads as 0x01000005, and length 3 takes "pcm". The explicit size is
  // needed because the frame contains zero bytes.
  const std::string frame("\x05\x00\x00\x01\x03\x00\x00\x00pcmRAW", 13);
  auto m = parse_page_binary({reinterpret_cast<const std::uint8_t*>(frame.data()), frame.size()}).value();
  EXPECT_EQ(m.id, 0x01000005u);
  EXPECT_EQ(m.command, "pcm");
  EXPECT_TRUE(m.bytes_payload);
  // The length says 9 but only 3 bytes follow, so the name would reach past the end of the frame.
  const std::string bad("\x05\x00\x00\x00\x09\x00\x00\x00pcm", 11);
  EXPECT_FALSE(parse_page_binary({reinterpret_cast<const std::uint8_t*>(bad.data()), bad.size()}));

  std::vector<std::uint8_t> bytes{9, 8};
  // 258 is 0x0102, written lowest byte first as 02 01 00 00, with the raw bytes straight after it.
  EXPECT_EQ(binary_answer(258, bytes), std::string("\x02\x01\x00\x00\x09\x08", 6));
}

TEST(SocketMessages, AnswersAndEventsRoundTrip) {
  // An answer is compact JSON already in its record's key order, and travels unchanged.
  EXPECT_EQ(answer_text(3, JsonText{R"({"v":1,"a":2})"}), R"({"t":"result","id":3,"ok":true,"value":{"v":1,"a":2}})");
  // Written around the moved value or from a kept answer, the text is the same.
  EXPECT_EQ(answer_text(3, Answer{JsonText{R"({"v":1,"a":2})"}}), answer_text(3, JsonText{R"({"v":1,"a":2})"}));
  // An empty answer text becomes null, since nothing after "value": would make the message invalid
  // JSON.
  EXPECT_EQ(answer_text(5, JsonText{}), R"({"t":"result","id":5,"ok":true,"value":null})");
  EXPECT_EQ(answer_text(5, Answer{JsonText{}}), R"({"t":"result","id":5,"ok":true,"value":null})");
  auto ok = std::get<ResultMessage>(parse_server_text(answer_text(3, JsonText{R"({"v":1,"a":2})"})).value());
  EXPECT_EQ(std::get<JsonText>(ok.answer).text, R"({"v":1,"a":2})");
  EXPECT_EQ(answer_text(4, CommandFailure{"Command x not found"}),
            R"({"error":"Command x not found","id":4,"ok":false,"t":"result"})");

  auto back = std::get<ResultMessage>(parse_server_text(answer_text(4, CommandFailure{"E"})).value());
  EXPECT_EQ(std::get<CommandFailure>(back.answer).text, "E");
  auto ev = std::get<EventMessage>(parse_server_text(event_text(EventMessage{"n", json{1}, 9, "main"}, true)).value());
  EXPECT_EQ(ev.name, "n");
  EXPECT_EQ(ev.id, 9u);
  EXPECT_EQ(ev.target, "main");
  // With the flag off the target key is left out altogether, even though the event has a target.
  EXPECT_EQ(json::parse(event_text(EventMessage{"n", nullptr, 1, "main"}, false)).contains("target"), false);
}

TEST(SocketMessages, AnErrorEchoingALongInputReachesThePageCut) {
  const std::string path = "/" + std::string(10 << 20, 'p');
  struct Case {
    std::string text;
    std::string starts;
  };
  const Case cases[] = {
      {"INVALID_PATH: " + path, "INVALID_PATH: /ppp"},
      // Cut inside a two-byte character: the cut falls before it, and the text stays UTF-8.
      {"INVALID_PATH: " + std::string(1009, 'a') + [] {
         // The 14 bytes of "INVALID_PATH: " and 1009 letters make 1023, so the first two-byte
         // character fills bytes 1023 and 1024 counted from zero. A cut at 1024 bytes would split
         // it.
         std::string s;
         for (int i = 0; i < 50; ++i) s += "\u00e9";
         return s;
       }(), "INVALID_PATH: aaa"},
  };
  for (const auto& c : cases) {
    auto back = std::get<ResultMessage>(parse_server_text(answer_text(4, CommandFailure{c.text})).value());
    const auto& text = std::get<CommandFailure>(back.answer).text;
    EXPECT_TRUE(text.starts_with(c.starts)) << text.substr(0, 40);
    EXPECT_LE(text.size(), 1100u);
    EXPECT_TRUE(text.ends_with("…"));
    // These three bytes are the UTF-8 replacement character, which a decoder puts where a
    // character was broken.
    EXPECT_EQ(text.find("\xef\xbf\xbd"), std::string::npos) << "a character was split";
  }
  // A short error is kept whole.
  EXPECT_EQ(std::get<CommandFailure>(
                std::get<ResultMessage>(parse_server_text(answer_text(4, CommandFailure{"INVALID_PATH: a/b"})).value())
                    .answer)
                .text,
            "INVALID_PATH: a/b");
}

TEST(SocketMessages, EventPayloadsKeepTheirBuiltKeyOrder) {
  // Out of alphabetical order on purpose: a sorting step anywhere would show.
  nlohmann::ordered_json record;
  record["station"] = {{"name", "N"}, {"id", "s"}};
  record["currentStreamTitle"] = "T";
  record["endsAt"] = nullptr;
  const auto payload = nlohmann::ordered_json::array({record});

  EventHub hub;
  std::string sent;
  // The subscriber runs inside emit, so the text can be read as soon as emit returns.
  hub.subscribe_all_windows([&](const EventMessage& m) { sent = event_text(m, true); });
  hub.emit("recording-update", payload);
  EXPECT_EQ(sent, R"({"t":"event","event":"recording-update","id":1,"payload":[{"station":{"name":"N","id":"s"},)"
                  R"("currentStreamTitle":"T","endsAt":null}],"target":null})");

  // Reading must keep the order too, or a relayed payload would come out sorted.
  auto heard = std::get<EventMessage>(parse_server_text(sent).value());
  EXPECT_EQ(dump_json(heard.payload), dump_json(payload));
}
