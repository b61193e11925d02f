# Helpers of the packaging checks; sourced. Each check prints ok or FAIL and a failed one sets
# fail=1, so that one run reports every fault.
# shellcheck shell=bash

need() {  # need <tool> <Debian package>
  command -v "$1" >/dev/null || { echo "FAIL: $1 is missing (Debian package $2)" >&2; exit 1; }
}
fail=0
check() {  # check <description> <command...>
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; fail=1; fi
}
