/*
 * Checks the text form of the analysis store by writing entries, reading them back and comparing.
 * The sample builders fill entries with values whose written form is known, and the reader cases
 * are made by editing one piece of a correctly written entry. Together they fix the rule that
 * damage to the document as a whole loads nothing, while a bad entry is dropped without harming
 * its neighbours.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "automix/store_file.hpp"

namespace {

using namespace wc::automix;

// 0.1 and -10.1 have no exact binary form, so they show whether numbers are written in their
// shortest text. The last two fields are the ones a reader may find absent.
AutoMixGrid sample_grid() {
  AutoMixGrid g;
  g.start = 0.1;
  g.end = 75;
  g.period = 0.5;
  g.downbeat = 1.25;
  g.strength = 3.5;
  g.jitter = 0.004;
  g.first_beat = -2;
  g.energy = {-10.1f, -9.9f, 0.1f};
  g.phase_margin = 0.75;
  g.bar_scores = {1.5, -0.5, 0, 0.1};
  return g;
}

AnalysisEntry sample_entry() {
  AnalysisEntry e;
  e.signature = "1234|1700000000123";
  e.stamp = 1700000000.5;
  e.analysis.duration = 200.1;
  e.analysis.bpm = 120;
  e.analysis.tempo_clarity = 7.5;
  e.analysis.key = 21;
  e.analysis.key_clarity = 0.1;
  e.analysis.music_start = 0.25;
  e.analysis.audible_end = 199;
  e.analysis.body_level = -12.5;
  e.analysis.intro_end = 16;
  e.analysis.head = sample_grid();
  return e;
}

TEST(AutomixStoreFile, WritesCompactShortestFormsAndReadsThemBack) {
  AnalysisEntries entries{{"/m/a \"quoted\" \\ back\tslash.mp3", sample_entry()}, {"/m/b.flac", sample_entry()}};
  // One entry has only a head and the other only a tail, so the round trip covers a missing grid
  // on either side.
  entries["/m/b.flac"].analysis.tail = sample_grid();
  entries["/m/b.flac"].analysis.head.reset();
  auto text = write_store_text(entries);
  // This search covers the paths too, so a sample path must not contain any of these sequences
  // itself.
  for (const char* loose : {": ", ", ", "\n", "{ "}) EXPECT_EQ(text.find(loose), std::string::npos) << loose;
  // The energies are floats: widened to double first, -10.1f would come out as
  // -10.100000381469727.
  EXPECT_NE(text.find("\"energy\":[-10.1,-9.9,0.1]"), std::string::npos) << text;
  EXPECT_NE(text.find("\"keyClarity\":0.1,"), std::string::npos);
  EXPECT_NE(text.find("\\\"quoted\\\" \\\\ back\\tslash"), std::string::npos);
  EXPECT_EQ(text.find("\"head\""), text.rfind("\"head\"")) << "only the first entry has a head";
  EXPECT_EQ(read_store_text(text), entries);
  EXPECT_EQ(write_store_text({}), "{}");
}

TEST(AutomixStoreFile, ReaderTable) {
  const std::string good = write_store_text({{"x", sample_entry()}});
  // Skips the five characters {"x": at the front and leaves out the closing brace, six characters
  // in total.
  const std::string entry = good.substr(5, good.size() - 6);  // the value of "x"
  // Edits a copy of the entry at the first match of `from`. The check reports a fragment that the
  // writer no longer produces, which would otherwise leave a case testing nothing.
  auto with = [&](std::string from, std::string to) {
    auto at = entry.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return std::string(entry).replace(at, from.size(), to);
  };
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> paths;  // the paths that load
  };
  // The key must be an integer that fits 64 signed bits, so 1.0 and 9223372036854775808 (one past
  // the maximum) are refused, while bpm takes 1.2e2. In "head null" the old grid ends up under an
  // unknown name and is ignored.
  const std::vector<Case> cases = {
      {"good", good, {"x"}},
      {"white space around", " \n\t" + good + "\r\n", {"x"}},
      {"byte-order mark", "\xEF\xBB\xBF" + good, {}},
      {"array", "[" + good + "]", {}},
      {"trailing text", good + "x", {}},
      {"not UTF-8", "{\"\xff\":" + entry + "}", {}},
      {"one entry lacks stamp", "{\"a\":" + entry + ",\"b\":" + with("\"stamp\":1700000000.5,", "") + ",\"c\":" + entry + "}",
       {"a", "c"}},
      {"version 2", "{\"a\":" + with("\"version\":1", "\"version\":2") + "}", {}},
      {"key with a fraction", "{\"a\":" + with("\"key\":21", "\"key\":1.0") + "}", {}},
      {"key -1", "{\"a\":" + with("\"key\":21", "\"key\":-1") + "}", {"a"}},
      {"key beyond 64 bits", "{\"a\":" + with("\"key\":21", "\"key\":9223372036854775808") + "}", {}},
      {"bpm null", "{\"a\":" + with("\"bpm\":120", "\"bpm\":null") + "}", {}},
      {"bpm as an integer-looking float", "{\"a\":" + with("\"bpm\":120", "\"bpm\":1.2e2") + "}", {"a"}},
      {"head null", "{\"a\":" + with("\"head\":", "\"head\":null,\"unused\":") + "}", {"a"}},
      {"grid without optional fields",
       "{\"a\":" + with(",\"phaseMargin\":0.75,\"barScores\":[1.5,-0.5,0,0.1]", "") + "}", {"a"}},
      {"grid without energy", "{\"a\":" + with("\"energy\":[-10.1,-9.9,0.1],", "") + "}", {}},
      {"text in a list", "{\"a\":" + with("[-10.1,", "[\"x\",") + "}", {}},
      {"key given twice", "{\"a\":" + with("\"key\":21", "\"key\":21,\"key\":21") + "}", {}},
      {"unknown keys ignored", "{\"a\":" + with("{\"signature\"", "{\"other\":[1,{}],\"signature\"") + "}", {"a"}},
      {"path twice: last value", "{\"a\":{},\"a\":" + entry + "}", {"a"}},
      {"path twice: last value broken", "{\"a\":" + entry + ",\"a\":{}}", {}},
  };
  for (const auto& c : cases) {
    auto entries = read_store_text(c.text);
    std::vector<std::string> paths;
    // Compared as a list, so the order in which the entries are iterated counts as well.
    for (const auto& [path, value] : entries) paths.push_back(path);
    EXPECT_EQ(paths, c.paths) << c.name;
  }
  auto missing = read_store_text("{\"a\":" + with(",\"phaseMargin\":0.75,\"barScores\":[1.5,-0.5,0,0.1]", "") + "}");
  ASSERT_TRUE(missing.contains("a") && missing["a"].analysis.head);
  EXPECT_EQ(missing["a"].analysis.head->phase_margin, 0);
  EXPECT_TRUE(missing["a"].analysis.head->bar_scores.empty());
}

TEST(AutomixStoreFile, NonFiniteValuesAreWrittenAsNullAndDropTheEntry) {
  auto entry = sample_entry();
  // JSON has no NaN or infinity. Both become null, which the reader refuses for a required number,
  // so "a" is lost on reading while "b" survives.
  entry.analysis.bpm = NAN;
  entry.analysis.head->energy[1] = INFINITY;
  auto text = write_store_text({{"a", entry}, {"b", sample_entry()}});
  EXPECT_NE(text.find("\"bpm\":null"), std::string::npos);
  EXPECT_NE(text.find("[-10.1,null,0.1]"), std::string::npos);
  auto back = read_store_text(text);
  EXPECT_FALSE(back.contains("a"));
  EXPECT_TRUE(back.contains("b"));
}

TEST(AutomixStoreFile, PathsThatAreNotUtf8StayOutOfTheFile) {
  // The byte 0xFF never occurs in UTF-8. The writer leaves out that one entry, because with it
  // inside the whole file would be refused on reading.
  auto text = write_store_text({{"/m/\xff.mp3", sample_entry()}, {"/m/ok.mp3", sample_entry()}});
  auto back = read_store_text(text);
  EXPECT_EQ(back.size(), 1u);
  EXPECT_TRUE(back.contains("/m/ok.mp3"));
}

}  // namespace
