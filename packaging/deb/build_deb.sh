#!/usr/bin/env bash
# Builds the Debian package quillon_<version>_<arch>.deb: a Release build of the quillon target
# installed under /usr, the package's documents, and control fields from dpkg's own tools
# (Depends from dpkg-shlibdeps).
# Usage: build_deb.sh <build dir> <output dir> [cmake -D options, e.g. -DQUILLON_SITE_URL=https://...]
# Prints the package's path as its last line.
set -euo pipefail

[ $# -ge 2 ] || { echo "usage: $0 <build dir> <output dir> [cmake -D options]" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
build=$1 out=$2
shift 2

for tool in cmake strip dpkg-architecture dpkg-buildflags dpkg-parsechangelog dpkg-shlibdeps dpkg-gencontrol dpkg-deb; do
  command -v "$tool" >/dev/null || { echo "error: $tool is missing (Debian packages cmake, dpkg-dev)" >&2; exit 1; }
done
umask 022
mkdir -p "$build" "$out"
build=$(cd "$build" && pwd) out=$(cd "$out" && pwd)

# The compiler and linker flags Debian builds its own packages with, hardening included.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
cppflags=$(dpkg-buildflags --get CPPFLAGS)
ldflags=$(dpkg-buildflags --get LDFLAGS)

# The package's settings come last so that no option given here can undo them: the installed
# layout is compiled into the executable, which finds its backend module in
# /usr/lib/<multiarch>/deskview and nowhere else.
cmake -S "$source_dir" -B "$build" "$@" \
  -DCMAKE_BUILD_TYPE=Release \
  -DBUILD_TESTING=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_INSTALL_LIBDIR="lib/$multiarch" \
  -DDESKVIEW_GTK_MODULE_BUILD_TREE_FALLBACK=OFF \
  -DCMAKE_C_FLAGS="$(dpkg-buildflags --get CFLAGS) $cppflags" \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $cppflags" \
  -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
  -DCMAKE_MODULE_LINKER_FLAGS="$ldflags" \
  -DCMAKE_SHARED_LINKER_FLAGS="$ldflags"

# The changelog must name the version being built; found out before the long build.
setting() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
version=$(setting CMAKE_PROJECT_VERSION)
changelog_version=$(dpkg-parsechangelog -l "$here/changelog" -S Version)
if [ "$version" != "$changelog_version" ]; then
  echo "error: the project's version is $version but packaging/deb/changelog starts with $changelog_version;" \
       "add an entry for $version there" >&2
  exit 1
fi
cmake --build "$build" -j"$(nproc)" --target quillon

# File dates in the package are the release's date, so the same sources give the same package.
SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l "$here/changelog" -S Timestamp)
export SOURCE_DATE_EPOCH

work="$build/deb"
stage="$work/quillon"
rm -rf "$work"
mkdir -p "$work/debian" "$stage/DEBIAN"
DESTDIR="$stage" cmake --install "$build" >/dev/null
# Stripped as Debian's own packages are: no symbol table, compiler notes or comments.
strip --remove-section=.comment --remove-section=.note "$stage/usr/bin/quillon"
strip --remove-section=.comment --remove-section=.note --strip-unneeded \
  "$stage/usr/lib/$multiarch/deskview/deskview-gtk.so"

doc="$stage/usr/share/doc/quillon"
man="$stage/usr/share/man/man1"
install -d "$doc" "$man"
install -m 644 "$here/copyright" "$doc/copyright"
gzip -9n <"$here/changelog" >"$doc/changelog.gz"
sed -e "s|@QUILLON_VERSION@|$version|g" -e "s|@QUILLON_SITE_URL@|$(setting QUILLON_SITE_URL)|g" \
    -e "s|@QUILLON_IDENTIFIER@|$(setting QUILLON_IDENTIFIER)|g" "$here/quillon.1" | gzip -9n >"$man/quillon.1.gz"
chmod 644 "$doc/changelog.gz" "$man/quillon.1.gz"

# dpkg's tools read debian/control and debian/changelog from the folder they run in.
cp "$here/control" "$work/debian/control"
cp "$here/changelog" "$work/debian/changelog"
(
  cd "$work"
  dpkg-shlibdeps -Tdebian/substvars "quillon/usr/bin/quillon" "quillon/usr/lib/$multiarch/deskview/deskview-gtk.so"
  dpkg-gencontrol -pquillon -Pquillon -Tdebian/substvars -fdebian/files -Vquillon:Site="$(setting QUILLON_SITE_URL)"
)
(cd "$stage" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | LC_ALL=C sort -z | xargs -0 md5sum) \
  >"$stage/DEBIAN/md5sums"
chmod 644 "$stage/DEBIAN/control" "$stage/DEBIAN/md5sums"

package="$out/quillon_${version}_${arch}.deb"
dpkg-deb --root-owner-group -Zxz --build "$stage" "$package" >/dev/null
echo "$package"
