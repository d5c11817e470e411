/*
 * Checks the bytes of the ID3v2.4 tags that id3v24_tag builds from title, artist, album and
 * picture. Sizes are decoded by a helper here instead of the code under test, and text, repair of
 * bad UTF-8 and picture type are compared byte for byte.
 */
#include <gtest/gtest.h>

#include "radio/id3_tag.hpp"

namespace wc::radio {
namespace {

using namespace std::string_literals;

// Each byte carries seven bits, highest first: 00 00 01 49 is 1 * 128 + 73 = 201.
std::uint32_t syncsafe_at(const std::string& tag, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const auto byte = static_cast<std::uint8_t>(tag[at + i]);
    EXPECT_LT(byte, 0x80) << "a size byte with its top bit set is not sync-safe";
    value = (value << 7) | byte;
  }
  return value;
}

TEST(Id3Tag, EmptyValuesGiveTheBareHeader) {
  EXPECT_EQ(id3v24_tag({}), "ID3\x04\x00\x00\x00\x00\x00\x00"s);
}

TEST(Id3Tag, FramesCarryUtf8TextAndSyncSafeSizes) {
  const std::string title(200, 'x');
  const auto tag = id3v24_tag({title, "Björk", "", std::nullopt});
  ASSERT_EQ(tag.substr(0, 5), "ID3\x04\x00"s);
  // The size leaves out the ten header bytes.
  EXPECT_EQ(syncsafe_at(tag, 6), tag.size() - 10);

  // TIT2: size 201 (encoding byte and text), written sync-safe as 00 00 01 49.
  ASSERT_EQ(tag.substr(10, 4), "TIT2");
  EXPECT_EQ(tag.substr(14, 4), "\x00\x00\x01\x49"s);
  EXPECT_EQ(tag.substr(18, 3), "\x00\x00\x03"s);
  EXPECT_EQ(tag.substr(21, 200), title);

  const auto artist = tag.find("TPE1");
  ASSERT_NE(artist, std::string::npos);
  EXPECT_EQ(syncsafe_at(tag, artist + 4), 1 + std::string("Björk").size());
  // With no album and no picture this frame is the last, so the rest of the tag is its content.
  EXPECT_EQ(tag.substr(artist + 10), "\x03"s + "Björk");
  EXPECT_EQ(tag.find("TALB"), std::string::npos) << "empty values get no frame";
}

TEST(Id3Tag, InvalidUtf8IsRepairedAndPicturesNameTheirType) {
  const auto tag = id3v24_tag({"Caf\xE9", "", "", "\x89PNG\r\n\x1a\n-data"s});
  // The lone E9 becomes U+FFFD, EF BF BD in UTF-8. The literal is split because "C" would extend
  // the hex escape.
  EXPECT_NE(tag.find("\x03" "Caf\xEF\xBF\xBD"), std::string::npos);
  const auto picture = tag.find("APIC");
  ASSERT_NE(picture, std::string::npos);
  EXPECT_EQ(tag.substr(picture + 10), "\x03image/png\x00\x03\x00"s + "\x89PNG\r\n\x1a\n-data");

  const auto jpeg = id3v24_tag({"", "", "", "\xFF\xD8\xFF-data"s});
  EXPECT_NE(jpeg.find("\x03image/jpeg\x00\x03\x00"s), std::string::npos);
}

}  // namespace
}  // namespace wc::radio
