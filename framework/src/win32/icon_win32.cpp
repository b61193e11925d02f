/*
 * Converts icons between Win32 handles and the framework's 8-bit RGBA Icon, and loads the
 * application's icon group. Reading goes through GetIconInfo and copies the colour bitmap as a
 * top-down 32-bit DIB, swapping BGR to RGB. Alpha comes from the bitmap or, when every alpha byte
 * is zero, from the AND mask. Writing reverses this into a DIB section with an all-zero mask, so
 * alpha alone decides transparency. load_default_icon loads the executable's icon group at the
 * large-icon size and reads it back as RGBA.
 */
#include <windows.h>

#include <cstring>

#include "deskview/default_icon.hpp"
#include "icon.hpp"

namespace deskview {
namespace win32 {

using platform::os_error_text;
using platform::UniqueBitmap;
using platform::UniqueIcon;
using platform::UniqueScreenDc;

namespace {

BITMAPINFO top_down_32bit(LONG width, LONG height) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  // A negative height puts row 0 at the top, so pixel i of the buffer is pixel i of the Icon in
  // the same row order.
  info.bmiHeader.biHeight = -height;  // top-down rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  return info;
}

}  // namespace

// Example: a metric of 48 gives 48; 0 or a failed metric (0) gives 32.
int large_icon_size(int metric) { return metric > 0 ? metric : 32; }

UniqueIcon load_small_app_icon(HMODULE module) {
  const int cx = ::GetSystemMetrics(SM_CXSMICON), cy = ::GetSystemMetrics(SM_CYSMICON);
  // Each edge falls back to 16 when its metric is not positive; LoadImageW picks the group's image
  // for that size, and failure leaves the UniqueIcon null.
  return UniqueIcon(static_cast<HICON>(::LoadImageW(module, MAKEINTRESOURCEW(kAppIconGroup), IMAGE_ICON,
                                                    cx > 0 ? cx : 16, cy > 0 ? cy : 16, LR_DEFAULTCOLOR)));
}

Result<Icon> load_icon_group(HMODULE module, WORD id, int cx, int cy) {
  UniqueIcon icon(static_cast<HICON>(::LoadImageW(module, MAKEINTRESOURCEW(id), IMAGE_ICON, cx, cy, LR_DEFAULTCOLOR)));
  // GetLastError is read straight after LoadImageW, before anything else can overwrite it.
  if (!icon) return Error{"cannot load icon group " + std::to_string(id) + ": " + os_error_text(::GetLastError())};
  return icon_to_rgba(icon.get());
}

Result<Icon> icon_to_rgba(HICON handle) {
  ICONINFO info{};
  if (!::GetIconInfo(handle, &info)) return Error{"cannot read icon: " + os_error_text(::GetLastError())};
  // GetIconInfo hands back bitmaps the caller must free; wrapping both at once frees them on every
  // return below, including when there is no colour bitmap.
  UniqueBitmap color(info.hbmColor);
  UniqueBitmap mask(info.hbmMask);
  if (!color) return Error{"cannot read icon: it has no colour bitmap"};

  BITMAP bm{};
  if (!::GetObjectW(color.get(), sizeof(bm), &bm) || bm.bmWidth <= 0 || bm.bmHeight <= 0)
    return Error{"cannot read icon: bad colour bitmap"};
  const LONG w = bm.bmWidth, h = bm.bmHeight;
  // Counted in size_t so that width times height times 4 is not computed in LONG.
  const std::size_t pixels = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);

  UniqueScreenDc dc(::GetDC(nullptr));
  if (!dc) return Error{"cannot read icon: no screen device context"};
  BITMAPINFO bmi = top_down_32bit(w, h);
  std::vector<std::uint8_t> bgra(pixels * 4);
  // GetDIBits returns the number of rows copied; anything but all h rows is a failure.
  if (::GetDIBits(dc.get(), color.get(), 0, static_cast<UINT>(h), bgra.data(), &bmi, DIB_RGB_COLORS) != h)
    return Error{"cannot read icon pixels"};

