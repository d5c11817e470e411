// Seeded random mutations of the fixtures' answers fed to every answer reader, record reader
// and text helper: each outcome is items or an error, never a crash. WAVECASK_FUZZ_ROUNDS
// raises the number of rounds for a run by hand; the seed of a failing round is printed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>

#include "fixture.hpp"
#include "mediathek/archive.hpp"
#include "mediathek/mvw.hpp"
#include "mediathek/nhk.hpp"
#include "mediathek/rtve.hpp"
#include "mediathek/text.hpp"
#include "mediathek/tvp.hpp"

namespace wc::mediathek {
namespace {

using nlohmann::json;

// Called for the loop test of each round in run(). Text that atoi can't read as a number gives 0,
// which means no rounds.
int rounds() {
  const char* text = std::getenv("WAVECASK_FUZZ_ROUNDS");
  return text ? std::atoi(text) : 1500;
}

// Each fixture is a plausible record or query in the form one of the readers expects. Some values
// are odd from the start, such as a timestamp written as 1.7e9, a duration given as text, or
// &#55296;, which names a surrogate and not a character. run() picks from the whole list for each
// reader, so readers also meet records of foreign shape.
const char* const kFixtures[] = {
    R"j({"err":null,"result":{"results":[{"channel":"ARTE.FR","topic":"T","title":"A (OmU)","description":"d....","id":"1",
       "timestamp":1.7e9,"duration":5400,"size":12,"url_video_low":"http://x/l.mp4","url_video":"https://x/s.m3u8",
       "url_video_hd":"//x","url_website":"https://w"}],"queryInfo":{"totalResults":3}}})j",
    R"j({"id":12,"title":"x","description":"<p>d&eacute;</p>","url":"/en/x","video":{"url":"https://m/i.m3u8",
       "expired_at":"2099-01-01T00:00:00Z","published_at":"2024-01-01T00:00:00+09:00","duration":10},
       "video_program":{"title":"a\nb"},"images":[{"url":"/i","width":640}],"categories":[{"name":"c"}]})j",
    R"j({"identifier":"a_b","title":["T 1925"],"year":1925.0,"date":"1925-02-03","runtime":"1h 2m 3s",
       "licenseurl":"https://creativecommons.org/licenses/by/4.0/","addeddate":"2010-01-01","collection":["Film_Noir"],
       "description":"a<br/>&amp;&#x41;&#55296;","access-restricted-item":"false"})j",
    R"j({"id":5,"type":"EPISODE","title":"odc. 1","season":{"serial":{"title":"S","images":{"16x9":[{"url":"//i"}]}}},
       "genres":[{"name":"g"}],"mainCategory":{"name":"m"},"lead":"<b>l</b>","webUrl":"x","since":"2024-01-01T00:00:00Z",
       "duration":5.0,"payable":0,"displaySchedules":[{"since":"2020-01-01T00:00:00Z","till":"2099-01-01T00:00:00Z"}]})j",
    R"j({"id":"7","title":"t","longTitle":"l","description":"<br>&iexcl;","programInfo":{"title":"Telediario",
       "channelPermalink":"la1","programType":"x"},"duration":"1000","htmlUrl":"https://r","dateOfEmission":"01-04-2024 10:00:00",
       "publicationDateTimestamp":1,"expirationDate":"01-01-2099 00:00:00","hasDRM":false,"requireLogged":0,
       "generos":[{"generoInfUid":"GE_INFOR"}],"language":"ca"})j",
    R"j({"id":"i","channel":"c","date":1.5,"duration":3,"size":null,"variants":[{"id":"v","label":"l",
       "links":{"low":null,"standard":"s","hd":"h","hls":true}}],"mediaId":"m"})j",
    R"j({"text":"x","textFields":["title"],"channel":null,"category":"docs","durationMin":1,"sort":"oldest","offset":0,"size":5})j",
    R"j([{"name":"a.mp4","format":"h.264","height":"480","length":"10"},{"name":"b_512kb.mp4","format":"MPEG4","length":"1:0:9"}])j",
};

