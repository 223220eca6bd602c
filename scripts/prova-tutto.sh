#!/usr/bin/env bash
# Installs the dependencies, then builds and runs every test: a normal build,
# the Windows build (its tests as Windows programs under Wine), one under
# AddressSanitizer + UndefinedBehaviorSanitizer and one under ThreadSanitizer,
# runs every fuzz target for 30 seconds, and checks the formatting of the
# sources. Each step prints its time.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/installa-dipendenze.sh --windows
export PATH="$PATH:$HOME/.dotnet/tools"
# Paths relative to the checkout, so that ccache serves any clone of it.
export CCACHE_BASEDIR="$PWD"

echo "== formato"
bash scripts/controlla-formato.sh

inizio=$SECONDS
tempo() { echo "== tempo finora: $(((SECONDS - inizio) / 60)) min $(((SECONDS - inizio) % 60)) s"; }

costruisci_e_prova() {
    local cartella=$1
    shift
    echo "== $cartella $*"
    cmake -S . -B "$cartella" -G Ninja "$@" >/dev/null
    cmake --build "$cartella"
    (cd "$cartella" && ctest --output-on-failure --timeout 900 -j2)
    tempo
}

costruisci_e_prova build
echo "== banco, di corsa"
build/bench/orvane_banco --rapido
tempo
echo "== dimostrazione"
SALTA_DIPENDENZE=1 bash tests/demo/prova-demo.sh
tempo
echo "== build-windows"
# Signed with a test certificate made in the build folder, so that the tests
# check the signatures and a change that breaks signing fails here.
SALTA_DIPENDENZE=1 bash scripts/costruisci-windows.sh -DORVANE_FIRMA_PROVA=ON
(cd build-windows && ctest --output-on-failure --timeout 900 -j2)
tempo
costruisci_e_prova build-asan -DORVANE_SANITIZER=address,undefined -DORVANE_BENCH=OFF
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan-asio.supp" \
    costruisci_e_prova build-tsan -DORVANE_SANITIZER=thread -DORVANE_BENCH=OFF
echo "== fuzz"
bash scripts/fuzz.sh 30
tempo
echo "== tutto a posto"
