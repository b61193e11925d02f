# Debian packages the build and the tests need; sourced by scripts/run and scripts/test.
# The Windows build (and so the Wine tests) also needs the .NET SDK's `dotnet` on PATH, with a
# NuGet source that serves Microsoft.Web.WebView2: it fetches the engine's SDK package
# (cmake/WebView2.cmake). It is not a Debian package; the machines bring it. Its installer (.msi)
# is built with wixl and read back with msitools.
# shellcheck shell=bash

BUILD_PACKAGES=(
  build-essential cmake ninja-build pkg-config nlohmann-json3-dev
  libwebkit2gtk-4.1-dev libgtk-3-dev libbrotli-dev
  gettext
)

RUN_PACKAGES=(
  xvfb bubblewrap xdg-dbus-proxy glib-networking
)

# For the Debian package (scripts/deb).
PACKAGE_PACKAGES=(
  dpkg-dev
)

# What the unit tests alone need beside the build packages (bash scripts/packages.sh unit).
UNIT_TEST_PACKAGES=(
  googletest libgtest-dev
)

TEST_PACKAGES=(
  "${UNIT_TEST_PACKAGES[@]}"
  python3
  xvfb xdotool x11-utils xclip wmctrl openbox dbus dbus-x11 libglib2.0-bin
  bubblewrap xdg-dbus-proxy glib-networking gsettings-desktop-schemas openssl
  chromium
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  clang libclang-rt-14-dev
  g++-mingw-w64-x86-64 wine64 wine fonts-wine
  wixl msitools
  desktop-file-utils appstream
  dpkg-dev lintian python3-gi gir1.2-gtk-3.0
  poppler-utils
  locales python3-pyatspi python3-xlib at-spi2-core fonts-noto-cjk
  ibus ibus-libpinyin ibus-gtk3 fcitx5 fcitx5-chinese-addons fcitx5-frontend-gtk3
)

# Installs the packages that are not installed yet with apt-get, as root (or through sudo when
# there is one), and says what it installs; apt shows its own figures (how much it fetches and
# how much room the packages take) and its progress. Nothing to install: no apt-get, no sudo.
install_packages() {
  local missing=() package
  for package in "$@"; do
    dpkg-query -W -f='${db:Status-Status}\n' "$package" 2>/dev/null | grep -qx installed ||
      missing+=("$package")
  done
  [ "${#missing[@]}" -eq 0 ] && return 0
  mapfile -t missing < <(printf '%s\n' "${missing[@]}" | sort -u)
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "error: run as root or install sudo" >&2; exit 1; }
    sudo=(sudo)
  fi
  echo "Installing ${#missing[@]} Debian packages, with the packages they depend on: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update
  "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
}

# Node.js and npm for the page tests: the machine's own when it has them, Debian's otherwise.
ensure_node() {
  if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
    install_packages nodejs npm
  fi
}

# Run on its own, installs a set: `bash scripts/packages.sh unit` installs what the unit tests
# alone need (the build packages and GoogleTest).
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  case ${1:-} in
    unit) install_packages "${BUILD_PACKAGES[@]}" "${UNIT_TEST_PACKAGES[@]}" ;;
    *) echo "usage: bash scripts/packages.sh unit" >&2; exit 2 ;;
  esac
fi
