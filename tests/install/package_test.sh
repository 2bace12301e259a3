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
[[ -n $client && -n $server ]] || { ls "$tmp/out"; fail "expected zentu and zentu-devserver packages"; }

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
echo "ok"
