// The application icon on Linux: pixels that the build decoded from the application's icon image
// (tools/icon_pixels.cpp) and the application embeds. Reading them needs no image library, which
// keeps one out of every start, a later launch that only hands over included.
#include <cstdint>
#include <string>

#include "deskview/default_icon.hpp"

namespace deskview {
namespace {

constexpr std::size_t kHeaderSize = 8;

std::uint32_t read_u32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value |= std::uint32_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
  return value;
}

}  // namespace

Result<Icon> load_default_icon(std::string_view image) {
  if (image.empty()) return Error{"no application icon image"};
  if (image.size() < kHeaderSize) return Error{"invalid application icon image: truncated header"};
  Icon icon;
  icon.width = read_u32(image, 0);
  icon.height = read_u32(image, 4);
  if (icon.width == 0 || icon.height == 0) return Error{"invalid application icon image: empty image"};
  // Compared by division: the two sizes come from the image, and their product may not fit.
  const std::size_t body = image.size() - kHeaderSize;
  if (body % 4 != 0 || (body / 4) % icon.width != 0 || body / 4 / icon.width != icon.height)
    return Error{"invalid application icon image: " + std::to_string(body) + " bytes of pixels for " +
                 std::to_string(icon.width) + "x" + std::to_string(icon.height)};
  icon.rgba.assign(image.begin() + kHeaderSize, image.end());
  return icon;
}

}  // namespace deskview
