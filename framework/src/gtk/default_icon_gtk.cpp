// The application icon on Linux: the PNG image the application embeds, decoded with GdkPixbuf.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>

#include "deskview/default_icon.hpp"
#include "gobject_ptr.hpp"

namespace deskview {

Result<Icon> load_default_icon(std::string_view png) {
  using gtk::GObjectPtr;
  if (png.empty()) return Error{"no application icon image"};
  auto loader = GObjectPtr<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader) return Error{"cannot decode the application icon: no PNG loader"};
  gtk::GErrorSlot write_error, close_error;
  const bool written = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()),
                                               png.size(), write_error.out());
  // The loader is always closed; a failed write has already said why.
  const bool closed = gdk_pixbuf_loader_close(loader.get(), close_error.out());
  if (!written) return Error{"cannot decode the application icon: " + write_error.message()};
  if (!closed) return Error{"cannot decode the application icon: " + close_error.message()};

  GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());  // owned by the loader
  if (!decoded) return Error{"cannot decode the application icon: no image"};
  // Always four channels: an image without alpha gets an opaque one.
  auto rgba = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0));
  if (!rgba || gdk_pixbuf_get_bits_per_sample(rgba.get()) != 8)
    return Error{"cannot decode the application icon: unsupported pixel format"};

  Icon icon;
  icon.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(rgba.get()));
  icon.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(rgba.get()));
  const std::size_t row = std::size_t{icon.width} * 4;
  const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(rgba.get()));
  const guchar* pixels = gdk_pixbuf_read_pixels(rgba.get());
  icon.rgba.resize(row * icon.height);
  for (std::size_t y = 0; y < icon.height; ++y) std::memcpy(icon.rgba.data() + y * row, pixels + y * stride, row);
  return icon;
}

}  // namespace deskview
