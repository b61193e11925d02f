// Reads what Windows knows of an installed package, through the system's own interfaces:
//   msi_probe products <upgrade code>
//       every installed product of that upgrade code, one block each: "product {code}", then
//       "<property> <value>" for the name, version, publisher, product icon and install scope
//   msi_probe shortcut <Windows path of a .lnk>
//       "target", "workdir", "icon" and "arguments" lines of the shell link
//   msi_probe dialog <seconds>
//       waits for a message box of another process, prints "title" and "text" lines, and
//       presses its OK button; exit status 1 when none appears
// Values are printed as UTF-8, one per line.
#include <windows.h>
#include <msi.h>
#include <shlobj.h>

#include <cstdio>
#include <string>

#include "deskview/platform/win32.hpp"

namespace {

using deskview::platform::ComApartment;
using deskview::platform::ComPtr;
using deskview::platform::narrow;

void print(const char* key, const std::wstring& value) { std::printf("%s %s\n", key, narrow(value).c_str()); }

std::wstring product_info(const wchar_t* code, const wchar_t* property) {
  DWORD size = 0;
  wchar_t probe[1] = {};
  UINT rc = ::MsiGetProductInfoW(code, property, probe, &size);
  if (rc == ERROR_SUCCESS) return L"";
  if (rc != ERROR_MORE_DATA) return L"<error " + std::to_wstring(rc) + L">";
  std::wstring value(size + 1, L'\0');
  size = static_cast<DWORD>(value.size());
  rc = ::MsiGetProductInfoW(code, property, value.data(), &size);
  if (rc != ERROR_SUCCESS) return L"<error " + std::to_wstring(rc) + L">";
  value.resize(size);
  return value;
}

int products(const wchar_t* upgrade_code) {
  wchar_t code[39] = {};
  for (DWORD i = 0;; ++i) {
    const UINT rc = ::MsiEnumRelatedProductsW(upgrade_code, 0, i, code);
    if (rc == ERROR_NO_MORE_ITEMS) return 0;
    if (rc != ERROR_SUCCESS) {
      std::printf("error MsiEnumRelatedProducts %u\n", rc);
      return 1;
    }
    print("product", code);
    print("name", product_info(code, INSTALLPROPERTY_INSTALLEDPRODUCTNAME));
    print("version", product_info(code, INSTALLPROPERTY_VERSIONSTRING));
    print("publisher", product_info(code, INSTALLPROPERTY_PUBLISHER));
    print("icon", product_info(code, INSTALLPROPERTY_PRODUCTICON));
    print("location", product_info(code, INSTALLPROPERTY_INSTALLLOCATION));
    // 0: installed for the current user only; 1: for every user of the machine.
    print("assignment", product_info(code, INSTALLPROPERTY_ASSIGNMENTTYPE));
  }
}

int shortcut(const wchar_t* path) {
  ComApartment com;
  ComPtr<IShellLinkW> link;
  HRESULT hr = ::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.put_void());
  ComPtr<IPersistFile> file;
  if (SUCCEEDED(hr)) hr = link.query_interface(file, IID_IPersistFile);
  if (SUCCEEDED(hr)) hr = file->Load(path, STGM_READ);
  if (FAILED(hr)) {
    std::printf("error loading the shortcut 0x%08lx\n", static_cast<unsigned long>(hr));
    return 1;
  }
  wchar_t text[MAX_PATH * 2] = {};
  int index = 0;
  if (SUCCEEDED(link->GetPath(text, MAX_PATH * 2, nullptr, SLGP_RAWPATH))) print("target", text);
  text[0] = L'\0';
  if (SUCCEEDED(link->GetWorkingDirectory(text, MAX_PATH * 2))) print("workdir", text);
  text[0] = L'\0';
  if (SUCCEEDED(link->GetIconLocation(text, MAX_PATH * 2, &index))) print("icon", text);
  text[0] = L'\0';
  if (SUCCEEDED(link->GetArguments(text, MAX_PATH * 2))) print("arguments", text);
  return 0;
}

std::wstring window_text(HWND h) {
  wchar_t text[2048] = {};
  ::GetWindowTextW(h, text, 2048);
  return text;
}

struct Found {
  HWND dialog = nullptr;
};

BOOL CALLBACK find_dialog(HWND h, LPARAM param) {
  wchar_t cls[64] = {};
  ::GetClassNameW(h, cls, 64);
  DWORD pid = 0;
  ::GetWindowThreadProcessId(h, &pid);
  if (pid != ::GetCurrentProcessId() && std::wstring(cls) == L"#32770" && ::IsWindowVisible(h)) {
    reinterpret_cast<Found*>(param)->dialog = h;
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK print_static(HWND h, LPARAM) {
  wchar_t cls[64] = {};
  ::GetClassNameW(h, cls, 64);
  if (std::wstring(cls) == L"Static" && !window_text(h).empty()) print("text", window_text(h));
  return TRUE;
}

int dialog(int seconds) {
  Found found;
  for (int i = 0; i < seconds * 10 && !found.dialog; ++i) {
    ::EnumWindows(find_dialog, reinterpret_cast<LPARAM>(&found));
    if (!found.dialog) ::Sleep(100);
  }
  if (!found.dialog) {
    std::printf("error no message box appeared\n");
    return 1;
  }
  print("title", window_text(found.dialog));
  ::EnumChildWindows(found.dialog, print_static, 0);
  std::fflush(stdout);
  ::PostMessageW(found.dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                 reinterpret_cast<LPARAM>(::GetDlgItem(found.dialog, IDOK)));
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring mode = argc > 1 ? argv[1] : L"";
  if (argc == 3 && mode == L"products") return products(argv[2]);
  if (argc == 3 && mode == L"shortcut") return shortcut(argv[2]);
  if (argc == 3 && mode == L"dialog") return dialog(_wtoi(argv[2]));
  std::fprintf(stderr, "usage: msi_probe products <upgrade code> | shortcut <path.lnk> | dialog <seconds>\n");
  return 2;
}