// One value of a random JSON type. random() yields 64 unsigned bits, so case 2 gives negative
// numbers about half the time and case 3 numbers too large for a signed 64-bit integer.
json random_value(std::mt19937_64& random) {
  switch (random() % 9) {
    case 0: return nullptr;
    case 1: return static_cast<bool>(random() % 2);
    case 2: return static_cast<std::int64_t>(random());
    case 3: return random();
    // The factor lies in -500..499 and the exponent in -1000..999, so the numbers run from tiny to
    // huge but stay finite. An infinity would be dumped as null and lose its point.
    case 4: return std::ldexp(static_cast<double>(random() % 1000) - 500, static_cast<int>(random() % 2000) - 1000);
    // The numeric reference can exceed 0x10FFFF, the last Unicode code point. The bytes C3 28 are
    // a two-byte UTF-8 lead without its continuation byte, so this string is invalid UTF-8.
    case 5: return std::string("<p>&#") + std::to_string(random() % 0x120000) + ";&bogus;" + "\xC3\x28";
    case 6: return json::array({1, "x", json::object()});
    case 7: {
      json deep = json::array();
      // Wraps the empty array 300 times, which gives 301 levels, to try readers that walk or dump
      // a value recursively.
      for (int i = 0; i < 300; ++i) deep = json::array({deep});
      return deep;
    }
    default: return json::object({{"x", 1}});
  }
}

// Some node of `value` (the root included), picked at random.
json* random_node(json& value, std::mt19937_64& random) {
  // Goes one level down with a chance of two in three. A scalar or an empty container ends the
  // walk, and testing for empty first also keeps the modulo below from dividing by zero. The
  // pointer leads into `value` itself, so it holds only until that part of the tree is changed.
  json* node = &value;
  while ((node->is_object() || node->is_array()) && !node->empty() && random() % 3) {
    auto it = node->begin();
    // nlohmann's iterators refuse + on objects with an exception. std::advance moves them step by
    // step and so works for both arrays and objects.
    std::advance(it, static_cast<std::ptrdiff_t>(random() % node->size()));
    node = &*it;
  }
  return node;
}

// Damages text at byte level, without regard to UTF-8 or JSON syntax. Empty text is returned as it
// is, since the cases below take a remainder by its size.
std::string mutate_text(std::string text, std::mt19937_64& random) {
  if (text.empty()) return text;
  switch (random() % 4) {
    case 0:
      // Flips a single bit, which can break a bracket, a digit or a multi-byte character.
      text[random() % text.size()] ^= static_cast<char>(1 << (random() % 8));
      break;
    case 1:
      // The new length is at most size - 1, so at least one byte goes and the text may end up
      // empty.
      text.resize(random() % text.size());
      break;
    case 2: {
      auto at = random() % text.size();
      // Copies up to 39 bytes of the text to another place in it, which can repeat keys or
      // unbalance quotes. substr stops at the end by itself.
      text.insert(at, text.substr(random() % text.size(), random() % 40));
      break;
    }
    default:
      // Looks like a web page sent in place of JSON. It can't parse, so run() falls back to the
      // tree for readers that take one.
      text = "<html><body>" + text + "</body></html>";
  }
  return text;
}

// Applies one to four changes to a copy. The node is picked anew for each step, so a later step
// can hit what an earlier one put in, and no pointer outlives a change. A step whose case doesn't
// fit the node's type changes nothing.
json mutate(const json& fixture, std::mt19937_64& random) {
  json value = fixture;
  const int steps = 1 + static_cast<int>(random() % 4);
  for (int i = 0; i < steps; ++i) {
    json* node = random_node(value, random);
    switch (random() % 4) {
      case 0:
        *node = random_value(random);
        break;
      case 1:
        // Objects keep their keys sorted, so this removes the alphabetically first one: "err" at
        // the root of the first fixture.
        if (node->is_object() && !node->empty()) node->erase(node->begin());
        break;
      case 2:
        // The byte FF never occurs in valid UTF-8, so a string changed here is always invalid,
        // whatever mutate_text did.
        if (node->is_string()) *node = mutate_text(node->get<std::string>(), random) + "\xFF";
        break;
      default:
        // Replaces "id" or adds it where it was absent, so readers meet ids of every type that
        // random_value makes.
        if (node->is_object()) (*node)["id"] = random_value(random);
    }
  }
  return value;
}

