#!/usr/bin/env bash
# Builds OpenSSL 3 for Windows x64 (static, mingw-w64) from Debian bookworm's
# own source package, once: the result is kept in a cache folder named after
# the upstream version, and later runs (and clones) reuse it.
#
#   bash scripts/openssl-windows.sh <cache folder>
# prints the install prefix (holding include/ and lib64/) on its last line.
set -euo pipefail

cache=${1:?cache folder}
mkdir -p "$cache"

# A finished build is the only thing this script ever trusts in the cache.
for pronto in "$cache"/openssl-*-mingw64/.completo; do
    if [[ -e $pronto ]]; then
        dirname "$pronto"
        exit 0
    fi
done

if [[ $(id -u) -ne 0 ]]; then
    SUDO=sudo
else
    SUDO=
fi

# The source indexes are needed once; add "deb-src" to the suites already
# configured, nothing else.
if ! grep -qs 'deb-src' /etc/apt/sources.list.d/debian.sources; then
    $SUDO sed -i 's/^Types: deb$/Types: deb deb-src/' /etc/apt/sources.list.d/debian.sources
    $SUDO apt-get update -qq
fi

lavoro=$(mktemp -d)
trap 'rm -rf "$lavoro"' EXIT
cd "$lavoro"
# Bookworm's own version first: the security suite's .dsc is not always
# served, but its upstream tarball alone is enough to build.
for versione in $(apt-cache showsrc openssl | sed -n 's/^Version: //p' | sort -rV); do
    apt-get source --download-only -qq "openssl=$versione" >/dev/null 2>&1 || true
    ls openssl_*.orig.tar.gz >/dev/null 2>&1 && break
done
archivio=$(ls openssl_*.orig.tar.gz | head -n 1)
upstream=${archivio#openssl_}
upstream=${upstream%.orig.tar.gz}
destinazione="$cache/openssl-$upstream-mingw64"

tar xf "$archivio"
cd "openssl-$upstream"
echo "OpenSSL $upstream per mingw64 in $destinazione (qualche minuto, una volta sola)" >&2
registro=$lavoro/costruzione.log
fallito() {
    tail -n 40 "$registro" >&2
    exit 1
}
./Configure mingw64 no-shared no-tests --cross-compile-prefix=x86_64-w64-mingw32- \
    --prefix="$destinazione" --libdir=lib64 >"$registro" 2>&1 || fallito
make -j"$(nproc)" build_libs >>"$registro" 2>&1 || fallito
rm -rf "$destinazione"
make install_dev >>"$registro" 2>&1 || fallito
touch "$destinazione/.completo"
echo "$destinazione"
