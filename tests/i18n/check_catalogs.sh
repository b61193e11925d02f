#!/usr/bin/env bash
# Checks the message catalogs against the sources: every text the sources mark has a translation
# (not fuzzy, not empty) in each catalog of po/LINGUAS, po/deskview.pot holds every marked text,
# each catalog passes msgfmt --check, and the texts that stay the same in every language are never
# marked. Usage: check_catalogs.sh <repository> <source folder>... (the folders whose texts the
# template holds, relative to the repository)
set -euo pipefail
src=${1:?usage: check_catalogs.sh <repository> <source folder>...}
shift
folders=$(IFS=';'; echo "$*")
for tool in xgettext msgcmp msgfmt cmake; do
  command -v "$tool" >/dev/null || { echo "error: $tool is missing (Debian package gettext)" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake -DXGETTEXT="$(command -v xgettext)" -DSOURCE_DIR="$src" -DFOLDERS="$folders" -DOUTPUT="$work/fresh.pot" \
  -P "$src/framework/cmake/ExtractMessages.cmake" 2>"$work/xgettext.log" || { cat "$work/xgettext.log" >&2; exit 1; }
failed=0
if ! grep -q '^msgid "[^"]' "$work/fresh.pot"; then
  echo "FAIL: the sources mark no text at all" >&2
  failed=1
fi
# The template knows every marked text (regenerate it with: cmake --build <build> --target deskview-pot).
if ! msgcmp --use-untranslated "$src/po/deskview.pot" "$work/fresh.pot" 2>"$work/pot.log"; then
  echo "FAIL: po/deskview.pot is behind the sources:" >&2
  cat "$work/pot.log" >&2
  failed=1
fi
# Regenerating the template on an unchanged tree leaves it byte for byte as it is (no line
# numbers, no new date), so that the deskview-pot target dirties nothing.
cp "$src/po/deskview.pot" "$work/kept.pot"
cmake -DXGETTEXT="$(command -v xgettext)" -DSOURCE_DIR="$src" -DFOLDERS="$folders" -DOUTPUT="$work/kept.pot" \
  -P "$src/framework/cmake/ExtractMessages.cmake" 2>>"$work/xgettext.log" || { cat "$work/xgettext.log" >&2; exit 1; }
if ! cmp -s "$src/po/deskview.pot" "$work/kept.pot"; then
  echo "FAIL: regenerating po/deskview.pot changes it:" >&2
  diff -u "$src/po/deskview.pot" "$work/kept.pot" | head -40 >&2 || true
  failed=1
fi
while read -r lang; do
  case $lang in ''|'#'*) continue ;; esac
  po="$src/po/$lang.po"
  # msgcmp counts an untranslated or fuzzy entry as missing.
  if ! msgcmp "$po" "$work/fresh.pot" 2>"$work/$lang.log"; then
    echo "FAIL: po/$lang.po lacks translations:" >&2
    cat "$work/$lang.log" >&2
    failed=1
  fi
  if ! msgfmt --check --output-file=/dev/null "$po" 2>"$work/$lang.fmt"; then
    echo "FAIL: po/$lang.po does not pass msgfmt --check:" >&2
    cat "$work/$lang.fmt" >&2
    failed=1
  fi
done <"$src/po/LINGUAS"
# The program's own fixed texts stay as they are in every language.
for fixed in "Quillon桌面客户端启动失败" "SITE_URL 非法" "Could not find the WebView2 Runtime"; do
  if grep -qF "$fixed" "$work/fresh.pot"; then
    echo "FAIL: \"$fixed\" is marked for translation; it stays the same in every language" >&2
    failed=1
  fi
done
[ "$failed" -eq 0 ] && echo "catalogs complete: $(tr '\n' ' ' <"$src/po/LINGUAS")"
exit "$failed"
