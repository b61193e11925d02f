#!/usr/bin/env bash
# Generates the locales the language tests run in (Debian's locales package), when missing.
# Usage: ensure_locales.sh <locale>... (e.g. zh_CN.UTF-8). Needs root, or sudo, to generate.
set -euo pipefail
missing=()
for name in "$@"; do
  norm=$(echo "$name" | sed 's/\.UTF-8$/.utf8/')
  locale -a | grep -qxF "$norm" || missing+=("$name")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
command -v locale-gen >/dev/null || { echo "error: locale-gen is missing (Debian package locales)" >&2; exit 1; }
for name in "${missing[@]}"; do
  line="$name UTF-8"
  if grep -qE "^# *$line\$" /etc/locale.gen; then
    "${sudo[@]}" sed -i -E "s/^# *($line)\$/\\1/" /etc/locale.gen
  elif ! grep -qxF "$line" /etc/locale.gen; then
    echo "$line" | "${sudo[@]}" tee -a /etc/locale.gen >/dev/null
  fi
done
"${sudo[@]}" locale-gen >/dev/null
for name in "${missing[@]}"; do
  norm=$(echo "$name" | sed 's/\.UTF-8$/.utf8/')
  locale -a | grep -qxF "$norm" || { echo "error: could not generate the locale $name" >&2; exit 1; }
done
