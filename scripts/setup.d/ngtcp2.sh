#!/usr/bin/env bash
# Builds ngtcp2 with its GnuTLS crypto helper into .deps/, from the upstream tarball of Debian's
# source package, with our patches applied. Skips the work when .deps already holds a build of
# this tarball with these patches. When the tarball cannot be had, installs Debian's
# bookworm-backports binary instead, which lacks the congestion window floor.
# Usage: ngtcp2.sh REPOSITORY_ROOT
set -euo pipefail
root=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
deps=${TARVI_DEPS_DIR:-$root/.deps}

version=1.11.0
tarball=ngtcp2_${version}.orig.tar.xz
# From Debian's Sources index for ngtcp2 1.11.0-1 (bookworm-backports and trixie).
sha256=382c15bf66b630f26021631b25b7eb1feac42c67c1d6826189d61091dfaa4d09

patches=("$root"/third_party/patches/ngtcp2-*.patch)
[ -e "${patches[0]}" ] || patches=()
build_id=$( (echo "$sha256"; cat "${patches[@]}" /dev/null) | sha256sum | cut -d' ' -f1)
stamp=$deps/ngtcp2.stamp

if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$build_id" ] &&
  [ -f "$deps/lib/pkgconfig/libngtcp2_crypto_gnutls.pc" ]; then
  exit 0
fi

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

# A project-local apt configuration: its own source list, package lists and cache, so that
# neither the system's sources nor its lists are touched.
apt_dir=$deps/apt
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$deps/src"
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
echo "deb-src [signed-by=$keyring] http://deb.debian.org/debian bookworm-backports main" \
  >"$apt_dir/backports-src.list"
echo "deb-src [signed-by=$keyring] http://deb.debian.org/debian trixie main" >"$apt_dir/trixie-src.list"
echo "deb [signed-by=$keyring] http://deb.debian.org/debian bookworm-backports main" \
  >"$apt_dir/backports.list"
apt_opts() {
  echo -o "Dir::Etc::sourcelist=$apt_dir/$1" -o Dir::Etc::sourceparts=- \
    -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" \
    -o APT::Sandbox::User=root
}

tarball_ok() {
  [ -f "$deps/src/$tarball" ] && echo "$sha256  $deps/src/$tarball" | sha256sum -c --status
}

fetch_tarball() {
  tarball_ok && return 0
  local list
  for list in backports-src.list trixie-src.list; do
    rm -f "$deps/src/$tarball"
    # shellcheck disable=SC2046
    apt-get $(apt_opts "$list") -qq update >/dev/null 2>&1 || continue
    # The registry may answer 404 for the .dsc while serving the tarball: the tarball's own
    # checksum is what counts.
    # shellcheck disable=SC2046
    (cd "$deps/src" && apt-get $(apt_opts "$list") -qq source --download-only ngtcp2) \
      >/dev/null 2>&1 || true
    tarball_ok && return 0
    [ -f "$deps/src/$tarball" ] && echo "ngtcp2: $tarball does not match its pinned SHA-256" >&2
  done
  rm -f "$deps/src/$tarball"
  return 1
}

fallback() {
  cat >&2 <<'EOF'
################################################################################
ngtcp2: the source tarball cannot be had; installing Debian's bookworm-backports
binary libngtcp2-dev instead. THE CONGESTION WINDOW FLOOR IS NOT AVAILABLE in this
build: sharing and watching run with ngtcp2's plain CUBIC window.
################################################################################
EOF
  # shellcheck disable=SC2046
  "${sudo_cmd[@]}" apt-get $(apt_opts backports.list) -qq update
  # shellcheck disable=SC2046
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get $(apt_opts backports.list) install -y -qq \
    --no-install-recommends -t bookworm-backports libngtcp2-dev libngtcp2-crypto-gnutls-dev
}

if ! fetch_tarball; then
  fallback
  exit 0
fi

work=$deps/src/ngtcp2-build
rm -rf "$work"
mkdir -p "$work"
tar -xf "$deps/src/$tarball" -C "$work" --strip-components=1
for p in "${patches[@]}"; do
  echo "ngtcp2: applying $(basename "$p")"
  patch -d "$work" -p1 --quiet --forward <"$p"
done
(
  cd "$work"
  ./configure --quiet --prefix="$deps" --enable-lib-only --with-gnutls \
    --disable-shared --enable-static --with-pic >/dev/null
  make -s -j"$(($(nproc) < 8 ? $(nproc) : 8))" >/dev/null
  make -s install >/dev/null
)
rm -rf "$work"
echo "$build_id" >"$stamp"
echo "ngtcp2: built $version with the GnuTLS helper into $deps"
