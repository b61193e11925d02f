/*
 * Supplies the Windows parts of browsing: an off-site bar drawn as a native child window, an icon
 * encoded as a PNG data URI, one-shot timers on the calling thread's message loop, and a watch on
 * network interface changes. The bar is created hidden, and show() only records its texts and
 * marks it visible; the frame's next layout() call positions the bar, shows it, and has arrange()
 * size its fonts and children for the frame's DPI. png_data_uri packs the pixels into uncompressed
 * deflate blocks inside a zlib stream, wraps them in CRC-checked PNG chunks and base64-encodes the
 * result. Timers find their object through a process-wide map from timer id, because the system
 * callback receives only the id.
 */
#include <winsock2.h>
#include <ws2ipdef.h>
#include <iphlpapi.h>
#include <netioapi.h>

#include "browsing_win32.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "../i18n.hpp"

namespace deskview::win32 {

using platform::UniqueFont;
using platform::UniqueWindow;
using platform::widen;
using platform::WindowClass;

namespace {

constexpr int kPadding = 8;         // logical pixels around and between the bar's parts
constexpr int kButtonPadding = 12;  // logical pixels on each side of the button's text

// MulDiv rounds to the nearest pixel, so at 144 DPI a logical 8 becomes 12.
int scaled(int logical, UINT dpi) { return ::MulDiv(logical, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI); }

UINT dpi_of(HWND hwnd) {
  const UINT dpi = ::GetDpiForWindow(hwnd);
  // GetDpiForWindow gives 0 for an invalid handle; the fallback keeps scaled() at 96 DPI instead
  // of collapsing everything to zero.
  return dpi ? dpi : USER_DEFAULT_SCREEN_DPI;
}

// Registered once per process, unregistered at exit.
void register_bar_class(WNDPROC proc) {
  // The lambda runs once, on the first call; a later call that passes another proc leaves the
  // class as first registered.
  static const WindowClass registered = [proc] {
    WNDCLASSEXW bar{};
    bar.cbSize = sizeof(bar);
    bar.lpfnWndProc = proc;
    bar.hInstance = ::GetModuleHandleW(nullptr);
    bar.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    // Adding 1 to a system colour index is the Win32 way to name that colour as a class brush.
    bar.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    bar.lpszClassName = OffsiteBar::kClassName;
    return WindowClass(::RegisterClassExW(&bar), bar.hInstance);
  }();
  (void)registered;
}

int text_width(HWND control, HFONT font, const std::wstring& text) {
  HDC dc = ::GetDC(control);
  if (!dc) return 0;
  // Measuring with the control's font makes the width match what the control draws; the old object
  // goes back in before the DC is released.
  HGDIOBJ old = ::SelectObject(dc, font);
  SIZE size{};
  ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  ::SelectObject(dc, old);
  ::ReleaseDC(control, dc);
  return size.cx;
}

std::wstring window_text(HWND hwnd) {
  // The extra character holds the terminator; GetWindowTextW returns the count copied without it,
  // and resize trims the buffer to that.
  std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(hwnd)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(::GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
  return text;
}

}  // namespace

// --- the off-site bar -----------------------------------------------------------------------

OffsiteBar::OffsiteBar(HWND parent, const std::string& product_name, std::function<void()> back)
    : parent_(parent), back_(std::move(back)) {
  // The class must exist before CreateWindowExW, which receives `this` so proc can store it at
  // WM_NCCREATE.
  register_bar_class(proc);
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  HWND bar =
      ::CreateWindowExW(0, kClassName, L"", WS_CHILD | WS_CLIPCHILDREN, 0, 0, 0, 0, parent, nullptr, instance, this);
  // When the bar cannot be created, bar_ stays empty, no children are made, and every method
  // returns early.
  if (!bar) return;
  bar_.reset(bar);
  host_ = ::CreateWindowExW(0, L"STATIC", L"",
                            WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX | SS_CENTERIMAGE | SS_ENDELLIPSIS, 0, 0, 0, 0,
                            bar, nullptr, instance, nullptr);
  security_ = ::CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX | SS_CENTERIMAGE, 0, 0,
                                0, 0, bar, nullptr, instance, nullptr);
  const std::wstring label =
      widen(product_name.empty() ? std::string(_("Back to the site")) : i18n::fill(_("Back to %s"), {product_name}));
  button_ = ::CreateWindowExW(0, L"BUTTON", label.c_str(), WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0, 0, 0,
                              0, bar, nullptr, instance, nullptr);
}

OffsiteBar::~OffsiteBar() {
  // The frame may already have destroyed its children, the bar among them.
  if (bar_ && !::IsWindow(bar_.get())) (void)bar_.release();
  // Clearing the stored pointer means messages that arrive after this object is gone find no self
  // and never call back_.
  if (bar_) ::SetWindowLongPtrW(bar_.get(), GWLP_USERDATA, 0);
}

void OffsiteBar::show(const browsing::OffsitePlace& place) {
  if (!bar_) return;
  const std::wstring host = widen(place.host);
  const std::wstring security = widen(place.secure ? _("Secure connection") : _("Not secure"));
  ::SetWindowTextW(host_, host.c_str());
  ::SetWindowTextW(security_, security.c_str());
  // The bar's own text says the same, for screen readers and for anyone who looks for it.
  ::SetWindowTextW(bar_.get(), (host + L" \u2014 " + security).c_str());
  // Nothing is shown yet; the bar appears on the frame's next layout() call, which the caller must
  // trigger.
  visible_ = true;
}

void OffsiteBar::hide() {
  visible_ = false;
  if (bar_) ::ShowWindow(bar_.get(), SW_HIDE);
}

RECT OffsiteBar::layout(const RECT& area) {
  if (!bar_ || !visible_) return area;
  const UINT dpi = dpi_of(parent_);
  // The height is capped at the area's: 32 logical pixels at 144 DPI is 48, but only 40 when the
  // area is 40 tall.
  const int height = std::min<int>(scaled(kHeight, dpi), area.bottom - area.top);
  const int width = area.right - area.left;
  ::SetWindowPos(bar_.get(), HWND_TOP, area.left, area.top, width, height, SWP_NOACTIVATE | SWP_SHOWWINDOW);
  // arrange reads the client rectangle, so it must run after SetWindowPos has given the bar its
  // size.
  arrange(width, dpi);
  RECT rest = area;
  rest.top += height;
  return rest;
}

void OffsiteBar::update_fonts(UINT dpi) {
  // Fonts are rebuilt only when there is none yet or the DPI has changed.
  if (font_dpi_ == dpi && font_) return;
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof(metrics);
  LOGFONTW base{};
  if (::SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0, dpi)) {
    base = metrics.lfMessageFont;
  } else {
    // A negative height asks for the character height; 9 points at 96 DPI is 9 × 4/3 = 12 pixels.
    base.lfHeight = -scaled(9, dpi) * 4 / 3;
    ::lstrcpynW(base.lfFaceName, L"Segoe UI", LF_FACESIZE);
  }
  // The host gets the bold font and the security note and button the regular one; each control is
  // told of its new font right after.
  font_.reset(::CreateFontIndirectW(&base));
  LOGFONTW bold = base;
  bold.lfWeight = FW_BOLD;
  bold_font_.reset(::CreateFontIndirectW(&bold));
  font_dpi_ = dpi;
  ::SendMessageW(host_, WM_SETFONT, reinterpret_cast<WPARAM>(bold_font_.get()), FALSE);
  ::SendMessageW(security_, WM_SETFONT, reinterpret_cast<WPARAM>(font_.get()), FALSE);
  ::SendMessageW(button_, WM_SETFONT, reinterpret_cast<WPARAM>(font_.get()), FALSE);
}

