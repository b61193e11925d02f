// Sends one WM_COPYDATA message to a running instance's hidden window and prints its answer:
//   si_send <identifier> <dwData> <payload as hex>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

// Finds the window by class id+"-sic" and title id+"-siw", decodes the hex payload, sends it with
// dwData from the second argument and waits up to 10 seconds. Exits with 2 on bad usage, 1 when no
// window is found or the send fails, and 0 after printing the answer.
int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: si_send <identifier> <dwData> <hex payload>\n");
    return 2;
  }
  const std::string id = argv[1];
  const std::string cls = id + "-sic", title = id + "-siw";
  HWND target = ::FindWindowA(cls.c_str(), title.c_str());
  if (!target) {
    std::fprintf(stderr, "si_send: no window %s / %s\n", cls.c_str(), title.c_str());
    return 1;
  }
  std::string payload;
  const std::string hex = argv[3];
  // Works in pairs of digits, so an odd last digit is ignored.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    payload.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  COPYDATASTRUCT message{static_cast<ULONG_PTR>(std::strtoull(argv[2], nullptr, 10)),
                         static_cast<DWORD>(payload.size()), payload.data()};
  DWORD_PTR answer = 0;
  if (!::SendMessageTimeoutW(target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&message), SMTO_NORMAL, 10000, &answer)) {
    std::fprintf(stderr, "si_send: not delivered (error %lu)\n", ::GetLastError());
    return 1;
  }
  std::printf("answer %llu\n", static_cast<unsigned long long>(answer));
  return 0;
}
