// The application icon as embedded on Linux: decoded at build time, read back at start-up.
#include <gtest/gtest.h>

#include <string>

#include "app_icon.hpp"
#include "deskview/default_icon.hpp"

namespace {

std::string header(std::uint32_t width, std::uint32_t height) {
  std::string out;
  for (std::uint32_t value : {width, height})
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
  return out;
}

TEST(DefaultIcon, ReadsTheSizeAndPixelsOfAnImage) {
  const std::string pixels("\x01\x02\x03\x04\xff\x00\x80\x7f", 8);
  auto icon = deskview::load_default_icon(header(2, 1) + pixels);
  ASSERT_TRUE(icon.ok()) << icon.error().message;
  EXPECT_EQ(icon->width, 2u);
  EXPECT_EQ(icon->height, 1u);
  EXPECT_EQ(std::string(icon->rgba.begin(), icon->rgba.end()), pixels);
}

TEST(DefaultIcon, RefusesMalformedImages) {
  const struct {
    const char* what;
    std::string image;
  } cases[] = {
      {"empty", ""},
      {"truncated header", header(1, 1).substr(0, 7)},
      {"zero width", header(0, 1)},
      {"zero height", header(1, 0) + std::string(4, 'x')},
      {"one byte short", header(2, 2) + std::string(15, 'x')},
      {"one byte over", header(2, 2) + std::string(17, 'x')},
      // 4 * 2^31 * 2^31 is 2^64: a product taken in 64 bits wraps to the empty body's size.
      {"sizes whose byte count wraps to zero", header(0x80000000u, 0x80000000u)},
      {"largest sizes", header(0xffffffffu, 0xffffffffu) + std::string(4, 'x')},
  };
  for (const auto& c : cases) {
    auto icon = deskview::load_default_icon(c.image);
    EXPECT_FALSE(icon.ok()) << c.what;
  }
}

// The build decodes the application's own 32x32 artwork: a rounded blue square on a transparent
// background, with its alpha channel kept.
TEST(DefaultIcon, TheEmbeddedApplicationIconIsTheArtwork) {
  auto icon = deskview::load_default_icon(quillon::embedded::app_icon);
  ASSERT_TRUE(icon.ok()) << icon.error().message;
  ASSERT_EQ(icon->width, 32u);
  ASSERT_EQ(icon->height, 32u);
  auto pixel = [&](std::uint32_t x, std::uint32_t y) { return &icon->rgba[(y * icon->width + x) * 4]; };
  EXPECT_EQ(pixel(0, 0)[3], 0) << "transparent corner";
  const std::uint8_t* square = pixel(16, 3);
  EXPECT_EQ(square[3], 255) << "opaque square";
  EXPECT_GT(square[2], square[0]) << "blue";
}

}  // namespace