class Fuzz : public testing::SourceTest {
 protected:
  // Runs `reader` on mutations of every fixture.
  void run(const char* name, const std::function<void(const json&, const std::string&)>& reader) {
    const auto base_seed = std::random_device{}();
    for (int round = 0; round < rounds(); ++round) {
      // Each round has its own generator seeded with base + round, so one failing round can be
      // replayed from its printed seed without the rounds before it.
      const auto seed = base_seed + static_cast<unsigned>(round);
      std::mt19937_64 random(seed);
      const char* fixture = kFixtures[random() % std::size(kFixtures)];
      json value = mutate(json::parse(fixture), random);
      // A strict dump throws on invalid UTF-8, and this line stands outside the try block. The
      // replace handler writes U+FFFD instead, so `text` starts out as valid UTF-8 while `value`
      // keeps the raw bytes.
      std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
      if (random() % 4 == 0) text = mutate_text(text, random);
      // The false turns a syntax error into a discarded value instead of an exception.
      auto reparsed = json::parse(text, nullptr, false);
      // About half the rounds pass the tree with its raw bytes, as do the rounds whose text no
      // longer parses. The others pass what a real parse of the text gives, including any damage
      // that left it valid JSON.
      const json& input = random() % 2 || reparsed.is_discarded() ? value : reparsed;
      try {
        reader(input, text);
      } catch (const std::exception& e) {
        // FAIL returns from run() only. The remaining rounds of this reader are dropped, but the
        // test goes on to its next run() call.
        FAIL() << name << " threw " << e.what() << " (seed " << seed << ")";
      }
    }
  }
};

TEST_F(Fuzz, AnswerReaders) {
  // A fixed time in November 2023, so results don't depend on the day of the run. It lies within
  // the 2020 to 2099 schedule of one fixture and before the 2099 expiry dates of others.
  const double now = 1.7e9;
  run("mvw", [](const json& v, const std::string&) { (void)mvw_read_answer(v, "fr"); });
  run("nhk", [&](const json& v, const std::string&) { (void)nhk_parse_video(context_, v, now); });
  run("archive", [&](const json& v, const std::string&) {
    // Strings taken from a mutated record may still hold broken UTF-8, so this dump needs the
    // replace handler too.
    if (auto item = archive_parse_doc(context_, v)) (void)item_json(*item).dump(-1, ' ', false, json::error_handler_t::replace);
    // Pointers into `v`, which outlives the call. A value that is no array is passed as a single
    // file record.
    std::vector<const json*> files;
    if (v.is_array())
      for (const auto& f : v) files.push_back(&f);
    else
      files.push_back(&v);
    (void)archive_pick_files(context_, files, "id");
  });
  // The parser runs whatever the availability check says, so it also gets records that the check
  // turns down.
  run("tvp", [&](const json& v, const std::string&) {
    (void)tvp_available(v, now);
    (void)tvp_parse_product(context_, v);
  });
  run("rtve", [&](const json& v, const std::string&) {
    (void)rtve_item_available(v, now);
    (void)rtve_parse_item(context_, v);
  });
}

TEST_F(Fuzz, RecordReadersAndTextHelpers) {
  run("records", [](const json& v, const std::string& text) {
    (void)read_mt_item(v);
    (void)read_mt_item_text(text);
    (void)read_query(v);
    (void)read_mt_quality(v);
  });
  // These helpers get the whole document as one string, mutated or wrapped in HTML in some rounds,
  // and not just a single field.
  run("texts", [](const json&, const std::string& text) {
    (void)html_to_text(text);
    (void)archive_description_text(text);
    (void)archive_duration_seconds(text);
    (void)tvp_clean_text(text);
    (void)tvp_section_title(text);
    (void)parse_rtve_datetime(text);
    (void)nhk_fold(text);
    (void)mediathek_valid_url(text);
    (void)archive_search_words(text);
  });
}

}  // namespace
}  // namespace wc::mediathek