void OffsiteBar::arrange(int width, UINT dpi) {
  update_fonts(dpi);
  RECT client{};
  ::GetClientRect(bar_.get(), &client);
  const int height = client.bottom - client.top;
  const int pad = scaled(kPadding, dpi);
  // The button is inset 3 logical pixels top and bottom: in a 32-pixel bar at 96 DPI it is 26 tall
  // and starts at y = 3.
  const int inner = std::max(0, height - 2 * scaled(3, dpi));
  const std::wstring label = window_text(button_);
  const int button_width = text_width(button_, font_.get(), label) + 2 * scaled(kButtonPadding, dpi);
  // The button is right-aligned, but a bar narrower than the button still starts it at one padding
  // from the left.
  const int button_left = std::max(pad, width - pad - button_width);
  ::MoveWindow(button_, button_left, (height - inner) / 2, button_width, inner, TRUE);
  const int security_width = text_width(security_, font_.get(), window_text(security_)) + scaled(2, dpi);
  // The host takes what is left; a long one is cut with an ellipsis, the security note never.
  const int host_room = std::max(0, button_left - 3 * pad - security_width);
  const int host_width = std::min(host_room, text_width(host_, bold_font_.get(), window_text(host_)) + scaled(2, dpi));
  ::MoveWindow(host_, pad, 0, host_width, height, TRUE);
  ::MoveWindow(security_, pad + host_width + pad, 0, security_width, height, TRUE);
}

