// Build-time tool: decodes an icon image (PNG) into the pixel form that deskview embeds, so that
// the program itself needs no image decoder at start-up.
//   icon_pixels <input.png> <output>
// Output: width and height as 32-bit little-endian numbers, then the RGBA pixels, 8 bits per
// channel, row-major, without padding. An image without alpha gets an opaque one.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "deskview/platform/glib.hpp"

namespace {

using deskview::platform::GErrorSlot;
using deskview::platform::GObjectPtr;

void put_u32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: icon_pixels <input.png> <output>\n");
    return 2;
  }
  GErrorSlot error;
  auto image = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_file(argv[1], error.out()));
  if (!image) {
    std::fprintf(stderr, "icon_pixels: cannot decode %s: %s\n", argv[1], error.message().c_str());
    return 1;
  }
  auto rgba = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_add_alpha(image.get(), FALSE, 0, 0, 0));
  if (!rgba || gdk_pixbuf_get_bits_per_sample(rgba.get()) != 8 || gdk_pixbuf_get_n_channels(rgba.get()) != 4) {
    std::fprintf(stderr, "icon_pixels: %s: unsupported pixel format\n", argv[1]);
    return 1;
  }
  const auto width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(rgba.get()));
  const auto height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(rgba.get()));
  const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(rgba.get()));
  const guchar* pixels = gdk_pixbuf_read_pixels(rgba.get());
  std::string out;
  put_u32(out, width);
  put_u32(out, height);
  for (std::uint32_t y = 0; y < height; ++y)
    out.append(reinterpret_cast<const char*>(pixels + y * stride), std::size_t{width} * 4);

  std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
  file.write(out.data(), static_cast<std::streamsize>(out.size()));
  file.close();
  if (!file) {
    std::fprintf(stderr, "icon_pixels: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
