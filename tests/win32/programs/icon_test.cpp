// The default window icon: group 32512 at the large-icon size, as RGBA.
#include <gtest/gtest.h>

#include "deskview/default_icon.hpp"
#include "icon.hpp"

namespace {

using deskview::win32::large_icon_size;

struct Pixel {
  int r, g, b, a;
};

// Samples the pixel at a fraction of the width and height, truncated toward zero, from rows of
// four bytes per pixel in R, G, B, A order; on a 32-pixel icon, fx 0.47 gives 15.04, so column 15.
// A fraction of 1.0 would index one past the last column.
Pixel at(const deskview::Icon& icon, double fx, double fy) {
  const auto x = static_cast<std::size_t>(fx * icon.width), y = static_cast<std::size_t>(fy * icon.height);
  const std::uint8_t* p = &icon.rgba[(y * icon.width + x) * 4];
  return Pixel{p[0], p[1], p[2], p[3]};
}

// A metric of zero or below falls back to 32; any positive metric is used as it stands.
TEST(DefaultIcon, LargeIconSizeFallsBackTo32WhenTheMetricIsNotPositive) {
  const struct { int metric, expected; } cases[] = {{-5, 32}, {0, 32}, {16, 16}, {32, 32}, {48, 48}};
  for (const auto& c : cases) EXPECT_EQ(large_icon_size(c.metric), c.expected) << "metric " << c.metric;
}

TEST(DefaultIcon, LoadsGroup32512AtTheSystemLargeIconSizeAsRgba) {
  auto icon = deskview::load_default_icon({});
  ASSERT_TRUE(icon.ok()) << icon.error().message;
  EXPECT_EQ(icon->width, static_cast<std::uint32_t>(large_icon_size(::GetSystemMetrics(SM_CXICON))));
  EXPECT_EQ(icon->height, static_cast<std::uint32_t>(large_icon_size(::GetSystemMetrics(SM_CYICON))));
  ASSERT_EQ(icon->rgba.size(), std::size_t{icon->width} * icon->height * 4);

  // The artwork: transparent corners outside the rounded square, an opaque blue square, and a
  // white mark (the top of the Q's bowl sits about a quarter of the way down).
  const Pixel corner = at(*icon, 0.0, 0.0);
  EXPECT_EQ(corner.a, 0);
  // On a 32 by 32 icon this samples column 16, row 3; the mark below samples column 15, row 8.
  const Pixel square = at(*icon, 0.5, 0.1);
  EXPECT_EQ(square.a, 255);
  EXPECT_GT(square.b, 150);
  EXPECT_LT(square.r, 120);
  const Pixel mark = at(*icon, 0.47, 0.25);
  EXPECT_EQ(mark.a, 255);
  EXPECT_GT(mark.r, 200);
  EXPECT_GT(mark.g, 200);
}

// Each size is loaded from the application's icon group and must keep the transparent corner and
// the opaque square.
TEST(DefaultIcon, OtherSizesComeFromTheSameGroup) {
  for (int size : {16, 48, 256}) {
    auto icon =
        deskview::win32::load_icon_group(::GetModuleHandleW(nullptr), deskview::win32::kAppIconGroup, size, size);
    ASSERT_TRUE(icon.ok()) << size << ": " << icon.error().message;
    EXPECT_EQ(icon->width, static_cast<std::uint32_t>(size));
    EXPECT_EQ(at(*icon, 0, 0).a, 0) << size;
    EXPECT_EQ(at(*icon, 0.5, 0.1).a, 255) << size;
  }
}

TEST(DefaultIcon, RgbaSurvivesTheRoundTripThroughAnHicon) {
  deskview::Icon in;
  in.width = 4;
  in.height = 2;
  // Eight pixels fill the 4 by 2 image, even ones transparent and odd ones opaque; pixel 3, for
  // example, is 90, 140, 21, 255.
  for (std::uint8_t i = 0; i < 8; ++i) {
    const std::uint8_t alpha = i % 2 ? 255 : 0;
    // Colour only matters where the pixel is visible.
    in.rgba.insert(in.rgba.end(), {static_cast<std::uint8_t>(i * 30), static_cast<std::uint8_t>(200 - i * 20),
                                   static_cast<std::uint8_t>(i * 7), alpha});
  }
  auto handle = deskview::win32::icon_from_rgba(in);
  ASSERT_TRUE(handle.ok()) << handle.error().message;
  auto out = deskview::win32::icon_to_rgba(handle->get());
  ASSERT_TRUE(out.ok()) << out.error().message;
  ASSERT_EQ(out->width, 4u);
  ASSERT_EQ(out->height, 2u);
  // Alpha must always match, but colour is compared only where the pixel is opaque, since a
  // transparent pixel's colour need not survive the round trip.
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(out->rgba[i * 4 + 3], in.rgba[i * 4 + 3]) << "alpha of pixel " << i;
    if (in.rgba[i * 4 + 3]) {
      for (int c = 0; c < 3; ++c) EXPECT_EQ(out->rgba[i * 4 + c], in.rgba[i * 4 + c]) << "pixel " << i;
    }
  }
}

TEST(DefaultIcon, RefusesPixelsThatDoNotMatchTheSize) {
  deskview::Icon bad;
  bad.width = 2;
  bad.height = 2;
  // Twelve bytes where 2 by 2 by 4 makes 16, so the conversion must fail.
  bad.rgba.resize(12);
  EXPECT_FALSE(deskview::win32::icon_from_rgba(bad).ok());
}

}  // namespace