LRESULT CALLBACK OffsiteBar::proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  // WM_NCCREATE comes before the messages this procedure handles, so self is stored in time;
  // earlier messages find no self and go to DefWindowProcW.
  if (msg == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<OffsiteBar*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self && msg == WM_COMMAND && HIWORD(wparam) == BN_CLICKED && reinterpret_cast<HWND>(lparam) == self->button_) {
    if (self->back_) self->back_();
    return 0;
  }
  // The static children draw their text without a background over the button-face brush, matching
  // the bar's class brush.
  if (msg == WM_CTLCOLORSTATIC) {
    ::SetBkMode(reinterpret_cast<HDC>(wparam), TRANSPARENT);
    return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_BTNFACE));
  }
  return ::DefWindowProcW(hwnd, msg, wparam, lparam);
}

// --- the icon as a PNG ----------------------------------------------------------------------

namespace {

// A table-driven CRC-32, as PNG chunks require; the `crc` argument lets a caller continue a
// running checksum.
std::uint32_t crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  crc = ~crc;
  for (std::size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  // PNG stores integers big-endian, most significant byte first.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void chunk(std::vector<std::uint8_t>& png, const char type[4], const std::vector<std::uint8_t>& data) {
  put32(png, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data.begin(), data.end());
  // The CRC covers the chunk type and data but not the length in front of them.
  put32(png, crc32(png.data() + start, png.size() - start));
}

std::string base64(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Every 3 bytes become 4 characters, rounded up: 4 bytes take 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // Missing trailing bytes count as zero, and the characters they would fill become '=': one
    // leftover byte gives two characters and "==".
    const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0) |
                            (i + 2 < bytes.size() ? bytes[i + 2] : 0);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
  }
  return out;
}

}  // namespace

std::string png_data_uri(const Icon& icon) {
  const std::size_t row = std::size_t{icon.width} * 4;
  // The pixel buffer must be exactly width × 4 × height bytes (1024 for 16×16); anything else
  // yields an empty string.
  if (!icon.width || !icon.height || icon.rgba.size() != row * icon.height) return {};
  // The image data: each row after a filter byte of 0, stored in deflate blocks without
  // compression, in a zlib stream.
  std::vector<std::uint8_t> raw;
  raw.reserve((row + 1) * icon.height);
  for (std::uint32_t y = 0; y < icon.height; ++y) {
    raw.push_back(0);
    raw.insert(raw.end(), icon.rgba.begin() + static_cast<std::ptrdiff_t>(y * row),
               icon.rgba.begin() + static_cast<std::ptrdiff_t>((y + 1) * row));
  }
  // A zlib header for deflate data; its two bytes, read as one big-endian number, divide by 31 as
  // the format requires.
  std::vector<std::uint8_t> zlib{0x78, 0x01};
  // Each stored block carries a final flag, then its length and the length's complement, both
  // little-endian, with at most 65535 bytes per block. A 256×256 icon has 262400 raw bytes: four
  // full blocks and a final one of 260.
  for (std::size_t at = 0; at < raw.size() || at == 0;) {
    const std::size_t len = std::min<std::size_t>(raw.size() - at, 65535);
    const bool last = at + len >= raw.size();
    zlib.push_back(last ? 1 : 0);
    zlib.push_back(static_cast<std::uint8_t>(len & 0xFF));
    zlib.push_back(static_cast<std::uint8_t>(len >> 8));
    zlib.push_back(static_cast<std::uint8_t>(~len & 0xFF));
    zlib.push_back(static_cast<std::uint8_t>((~len >> 8) & 0xFF));
    zlib.insert(zlib.end(), raw.begin() + static_cast<std::ptrdiff_t>(at),
                raw.begin() + static_cast<std::ptrdiff_t>(at + len));
    at += len;
    if (last) break;
  }
  // Adler-32 over the uncompressed bytes ends the zlib stream, big-endian.
  std::uint32_t a = 1, b = 0;
  for (std::uint8_t byte : raw) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  put32(zlib, (b << 16) | a);

  // The fixed eight-byte PNG signature.
  std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> header;
  put32(header, icon.width);
  put32(header, icon.height);
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits per channel, RGBA, no interlace
  chunk(png, "IHDR", header);
  chunk(png, "IDAT", zlib);
  chunk(png, "IEND", {});
  return "data:image/png;base64," + base64(png);
}

