// Finds the missing-engine notice of a running Quillon and checks it as the user would meet it:
// a task dialog titled "Error" without owner, with the error icon, the full message with its
// link, one OK button and no main instruction. Then, given a file to watch, clicks the link
// until the shell has handed its address to the system handler (which writes that file), checks
// that the dialog stayed open, and closes it with the close command.
//   dialog_probe [<Windows path of the handler's record>]
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::wstring kExpectedText =
    L"Could not find the WebView2 Runtime.\n"
    L"\n"
    L"Make sure it is installed or download it from "
    L"<A HREF=\"https://developer.microsoft.com/microsoft-edge/webview2/\">"
    L"https://developer.microsoft.com/microsoft-edge/webview2/</A>\n"
    L"\n"
    L"You may have it installed on another user account, but it is not available for this one.\n";

int failures = 0;
void check(bool ok, const char* what) {
  std::printf("%s: %s\n", ok ? "ok" : "FAIL", what);
  if (!ok) ++failures;
}

std::wstring text_of(HWND h) {
  const auto n = static_cast<int>(::SendMessageW(h, WM_GETTEXTLENGTH, 0, 0));
  std::wstring t(static_cast<std::size_t>(n) + 1, L'\0');
  ::SendMessageW(h, WM_GETTEXT, static_cast<WPARAM>(n) + 1, reinterpret_cast<LPARAM>(t.data()));
  t.resize(static_cast<std::size_t>(n));
  return t;
}

std::wstring class_of(HWND h) {
  wchar_t name[128] = {};
  ::GetClassNameW(h, name, 128);
  return name;
}

std::string read_file(const std::wstring& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The icon is compared by what the dialog shows on screen: a handle of another process cannot
// be drawn here. The standard error icon is drawn over the control's background and compared
// with the control's pixels.
bool shows_icon(HWND control, HICON expected) {
  RECT r{};
  ::GetWindowRect(control, &r);
  const int w = r.right - r.left, h = r.bottom - r.top;
  if (w < 32 || h < 32) return false;
  HDC screen = ::GetDC(nullptr);
  HDC shown = ::CreateCompatibleDC(screen), drawn = ::CreateCompatibleDC(screen);
  HBITMAP shown_bitmap = ::CreateCompatibleBitmap(screen, 32, 32),
          drawn_bitmap = ::CreateCompatibleBitmap(screen, 32, 32);
  HGDIOBJ old_shown = ::SelectObject(shown, shown_bitmap), old_drawn = ::SelectObject(drawn, drawn_bitmap);
  ::BitBlt(shown, 0, 0, 32, 32, screen, r.left, r.top, SRCCOPY);
  HBRUSH background = ::CreateSolidBrush(::GetPixel(shown, 0, 0));
  RECT all{0, 0, 32, 32};
  ::FillRect(drawn, &all, background);
  ::DrawIconEx(drawn, 0, 0, expected, 32, 32, 0, nullptr, DI_NORMAL);
  std::size_t differ = 0, painted = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      differ += ::GetPixel(shown, x, y) != ::GetPixel(drawn, x, y);
      painted += ::GetPixel(shown, x, y) != ::GetPixel(shown, 0, 0);
    }
  std::printf("icon: %zu pixels painted, %zu differ from the error icon\n", painted, differ);
  ::DeleteObject(background);
  ::SelectObject(shown, old_shown);
  ::SelectObject(drawn, old_drawn);
  ::DeleteObject(shown_bitmap);
  ::DeleteObject(drawn_bitmap);
  ::DeleteDC(shown);
  ::DeleteDC(drawn);
  ::ReleaseDC(nullptr, screen);
  return painted > 0 && differ == 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  HWND dialog = nullptr;
  for (int i = 0; i < 1200 && !dialog; ++i) {  // up to a minute
    dialog = ::FindWindowW(L"#32770", L"Error");
    if (!dialog) ::Sleep(50);
  }
  if (!dialog) {
    std::printf("FAIL: no dialog titled \"Error\" appeared\n");
    return 1;
  }
  ::Sleep(500);  // the task dialog adds its controls after its window exists
  DWORD pid = 0;
  ::GetWindowThreadProcessId(dialog, &pid);
  check(pid != ::GetCurrentProcessId(), "the dialog belongs to the program under test");
  check(::GetWindow(dialog, GW_OWNER) == nullptr && ::GetParent(dialog) == nullptr, "no owner window");

  std::vector<HWND> children;
  ::EnumChildWindows(
      dialog,
      [](HWND h, LPARAM p) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(p)->push_back(h);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&children));
  HWND link = nullptr;
  int buttons = 0, ok_buttons = 0, icons = 0, other_texts = 0;
  for (HWND h : children) {
    const std::wstring cls = class_of(h);
    const LONG style = ::GetWindowLongW(h, GWL_STYLE);
    if (cls == L"SysLink") {
      link = h;
    } else if (cls == L"Button") {
      ++buttons;
      if (::GetDlgCtrlID(h) == IDOK && text_of(h) == L"OK") ++ok_buttons;
    } else if (cls == L"Static" && (style & SS_TYPEMASK) == SS_ICON) {
      ++icons;
      check(shows_icon(h, ::LoadIconW(nullptr, IDI_ERROR)), "the icon is the standard error icon");
    } else if (!text_of(h).empty()) {
      ++other_texts;
      std::printf("other text: %ls\n", text_of(h).c_str());
    }
  }
  check(link != nullptr, "the message is a link control (hyperlinks enabled)");
  if (link) check(text_of(link) == kExpectedText, "the message is exactly the expected text");
  if (link && text_of(link) != kExpectedText) std::printf("got: [%ls]\n", text_of(link).c_str());
  check(buttons == 1 && ok_buttons == 1, "one button, OK");
  check(icons == 1, "one icon");
  check(other_texts == 0, "no main instruction or other text");

  if (argc > 1 && link) {
    const std::wstring record = argv[1];
    RECT r{};
    ::GetClientRect(link, &r);
    bool opened = false;
    // The link's place depends on the dialog's layout: click along every line until it is hit.
    // Each click is sent, not posted, so that it has been handled (and a hit has gone through
    // the shell) before the next one: the link is opened once.
    bool clicked = false;
    for (int y = 1; y < r.bottom && !clicked; y += 3) {
      for (int x = 1; x < r.right && !clicked; x += 6) {
        DWORD_PTR ignored = 0;
        ::SendMessageTimeoutW(link, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y), SMTO_NORMAL, 60000, &ignored);
        ::SendMessageTimeoutW(link, WM_LBUTTONUP, 0, MAKELPARAM(x, y), SMTO_NORMAL, 60000, &ignored);
        clicked = !read_file(record).empty();
      }
    }
    for (int wait = 0; wait < 600 && !opened; ++wait) {
      opened = !read_file(record).empty();
      if (!opened) ::Sleep(50);
    }
    check(opened, "a click on the link handed an address to the system handler");
    ::Sleep(300);
    check(::IsWindow(dialog) && ::IsWindowVisible(dialog), "the dialog stays open after the click");
  }

  // Closable: the close command (the close box, Escape) ends it.
  ::PostMessageW(dialog, WM_CLOSE, 0, 0);
  bool closed = false;
  for (int i = 0; i < 1200 && !closed; ++i) {
    ::Sleep(50);
    closed = !::IsWindow(dialog);
  }
  check(closed, "the close command ends the dialog");
  return failures ? 1 : 0;
}
