/*
 * Makes damaged podcast feeds: a caller picks one of the seed documents and passes it to mutate(),
 * which applies one to eight random changes and takes some of the inserted text from splices().
 * All randomness comes from the caller's generator, so the same seed number and feed give the same
 * result again under the same standard library.
 */
#pragma once
// Seed feeds and the mutations the hostile-feed checks apply to them; shared by the mutation
// test and the libFuzzer target.
#include <random>
#include <string>
#include <vector>

namespace wc::podcasts::mutation {

// The seeds differ in kind: RSS with a repeated guid, single-byte and UTF-16 text, entities that
// name each other or a file, and Atom. The UTF-16 one passes its length because a zero byte would
// otherwise end the string.
inline std::vector<std::string> seed_feeds() {
  return {
      R"(<?xml version="1.0" encoding="UTF-8"?><rss xmlns:itunes="http://www.itunes.com/dtds/podcast-1.0.dtd"><channel>
<title>Show &amp; Friends</title><itunes:author>Ann</itunes:author><itunes:image href="cover.jpg"/>
<image><url>logo.png</url><title>Logo</title></image>
<item><title><![CDATA[One & <b>two</b>]]></title><guid>abc</guid><enclosure url="a.mp3?x=1&y=2" type="audio/mpeg"/>
<pubDate>Tue, 10 Jun 2003 04:00:00 CEST</pubDate><itunes:duration>1:02:03</itunes:duration></item>
<item><guid>abc</guid><enclosure url="https://cdn.example/b.m4a" type="audio/mp4"/><itunes:image href="b.png"/></item>
<item><title>Three</title><enclosure url="v.mp4" type="video/mp4"/><enclosure url="c.ogg" type="audio/ogg"/>
<pubDate>2024-03-01T10:00:00Z</pubDate></item><!-- a comment --><?pi x?></channel></rss>)",
      "<?xml version='1.0' encoding='windows-1252'?><rss><channel><title>Caf\xE9</title>"
      "<item><title>\x93Quoted\x94</title><enclosure url='e.mp3'/></item></channel></rss>",
      std::string("\xFF\xFE<\0?\0x\0m\0l\0?\0>\0<\0i\0t\0e\0m\0>\0<\0e\0n\0c\0l\0o\0s\0u\0r\0e\0 \0u\0r\0l\0=\0'\0a\0'\0/\0>\0<\0/\0i\0t\0e\0m\0>\0", 66),
      "<!DOCTYPE r [<!ENTITY a \"&b;&b;\"><!ENTITY b SYSTEM \"file:///etc/passwd\">]><rss><channel><title>&a;</title>"
      "<item><title>&#x1F600;&#0;&nbsp;&</title><enclosure url=\"&#104;ttp://x/&amp;.mp3\"/></item></channel></rss>",
      "<feed xmlns=\"http://www.w3.org/2005/Atom\"><title>Atom</title><entry><title>E</title>"
      "<link rel=\"enclosure\" href=\"x.mp3\"/></entry></feed>",
  };
}

// Pieces spliced into a feed: tags, references, openers of CDATA and comments.
inline const std::vector<std::string>& splices() {
  // Static, so the list is built once and the returned reference stays valid. Many pieces are
  // openers without their closers, which can swallow the rest of a feed.
  static const std::vector<std::string> pieces{
      "<item>", "</item>", "<ITEM>", "</item >", "<enclosure url=\"x.mp3\"/>", "<enclosure url='ftp://x/a'/>",
      "<title>", "</title>", "<guid>abc</guid>", "<guid>abc#2</guid>", "&amp;", "&#x41;", "&#99999999999;", "&",
      "&#xD800;", "<![CDATA[", "]]>", "<!--", "-->", "<?", "?>", "<!DOCTYPE x [", "]>", "<", ">", "\"", "'",
      "<itunes:image href=\"data:x\"/>", "<pubDate>Mon, 99 Foo 2003 25:61:61 +9999</pubDate>",
      "<itunes:duration>1e400:-5::nan</itunes:duration>", "\r\n", "\xC3", "\xED\xA0\x80", "\0",
  };
  return pieces;
}

// Works on its own copy of the feed. The order of the rng draws is part of the result: adding or
// moving one changes what a printed seed reproduces.
inline std::string mutate(std::string feed, std::mt19937& rng) {
  std::uniform_int_distribution<int> op(0, 5);
  const int steps = 1 + static_cast<int>(rng() % 8);
  for (int s = 0; s < steps; ++s) {
    // Runs up to and including the size, so that pieces can be added at the end. The cases that
    // touch existing bytes therefore need their own bounds.
    const std::size_t at = feed.empty() ? 0 : rng() % (feed.size() + 1);
    switch (op(rng)) {
      case 0:  // flip a byte
        // With 10 bytes and at = 10, the remainder wraps to byte 0.
        if (!feed.empty()) feed[at % feed.size()] ^= static_cast<char>(1u << (rng() % 8));
        break;
      case 1:  // cut
        feed.resize(at);
        break;
      case 2: {  // splice a piece
        const auto& pieces = splices();
        feed.insert(at, pieces[rng() % pieces.size()]);
        break;
      }
      case 3: {  // deep nesting
        std::string deep;
        const int depth = 1 + static_cast<int>(rng() % 2000);
        for (int d = 0; d < depth; ++d) deep += "<a>";
        feed.insert(at, deep);
        break;
      }
      case 4: {  // duplicate a run
        if (feed.empty()) break;
        const std::size_t from = rng() % feed.size();
        // At most 399 bytes, cut to what is left after from. substr copies the run before insert
        // moves anything.
        const std::size_t length = std::min<std::size_t>(feed.size() - from, rng() % 400);
        feed.insert(at, feed.substr(from, length));
        break;
      }
      default:  // erase a run
        // A count that reaches past the end just erases the rest.
        if (at < feed.size()) feed.erase(at, rng() % 64);
        break;
    }
  }
  return feed;
}

}  // namespace wc::podcasts::mutation
