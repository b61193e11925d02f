// Writes the carrier script the program composes for the stylesheet read from standard input,
// so that the page tests run the program's own carrier, not a copy of it.
#include <iostream>
#include <iterator>
#include <string>

#include "carrier.hpp"

int main() {
  std::ios::sync_with_stdio(false);
  const std::string stylesheet{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  std::cout << quillon::compose_carrier_script(stylesheet);
  return std::cout.flush() ? 0 : 1;
}
