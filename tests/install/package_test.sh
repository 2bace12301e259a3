#!/usr/bin/env bash
# Builds the Debian packages with cpack, unpacks them into a temporary root and runs the
# installed zentu from there; also installs the zentu component under a prefix.
# Usage: package_test.sh <build directory> <version>
set -euo pipefail
build=$(cd "$1" && pwd) version=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cmake --install "$build" --component zentu --prefix "$tmp/prefix" >/dev/null
[[ -x $tmp/prefix/bin/zentu ]] || fail "cmake --install did not install bin/zentu"
[[ ! -e $tmp/prefix/bin/zentu-devserver ]] || fail "the zentu component carries the dev server"

(cd "$tmp" && cpack --config "$build/CPackConfig.cmake" -B "$tmp/out" >"$tmp/cpack.log" 2>&1) ||
  { cat "$tmp/cpack.log"; fail "cpack"; }
client=$(ls "$tmp"/out/zentu_"$version"*.deb 2>/dev/null | head -1)
server=$(ls "$tmp"/out/zentu-devserver_"$version"*.deb 2>/dev/null | head -1)
prod=$(ls "$tmp"/out/zentu-server_"$version"*.deb 2>/dev/null | head -1)
[[ -n $client && -n $server && -n $prod ]] || { ls "$tmp/out"; fail "expected zentu, zentu-devserver and zentu-server packages"; }

# Every shared library the executable names must come from a package the .deb depends on.
depends=$(dpkg-deb -f "$client" Depends)
for soname in $(readelf -d "$build/zentu" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
  pkg=$(dpkg -S "*/$soname" 2>/dev/null | head -1 | cut -d: -f1 || true)
  [[ -n $pkg ]] || fail "no package owns $soname"
  [[ ", $depends," =~ ", $pkg"[\ ,] ]] || fail "Depends lacks $pkg (for $soname): $depends"
done
[[ $depends == *libssl3* && $depends == *libc6* ]] || fail "Depends: $depends"
[[ $(dpkg-deb -f "$client" Package) == zentu ]] || fail "package name"
[[ $(dpkg-deb -f "$client" Version) == "$version" ]] || fail "package version"

dpkg -x "$client" "$tmp/root"
dpkg -x "$server" "$tmp/root"
for f in usr/bin/zentu usr/bin/zentu-devserver usr/share/bash-completion/completions/zentu \
         usr/share/zsh/vendor-completions/_zentu usr/share/man/man1/zentu.1.gz; do
  [[ -e $tmp/root/$f ]] || fail "package lacks $f"
done
dpkg-deb -c "$client" | grep -q 'zentu-devserver' && fail "the client package carries the dev server"

out=$(HOME=$tmp "$tmp/root/usr/bin/zentu" version)
[[ $out == "zentu $version" ]] || fail "zentu version printed [$out]"
gzip -dc "$tmp/root/usr/share/man/man1/zentu.1.gz" | grep -q '^\.TH ZENTU 1' || fail "manual page"
# The production server: its binary, unit and example; no dev-server pieces inside.
dpkg -x "$prod" "$tmp/prod"
for f in usr/bin/zentu-server usr/lib/systemd/system/zentu-server.service usr/share/doc/zentu-server/server.yml.example; do
  [[ -e $tmp/prod/$f ]] || fail "zentu-server package lacks $f"
done
dpkg-deb -c "$prod" | grep -q 'zentu-devserver' && fail "the zentu-server package carries the dev server"
dpkg-deb -e "$prod" "$tmp/prod-control"
[[ -x $tmp/prod-control/postinst ]] || fail "zentu-server package has no postinst"
! strings "$tmp/prod/usr/bin/zentu-server" | grep -q -e '/refuse-hello' -e 'cloud-approve-after' ||
  fail "zentu-server carries test controls or the fake cloud"
"$tmp/prod/usr/bin/zentu-server" --version | grep -q "^zentu-server $version" || fail "zentu-server --version"
echo "ok"
