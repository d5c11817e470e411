// Cleaning of titles and artists, the word checks of search results, and the requests the
// search sends, against a fake search service on 127.0.0.1.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "audio_fixtures.hpp"
#include "library/artwork_search.hpp"
#include "search_service.hpp"
#include "testing/temp_root.hpp"

namespace wc::library {
namespace {
using testing::search_result;
using testing::SearchService;
using Strings = std::vector<std::string>;
using Words = std::set<std::string>;

// Queries are compared in order: cleaned artist with base title, base title alone, then the artist
// and title as given. A repeated query is dropped, so "Left Behind" by "A" expects two, because
// the uncleaned "A Left Behind" equals the first.
TEST(CleanArtistTitle, Cases) {
  struct Case {
    std::string title, artist;
    std::string cleaned_artist, base_title;
    Strings queries;
  };
  // 49 characters before " - " are too long to pass for an artist, so this title stays whole,
  // while "Artist - Song (Official Video) [HD]" is split.
  const std::string long_part(49, 'x');
  // Several rows guard against matching inside words: "Delivery" contains "live", and "Left" and
  // "Aircraft" contain "ft". "feat. Somebody" stays whole because cutting it would leave no title.
  // "(Acoustic)" is kept as part of the title and adds a query without the brackets. In the last
  // row the plain " - " splits, not the en dash before it.
  const std::vector<Case> cases{
      {"Song", "ArtistVEVO", "Artist", "Song", {"Artist Song", "Song", "ArtistVEVO Song"}},
      {"Song", "Artist - Topic", "Artist", "Song", {"Artist Song", "Song", "Artist - Topic Song"}},
      {"Artist - Song (Official Video) [HD]",
       "Channel",
       "Artist",
       "Song",
       {"Artist Song", "Song", "Channel Artist - Song (Official Video) [HD]"}},
      {"Song (Live at Wembley)", "A", "A", "Song", {"A Song", "Song", "A Song (Live at Wembley)"}},
      {"Song (Delivery Remix)", "A", "A", "Song", {"A Song", "Song", "A Song (Delivery Remix)"}},
      {"Song (Acoustic)", "A", "A", "Song (Acoustic)", {"A Song (Acoustic)", "A Song Acoustic", "Song (Acoustic)"}},
      {long_part + " - Song", "A", "A", long_part + " - Song", {"A " + long_part + " - Song", long_part + " - Song"}},
      {"Song feat. Somebody", "A", "A", "Song", {"A Song", "Song", "A Song feat. Somebody"}},
      {"Song, ft. Somebody", "A", "A", "Song", {"A Song", "Song", "A Song, ft. Somebody"}},
      {"feat. Somebody", "A", "A", "feat. Somebody", {"A feat. Somebody", "feat. Somebody"}},
      {"Left Behind", "A", "A", "Left Behind", {"A Left Behind", "Left Behind"}},
      {"Aircraft Carrier", "", "", "Aircraft Carrier", {"Aircraft Carrier"}},
      {"Song | Lyrics on screen", "A", "A", "Song", {"A Song", "Song", "A Song | Lyrics on screen"}},
      {"Artist \u2013 Song - Part", "X", "Artist \u2013 Song", "Part",
       {"Artist \u2013 Song Part", "Part", "X Artist \u2013 Song - Part"}},
  };
  // The checks don't stop at a failure, so one run reports each broken row, named by its title.
  for (const auto& c : cases) {
    auto query = clean_artist_title(c.title, c.artist);
    EXPECT_EQ(query.artist, c.cleaned_artist) << c.title;
    EXPECT_EQ(query.base_title, c.base_title) << c.title;
    EXPECT_EQ(query.queries, c.queries) << c.title;
  }
}

TEST(CleanArtistTitle, WordSets) {
  // Words are lower-cased beyond ASCII and split at the hyphen. "the", "ft" and the single
  // characters "A" and "2" drop out.
  EXPECT_EQ(artwork_word_set("The Beat & the ÜBER-Band ft A 2"), (Words{"beat", "über", "band"}));
  EXPECT_EQ(artwork_word_set("99 Luftballons (Official Video)"), (Words{"99", "luftballons"}));
  EXPECT_EQ(artwork_word_set("Доброе утро, 東京"), (Words{"доброе", "утро", "東京"}));
  // A title can end up with no words at all; EmptyWordSetsAcceptAnyResult shows what the search
  // then does.
  EXPECT_TRUE(artwork_word_set("a & the").empty());
}

TEST(CleanArtistTitle, PercentEncoding) {
  // A space becomes %20 and not a plus sign, and "ä" is encoded as its two UTF-8 bytes, C3 and A4.
  // Only "-", ".", "_" and "~" stay as they are among the punctuation here.
  EXPECT_EQ(percent_encode("AC/DC ä-._~+"), "AC%2FDC%20%C3%A4-._~%2B");
}

// Members are built in this order and destroyed in reverse, so the temporary root is there before
// the service starts and outlives it. Each test gets its own pair, so request counts start anew.
class ArtworkSearchTest : public ::testing::Test {
 protected:
  wc::testing::TempRoot root_;
  SearchService service_;
};

TEST_F(ArtworkSearchTest, TheRequestAndTheFirstFittingResult) {
  // The last result matches the title exactly but must lose to the one before it: the first
  // fitting result wins, not the closest.
  service_.answer({
      search_result("Other Tune", "Artist", "X", service_.picture_url("a")),                 // title does not fit
      search_result("Song", "Somebody Else", "X", service_.picture_url("b")),               // artist does not fit
      nlohmann::json{{"trackName", "Song"}, {"artistName", "Artist"}},                       // no picture
      search_result("Song", "Artist", "X", "file:///etc/passwd"),                             // not a web address
      search_result("Song (Remastered)", "The Artist", "Album", service_.picture_url("c")),  // fits
      search_result("Song", "Artist", "Later", service_.picture_url("d")),
  });
  // The size goes into the picture's name: asking for 600 turns "c" into c600x600bb.jpg below.
  auto search = search_artwork("Song", "Artist", 600);
  // This has to be an ASSERT, because the lines after it dereference the match.
  ASSERT_EQ(search.outcome, SearchOutcome::matched);
  EXPECT_EQ(search.match->title, "Song (Remastered)");
  EXPECT_EQ(search.match->artist, "The Artist");
  EXPECT_EQ(search.match->album, "Album");
  EXPECT_EQ(search.match->picture_url, service_.server.url("/art/c600x600bb.jpg"));
  auto requests = service_.server.requests();
  // The first query already matched, so the remaining ones are never sent.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/search?term=Artist%20Song&media=music&limit=5&entity=song");
}

TEST_F(ArtworkSearchTest, TitleWordsNeedSixtyPercent) {
  // Two title words of which one is found: 0.5. Three of five: 0.6.
  service_.answer({search_result("Alpha", "Band", "", service_.picture_url("a"))});
  // The artist fits in both searches, so the share of title words alone decides.
  EXPECT_EQ(search_artwork("Alpha Beta", "Band", 100).outcome, SearchOutcome::no_match);
  service_.answer({search_result("One Two Three", "Band", "", service_.picture_url("a"))});
  // Exactly 0.6 is enough; a strict comparison would reject this result.
  EXPECT_EQ(search_artwork("One Two Three Four Five", "Band", 100).outcome, SearchOutcome::matched);
}

TEST_F(ArtworkSearchTest, EmptyWordSetsAcceptAnyResult) {
  service_.answer({search_result("Whatever", "Anyone", "", service_.picture_url("a"))});
  EXPECT_EQ(search_artwork("A", "Band", 100).outcome, SearchOutcome::no_match);  // artist words must meet
  EXPECT_EQ(search_artwork("A", "Anyone", 100).outcome, SearchOutcome::matched);  // no title words
  // The title now has words to check, so the result must carry them; only the artist check falls
  // away.
  service_.answer({search_result("Hello World", "Anyone", "", service_.picture_url("a"))});
  EXPECT_EQ(search_artwork("Hello World", "", 100).outcome, SearchOutcome::matched);  // no artist words
}

TEST_F(ArtworkSearchTest, EveryQueryIsTriedThenNoMatch) {
  // No answer is set here: the service's own default must be a valid list without a fitting
  // result, or the outcome would be unavailable.
  auto search = search_artwork("Artist - Song (Official Video) [HD]", "Channel", 400);
  EXPECT_EQ(search.outcome, SearchOutcome::no_match);
  // The terms are compared as sent, still encoded. The last one is the untouched channel and
  // title, brackets included.
  EXPECT_EQ(service_.terms(), (Strings{"Artist%20Song", "Song", "Channel%20Artist%20-%20Song%20%28Official%20Video%29"
                                                                 "%20%5BHD%5D"}));
}

TEST_F(ArtworkSearchTest, ABlankTitleSearchesNothing) {
  // The artist alone is not worth a search, and whitespace such as a tab counts as blank.
  EXPECT_EQ(search_artwork(" \t", "Artist", 400).outcome, SearchOutcome::no_match);
  EXPECT_EQ(service_.server.request_count(), 0u);
}

TEST_F(ArtworkSearchTest, AnswersThatAreNoAnswersMakeTheServiceUnavailable) {
  // One query of the two answered badly: nothing can be said about the track.
  service_.server.on("/search", [](const wc::testing::FakeRequest& request) {
    // The query "Artist Song" gets a valid empty list and only "Song" gets the page, so a single
    // bad answer outweighs a good empty one. The cache depends on this difference: no match is
    // remembered with a marker, a failure is not.
    if (testing::term_of(request) == "Song") return wc::testing::FakeResponse::text("<html>busy</html>", "text/html");
    return wc::testing::FakeResponse::json(R"({"results":[]})");
  });
  EXPECT_EQ(search_artwork("Song", "Artist", 400).outcome, SearchOutcome::unavailable);

  // Valid JSON without a "results" list is not read as zero results.
  service_.server.on("/search", wc::testing::FakeResponse::json(R"({"resultCount":0})"));
  EXPECT_EQ(search_artwork("Song", "Artist", 400).outcome, SearchOutcome::unavailable);

  // The current addresses are read, changed in one place and set again, so the others keep their
  // values.
  auto urls = service_urls();
  urls.itunes_search = wc::testing::refused_url();
  set_service_urls(urls);
  EXPECT_EQ(search_artwork("Song", "Artist", 400).outcome, SearchOutcome::unavailable);
}

TEST_F(ArtworkSearchTest, PicturesMustBeJpegOrPngFromASuccessfulAnswer) {
  const auto jpeg = testing::make_picture("jpg");
  const auto png = testing::make_picture("png");
  auto& server = service_.server;
  server.on("/jpeg", testing::picture_response(jpeg));
  server.on("/png", testing::picture_response(png));
  server.on("/html", wc::testing::FakeResponse::text("<html>Not here</html>", "text/html"));
  // The body is a good JPEG here and in the 500 answer, so only the status can decide.
  auto gone = testing::picture_response(jpeg);
  gone.status = 404;
  server.on("/gone", gone);
  auto failing = testing::picture_response(jpeg);
  failing.status = 500;
  server.on("/failing", failing);
  // It starts as a real JPEG and exceeds the limit by that picture's length, so nothing but the
  // size can make it fail.
  server.on("/huge", testing::picture_response(jpeg + std::string(kMaxPictureBytes, 'x')));

  EXPECT_EQ(download_picture(server.url("/jpeg")).outcome, PictureOutcome::received);
  EXPECT_EQ(download_picture(server.url("/jpeg")).bytes, jpeg);
  EXPECT_EQ(download_picture(server.url("/png")).outcome, PictureOutcome::received);
  EXPECT_EQ(download_picture(server.url("/html")).outcome, PictureOutcome::failed);
  // A 404 is kept apart from other failures because the cache writes a marker for a missing
  // picture but not for a failed download.
  EXPECT_EQ(download_picture(server.url("/gone")).outcome, PictureOutcome::missing);
  EXPECT_EQ(download_picture(server.url("/failing")).outcome, PictureOutcome::failed);
  EXPECT_EQ(download_picture(server.url("/huge")).outcome, PictureOutcome::failed);
  // The downloads above were counted too, so the check compares with the count at this point.
  const auto asked = server.request_count();
  EXPECT_EQ(download_picture("file:///etc/passwd").outcome, PictureOutcome::failed);
  EXPECT_EQ(server.request_count(), asked);
}

TEST_F(ArtworkSearchTest, FetchWithMetadataNeedsThePicture) {
  const auto jpeg = testing::make_picture("jpg");
  service_.answer({search_result("Song", "Artist", "Album", service_.picture_url("s"))});
  // 600 is the size this fetch asks for; it has to agree with the size served here.
  service_.serve_picture("s", 600, testing::picture_response(jpeg));
  auto found = artwork_fetch_with_metadata("Song", "Artist");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->title, "Song");
  EXPECT_EQ(found->album, "Album");
  EXPECT_EQ(found->image, jpeg);

