#!/usr/bin/env bash
# Checks of the Debian package that packaging/deb/build_deb.sh builds.
# check_deb.sh build <build dir> <link> [cmake -D options]   build it; <link> then points at it
# check_deb.sh contents <deb> <identifier> <app id> <version> <module build path>
# check_deb.sh lintian <deb>
# check_deb.sh install <deb> <identifier>   install, remove and purge in a throw-away dpkg root
# check_deb.sh depends <deb>                what apt would install on a machine with nothing on it
# check_deb.sh changelog <version> [cmake -D options]
#                                           a changelog that names another version than <version>
#                                           is refused, before the build and without a package
set -euo pipefail

source "$(dirname "$0")/checks.sh"
same() {  # same <description> <expected> <actual>: multi-line texts, with a diff when they differ
  if [ "$2" = "$3" ]; then echo "ok: $1"; else echo "FAIL: $1"; diff <(echo "$2") <(echo "$3") || true; fail=1; fi
}
not_in() { ! grep -qF -- "$1" "$2"; }
not_runpath() { ! readelf -d "$1" | grep -qE 'RUNPATH|RPATH'; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
here=$(cd "$(dirname "$0")" && pwd)

case "$1" in
  build)
    build=$2 link=$3
    shift 3
    rm -f "$link"
    deb=$(bash "$here/../../packaging/deb/build_deb.sh" "$build" "$build" "$@" | tail -n 1)
    check "the package is named quillon_<version>_<arch>.deb" \
      test "$(basename "$deb")" = "quillon_$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")_$(dpkg --print-architecture).deb"
    ln -s "$deb" "$link"
    ;;

  contents)
    deb=$2 id=$3 app=$4 version=$5 module_build_path=$6
    multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
    expected=$(printf '%s\n' \
      ./usr/bin/quillon \
      "./usr/lib/$multiarch/deskview/deskview-gtk.so" \
      "./usr/share/applications/$id" \
      ./usr/share/doc/quillon/changelog.gz \
      ./usr/share/doc/quillon/copyright \
      "./usr/share/icons/hicolor/16x16/apps/$app.png" \
      "./usr/share/icons/hicolor/24x24/apps/$app.png" \
      "./usr/share/icons/hicolor/256x256/apps/$app.png" \
      "./usr/share/icons/hicolor/32x32/apps/$app.png" \
      "./usr/share/icons/hicolor/48x48/apps/$app.png" \
      "./usr/share/icons/hicolor/64x64/apps/$app.png" \
      ./usr/share/locale/zh_CN/LC_MESSAGES/deskview.mo \
      ./usr/share/locale/zh_TW/LC_MESSAGES/deskview.mo \
      ./usr/share/man/man1/quillon.1.gz \
      "./usr/share/metainfo/$id.metainfo.xml")
    listing=$(dpkg-deb --fsys-tarfile "$deb" | tar -tvf -)
    same "the package's files, in their Debian places" "$expected" \
      "$(awk '$1 !~ /^d/ {print $6}' <<<"$listing" | LC_ALL=C sort)"
    check "every entry belongs to root" test -z "$(awk '$2 != "root/root"' <<<"$listing")"
    check "the binary is executable, the rest is not" test \
      "$(awk '$1 !~ /^d/ && $1 ~ /x/ {print $6}' <<<"$listing")" = ./usr/bin/quillon
    check "no maintainer scripts: nothing runs at install or removal" \
      test "$(dpkg-deb --ctrl-tarfile "$deb" | tar -tf - | grep -v '/$' | LC_ALL=C sort | tr '\n' ' ')" = "./control ./md5sums "

    field() { dpkg-deb -f "$deb" "$1"; }
    check "Package is quillon" test "$(field Package)" = quillon
    check "Version is the project's ($version)" test "$(field Version)" = "$version"
    check "Architecture is the build's" test "$(field Architecture)" = "$(dpkg --print-architecture)"
    check "Maintainer is set" test -n "$(field Maintainer)"
    check "Installed-Size is set" test -n "$(field Installed-Size)"
    depends=$(field Depends | tr -d ' ' | tr ',' '\n')
    # Libraries the source names nowhere by package: only dpkg-shlibdeps can have put them there,
    # with the minimum versions the binaries need.
    for lib in 'libwebkit2gtk-4.1-0(>=' 'libgtk-3-0(>=' 'libglib2.0-0(>=' 'libc6(>=' 'libstdc++6(>='; do
      check "Depends has $lib…) from the shared libraries" grep -qF -- "$lib" <<<"$depends"
    done
    for helper in bubblewrap xdg-dbus-proxy glib-networking; do
      check "Depends names the engine's helper $helper" grep -qx -- "$helper" <<<"$depends"
    done
    check "Recommends a CJK font" test "$(field Recommends)" = fonts-noto-cjk

    dpkg-deb -x "$deb" "$tmp/x"
    check "the changelog's latest entry is $version" \
      test "$(gzip -dc "$tmp/x/usr/share/doc/quillon/changelog.gz" | dpkg-parsechangelog -l - -S Version)" = "$version"
    # The executable loads its backend module from its installed place only, never from a path
    # in the tree it was built in.
    check "the binary names no build-tree module" not_in "$module_build_path" "$tmp/x/usr/bin/quillon"
    check "the binary has no RUNPATH" not_runpath "$tmp/x/usr/bin/quillon"
    ;;

  lintian)
    need lintian lintian
    # Any error or warning fails; informational tags are shown.
    check "lintian passes" lintian --fail-on error,warning --display-info "$2"
    ;;

  install)
    deb=$2 id=$3
    root="$tmp/root"
    mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
    : >"$root/var/lib/dpkg/status"
    # The dependencies are not there (see the depends check); only the package's own files are
    # installed and removed here.
    dpkg_root() { dpkg --root="$root" --force-depends "$@" >"$tmp/dpkg.log" 2>&1 || { cat "$tmp/dpkg.log"; return 1; }; }
    user_data="$root/home/user/.local/share/$id"
    mkdir -p "$user_data"
    echo cookie >"$user_data/cookies.sqlite"
    snapshot() { (cd "$root" && find . -not -path './var/lib/dpkg/*' | LC_ALL=C sort); }
    before=$(snapshot)

    check "dpkg installs it" dpkg_root -i "$deb"
    check "dpkg lists it as installed" \
      test "$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f '${Status}' quillon)" = "install ok installed"
    check "the binary is in /usr/bin" test -x "$root/usr/bin/quillon"
    check "dpkg's file list matches the files on disk" dpkg_root --verify quillon
    check "dpkg removes it" dpkg_root -r quillon
    same "removal leaves no file or folder of the package behind" "$before" "$(snapshot)"
    check "dpkg purges it" dpkg_root -P quillon
    check "dpkg has forgotten it" test -z "$(dpkg-query --admindir="$root/var/lib/dpkg" -W quillon 2>/dev/null || true)"
    same "the user's data folder is untouched" cookie "$(cat "$user_data/cookies.sqlite")"
    ;;

  depends)
    need apt-get apt
    # apt as on a machine with no package installed: an empty dpkg status, the archive lists this
    # machine's apt knows. It shows what `apt install ./<package>` would bring in from the archive.
    : >"$tmp/status"
    if [ -z "$(find /var/lib/apt/lists -name '*_Packages*' -print -quit 2>/dev/null)" ]; then
      echo "FAIL: apt has no package lists; run apt-get update first" >&2
      exit 1
    fi
    plan=$(apt-get -s -o Dir::State::status="$tmp/status" -o APT::Install-Recommends=true install "$2" 2>&1) \
      || { echo "$plan"; echo "FAIL: apt cannot resolve the package's dependencies"; exit 1; }
    installs=$(awk '$1 == "Inst" {print $2}' <<<"$plan")
    for pkg in quillon libwebkit2gtk-4.1-0 libgtk-3-0 bubblewrap xdg-dbus-proxy glib-networking fonts-noto-cjk; do
      check "apt would install $pkg" grep -qx -- "$pkg" <<<"$installs"
    done
    echo "apt would install $(wc -l <<<"$installs") packages on a bare machine"
    ;;

  changelog)
    version=$2
    shift 2
    # A copy of the sources whose changelog starts with another version.
    mkdir "$tmp/src"
    tar -C "$here/../.." --exclude='./build*' --exclude=./.git --exclude=node_modules -cf - . | tar -C "$tmp/src" -xf -
    other="$version.1"
    sed -i "1s/^quillon ([^)]*)/quillon ($other)/" "$tmp/src/packaging/deb/changelog"
    check "the copy's changelog names $other" test "$(dpkg-parsechangelog -l "$tmp/src/packaging/deb/changelog" -S Version)" = "$other"
    status=0
    bash "$tmp/src/packaging/deb/build_deb.sh" "$tmp/build" "$tmp/out" "$@" >"$tmp/log" 2>&1 || status=$?
    check "the build is refused" test "$status" -ne 0
    check "it says which versions differ" \
      grep -qF "error: the project's version is $version but packaging/deb/changelog starts with $other" "$tmp/log"
    check "no package is made" test -z "$(find "$tmp/out" -name '*.deb' 2>/dev/null)"
    check "it stops before building the program" test ! -e "$tmp/build/quillon"
    [ $fail -eq 0 ] || tail -n 20 "$tmp/log"
    ;;

  *) echo "usage: see the head of $0" >&2; exit 2 ;;
esac
exit $fail
