#!/usr/bin/env bash
# check_install.sh install <build dir> <root> <identifier> <app id>
# check_install.sh desktop <.desktop file>
# check_install.sh metainfo <metainfo file>
set -euo pipefail

source "$(dirname "$0")/checks.sh"

case "$1" in
  install)
    build=$2 root=$3 id=$4 app=$5
    rm -rf "$root"
    cmake --install "$build" --prefix "$root" >/dev/null
    check "the binary" test -x "$root/bin/quillon"
    # The toolkit backend, which the binary loads once it knows it is the first instance.
    check "the GTK backend module" test -n "$(find "$root" -path "*/deskview/deskview-gtk.so")"
    desktop="$root/share/applications/$id"
    check "the desktop entry" test -f "$desktop"
    check "its Name is Quillon" grep -qx 'Name=Quillon' "$desktop"
    check "its Icon is the installed icon" grep -qx "Icon=$app" "$desktop"
    check "its Exec is the binary" grep -qx 'Exec=quillon' "$desktop"
    check "its StartupWMClass is the window's class" grep -qx 'StartupWMClass=Quillon' "$desktop"
    for lang in zh_CN zh_TW; do
      for key in Name Comment Keywords; do
        check "its $key in $lang" grep -q "^$key\[$lang\]=." "$desktop"
      done
      for element in name summary p; do
        check "the metainfo's $element in $lang" grep -q "<$element xml:lang=\"$lang\">" "$root/share/metainfo/$id.metainfo.xml"
      done
      # The framework's message catalog, which gettext reads (its magic number).
      check "the $lang message catalog" test "$(od -An -tx1 -N4 "$root/share/locale/$lang/LC_MESSAGES/deskview.mo" 2>/dev/null | tr -d ' \n')" = de120495
    done
    for size in 16 24 32 48 64 256; do
      icon="$root/share/icons/hicolor/${size}x${size}/apps/$app.png"
      # An 8-bit RGBA PNG of the right size: the IHDR fields, read from the file.
      check "hicolor icon ${size}x${size}" test "$(od -An -tx1 -j16 -N10 "$icon" 2>/dev/null | tr -d ' \n')" \
        = "$(printf '%08x%08x0806' "$size" "$size")"
    done
    check "the metainfo" test -f "$root/share/metainfo/$id.metainfo.xml"
    check "nothing else is installed" test "$(find "$root" -type f | wc -l)" -eq 12
    ;;
  desktop)
    need desktop-file-validate desktop-file-utils
    check "desktop-file-validate accepts $2" desktop-file-validate "$2"
    ;;
  metainfo)
    need appstreamcli appstream
    check "appstreamcli validate accepts $2" appstreamcli validate --no-net "$2"
    ;;
  *) echo "usage: see the head of $0" >&2; exit 2 ;;
esac
exit $fail