  // The search still matches and only the picture goes bad, yet the whole result is dropped.
  // artwork_first_result_lookup keeps the album in the same situation.
  service_.serve_picture("s", 600, wc::testing::FakeResponse::text("<html>error</html>", "text/html"));
  EXPECT_FALSE(artwork_fetch_with_metadata("Song", "Artist"));
}

TEST_F(ArtworkSearchTest, FirstResultLookupTakesTheFirstResultUnchecked) {
  const auto jpeg = testing::make_picture("jpg");
  // Neither title nor artist would pass the word checks of search_artwork. The spaces around the
  // album must be trimmed.
  service_.answer({search_result("Unrelated", "Nobody", "  Some Album ", service_.picture_url("f"))});
  service_.serve_picture("f", 600, testing::picture_response(jpeg));
  // The artist comes first here, the reverse of search_artwork and artwork_fetch_with_metadata.
  auto found = artwork_first_result_lookup("Artist", "Song");
  EXPECT_EQ(found.album, "Some Album");
  EXPECT_EQ(found.image, jpeg);
  // The search is the first request; the picture's download follows it.
  EXPECT_EQ(service_.server.requests().front().target, "/search?term=Artist%20Song&entity=song&limit=1");

  service_.serve_picture("f", 600, wc::testing::FakeResponse::text("<html></html>", "text/html"));
  found = artwork_first_result_lookup("", "Song");
  EXPECT_EQ(found.album, "Some Album");
  EXPECT_FALSE(found.image);

  const auto asked = service_.server.request_count();
  // With artist and title both blank there is nothing to ask for, so no request goes out.
  found = artwork_first_result_lookup("", " ");
  EXPECT_FALSE(found.album);
  EXPECT_EQ(service_.server.request_count(), asked);
}

}  // namespace
}  // namespace wc::library