  bool has_alpha = false;
  // Stops at the first non-zero alpha byte; an icon whose alpha bytes are all 0 (for example all
  // 1024 of a 32x32 image) is treated as having no alpha.
  for (std::size_t i = 0; i < pixels && !has_alpha; ++i) has_alpha = bgra[i * 4 + 3] != 0;
  std::vector<std::uint8_t> and_mask;
  if (!has_alpha && mask) {
    // An icon without alpha: the AND mask says which pixels are transparent.
    BITMAPINFO mbi = top_down_32bit(w, h);
    and_mask.resize(pixels * 4);
    // When the mask cannot be read, it is dropped and every pixel comes out opaque.
    if (::GetDIBits(dc.get(), mask.get(), 0, static_cast<UINT>(h), and_mask.data(), &mbi, DIB_RGB_COLORS) != h)
      and_mask.clear();
  }

  Icon out;
  out.width = static_cast<std::uint32_t>(w);
  out.height = static_cast<std::uint32_t>(h);
  out.rgba.resize(pixels * 4);
  for (std::size_t i = 0; i < pixels; ++i) {
    out.rgba[i * 4 + 0] = bgra[i * 4 + 2];
    out.rgba[i * 4 + 1] = bgra[i * 4 + 1];
    out.rgba[i * 4 + 2] = bgra[i * 4 + 0];
    if (has_alpha)
      out.rgba[i * 4 + 3] = bgra[i * 4 + 3];
    else
      out.rgba[i * 4 + 3] = (!and_mask.empty() && and_mask[i * 4] != 0) ? 0 : 255;
  }
  return out;
}

Result<UniqueIcon> icon_from_rgba(const Icon& icon) {
  // Rejects a zero size and a buffer of the wrong length: a 16x16 icon needs exactly 1024 bytes.
  if (!icon.width || !icon.height || icon.rgba.size() != std::size_t{icon.width} * icon.height * 4)
    return Error{"icon pixels do not match its size"};
  const LONG w = static_cast<LONG>(icon.width), h = static_cast<LONG>(icon.height);
  BITMAPINFO bmi = top_down_32bit(w, h);
  void* bits = nullptr;
  UniqueScreenDc dc(::GetDC(nullptr));
  UniqueBitmap color(::CreateDIBSection(dc.get(), &bmi, DIB_RGB_COLORS, &bits, nullptr, 0));
  // A section without a pixel pointer cannot be filled, so it fails like a missing section.
  if (!color || !bits) return Error{"cannot create icon bitmap: " + os_error_text(::GetLastError())};
  auto* out = static_cast<std::uint8_t*>(bits);
  for (std::size_t i = 0; i < std::size_t{icon.width} * icon.height; ++i) {
    out[i * 4 + 0] = icon.rgba[i * 4 + 2];
    out[i * 4 + 1] = icon.rgba[i * 4 + 1];
    out[i * 4 + 2] = icon.rgba[i * 4 + 0];
    out[i * 4 + 3] = icon.rgba[i * 4 + 3];
  }
  ::GdiFlush();
  // Alpha decides transparency; the mask is all zeros.
  const std::vector<std::uint8_t> zeros(static_cast<std::size_t>((w + 15) / 16 * 2) * static_cast<std::size_t>(h));
  // Monochrome bitmap rows are padded to 16-bit words, so (w + 15) / 16 * 2 bytes per row: a width
  // of 20 needs 4 bytes per row.
  UniqueBitmap mask(::CreateBitmap(w, h, 1, 1, zeros.data()));
  if (!mask) return Error{"cannot create icon mask: " + os_error_text(::GetLastError())};
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = color.get();
  info.hbmMask = mask.get();
  // Only the icon handle is returned; the colour and mask wrappers release their bitmaps when the
  // function returns.
  UniqueIcon handle(::CreateIconIndirect(&info));
  if (!handle) return Error{"cannot create icon: " + os_error_text(::GetLastError())};
  return handle;
}

}  // namespace win32

Result<Icon> load_default_icon(std::string_view) {
  // The system's large-icon size, or 32 on each edge where the metric is not positive.
  const int cx = win32::large_icon_size(::GetSystemMetrics(SM_CXICON));
  const int cy = win32::large_icon_size(::GetSystemMetrics(SM_CYICON));
  // The module handle for nullptr is the executable's own; the string argument is not used.
  return win32::load_icon_group(::GetModuleHandleW(nullptr), win32::kAppIconGroup, cx, cy);
}

}  // namespace deskview
