#!/usr/bin/env bash
# Builds OpenSSL 3 for Windows x64 (static, mingw-w64) from Debian bookworm's
# own source package, once: the result is kept in a cache folder named after
# the upstream version and the configuration, and later runs (and clones)
# reuse it; a changed configuration builds afresh.
#
#   bash scripts/openssl-windows.sh <cache folder>
# prints the install prefix (holding include/ and lib64/) on its last line.
set -euo pipefail

cache=${1:?cache folder}
mkdir -p "$cache"

# Only what the console uses: a TLS 1.2/1.3 client (and the tests' server)
# with the algorithms the web's certificates and cipher suites need, SHA-256,
# base64 and random bytes. No programs, tests, engines, loadable modules or
# legacy provider, none of the ciphers and hashes TLS never negotiates, no
# DTLS and none of the message formats (CMS, CMP, time stamps, OCSP,
# certificate transparency) the console never reads. build_libs never builds
# the manuals.
opzioni=(no-shared no-tests no-engine no-legacy no-module no-dso no-ui-console
    no-aria no-bf no-blake2 no-camellia no-cast no-des no-dsa no-ec2m no-gost no-idea
    no-md4 no-mdc2 no-ocb no-rc2 no-rc4 no-rmd160 no-scrypt no-seed no-siphash no-siv
    no-sm2 no-sm3 no-sm4 no-srp no-whirlpool
    no-dgram no-srtp no-cms no-cmp no-ts no-ocsp no-ct no-comp no-ssl-trace)
impronta=$(printf '%s\n' "${opzioni[@]}" | sha256sum | cut -c1-12)

# A finished build of this configuration is the only thing this script ever
# trusts in the cache.
for pronto in "$cache"/openssl-*-mingw64-"$impronta"/.completo; do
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
destinazione="$cache/openssl-$upstream-mingw64-$impronta"

tar xf "$archivio"
cd "openssl-$upstream"
echo "OpenSSL $upstream per mingw64 in $destinazione (qualche minuto, una volta sola)" >&2
registro=$lavoro/costruzione.log
fallito() {
    tail -n 40 "$registro" >&2
    exit 1
}
./Configure mingw64 "${opzioni[@]}" --cross-compile-prefix=x86_64-w64-mingw32- \
    --prefix="$destinazione" --libdir=lib64 >"$registro" 2>&1 || fallito
make -j"$(nproc)" build_libs >>"$registro" 2>&1 || fallito
rm -rf "$destinazione"
make install_dev >>"$registro" 2>&1 || fallito
touch "$destinazione/.completo"
echo "$destinazione"
