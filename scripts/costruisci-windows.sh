#!/usr/bin/env bash
# Builds the console for 64-bit Windows with mingw-w64 into build-windows/
# (Release): the programs and every test program. Installs what it needs
# first; OpenSSL for Windows is built once and the WebView2 SDK fetched once,
# both kept in a cache folder.
#
#   bash scripts/costruisci-windows.sh [CMake options...]
#   ctest --test-dir build-windows      # the tests, as Windows programs under Wine
#
# A signed release (see the README): give -DORVANE_FIRMA_PFX=<file.pfx> and
# -DORVANE_FIRMA_PASSWORD_FILE=<file>, and optionally
# -DORVANE_FIRMA_TIMESTAMP=<RFC 3161 URL>; -DORVANE_FIRMA_PROVA=ON signs with a
# test certificate made in the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ ${SALTA_DIPENDENZE:-0} != 1 ]]; then
    bash scripts/installa-dipendenze.sh --windows
fi
cache=${ORVANE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/orvane}
openssl=$(bash scripts/openssl-windows.sh "$cache" | tail -n 1)
webview2=$(bash scripts/webview2-sdk.sh "$cache" | tail -n 1)

cmake -S . -B build-windows -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DORVANE_OPENSSL_WINDOWS="$openssl" \
    -DORVANE_WEBVIEW2_SDK="$webview2" \
    "$@" >/dev/null
cmake --build build-windows