// --- timers ---------------------------------------------------------------------------------

namespace {
// A function-local static is built on first use, so it never depends on the order in which globals
// are initialised.
std::map<UINT_PTR, ThreadTimer*>& live_timers() {
  static std::map<UINT_PTR, ThreadTimer*> timers;
  return timers;
}
}  // namespace

void ThreadTimer::start(std::chrono::milliseconds wait, std::function<void()> fn) {
  cancel();
  fn_ = std::move(fn);
  // Win32 timer ids are system-chosen when there is no window; waits below 1 ms are raised to 1.
  id_ = ::SetTimer(nullptr, 0, static_cast<UINT>(std::max<std::chrono::milliseconds::rep>(wait.count(), 1)), fire);
  // If SetTimer fails, id_ stays 0 and the function is never run.
  if (id_) live_timers()[id_] = this;
}

void ThreadTimer::cancel() {
  if (!id_) return;
  ::KillTimer(nullptr, id_);
  live_timers().erase(id_);
  id_ = 0;
}

void CALLBACK ThreadTimer::fire(HWND, UINT, UINT_PTR id, DWORD) {
  ::KillTimer(nullptr, id);
  auto it = live_timers().find(id);
  // An id missing from the map belongs to a timer already cancelled.
  if (it == live_timers().end()) return;
  ThreadTimer* timer = it->second;
  live_timers().erase(it);
  timer->id_ = 0;
  // The timer is marked idle and the function moved out before the call, so the function may
  // restart the same timer without replacing itself while it runs.
  auto fn = std::move(timer->fn_);
  if (fn) fn();
}

// --- the network watch ----------------------------------------------------------------------

struct NetworkWatch::Registration {
  HANDLE handle = nullptr;
  ~Registration() {
    // Returns once no callback runs any more.
    if (handle) ::CancelMibChangeNotify2(handle);
  }
};

NetworkWatch::NetworkWatch(std::function<void()> changed) : changed_(std::move(changed)) {
  auto registration = std::make_unique<Registration>();
  // A lambda without captures converts to the plain callback pointer; the object arrives as the
  // context.
  const auto callback = [](PVOID context, PMIB_IPINTERFACE_ROW, MIB_NOTIFICATION_TYPE) {
    static_cast<NetworkWatch*>(context)->changed_();
  };
  // FALSE asks for no initial call. On failure the handle is cleared so the discarded Registration
  // cancels nothing.
  if (::NotifyIpInterfaceChange(AF_UNSPEC, callback, this, FALSE, &registration->handle) == NO_ERROR)
    registration_ = std::move(registration);
  else
    registration->handle = nullptr;
}

// Cancelling here, in the body, waits out any running callback before changed_ is destroyed.
NetworkWatch::~NetworkWatch() { registration_.reset(); }

}  // namespace deskview::win32
