#!/usr/bin/env bash
# Installs the dependencies, then builds and runs every test: a normal build,
# the Windows build (its tests as Windows programs under Wine), one under
# AddressSanitizer + UndefinedBehaviorSanitizer and one under ThreadSanitizer,
# runs every fuzz target for 30 seconds, and checks the formatting of the
# sources. Each step prints its time.
#
# The tests mostly wait (on peers, timers, Wine, the web engine), so the
# builds other than the first run beside them from the start, one after
# another, at the lowest processor and disk priority: they take only the time
# the first build and the tests leave idle.
# The tests of a build start once it is done; their order is fixed. The
# background builds' output is in build-registri/<build>.log.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/installa-dipendenze.sh --windows
export PATH="$PATH:$HOME/.dotnet/tools"

echo "== formato"
bash scripts/controlla-formato.sh

# One run per checkout at a time: a second one would share its build folders.
# The background builds inherit the lock, so a run killed outright still
# holds it until they are gone; the tests do not (9>&-), so that a daemon a
# test leaves behind cannot hold it.
exec 9>build-registri.lock
if ! flock -n 9; then
    echo "another run of this command is using this checkout"
    exit 1
fi

# The compilers' memory in huge pages while this runs: a quarter less
# compile time on this kind of machine, where a compile spends much of its
# time faulting in fresh memory. The system's setting comes back at the end;
# a setting already "always" (another run's, or the system's) is left alone.
pagine_grandi=/sys/kernel/mm/transparent_hugepage/enabled
scelta_di_prima=$(grep -o '\[[a-z]*\]' "$pagine_grandi" 2>/dev/null | tr -d '[]' || true)
if [[ $scelta_di_prima == always ]]; then
    scelta_di_prima=
fi
rimetti_pagine() {
    if [[ -n $scelta_di_prima ]]; then
        { echo "$scelta_di_prima" >"$pagine_grandi"; } 2>/dev/null || true
    fi
}
in_fondo=
pulisci() {
    if [[ -n $in_fondo ]]; then
        kill -- -"$in_fondo" 2>/dev/null || true
    fi
    rimetti_pagine
}
trap pulisci EXIT
if [[ -n $scelta_di_prima ]] && ! { echo always >"$pagine_grandi"; } 2>/dev/null; then
    scelta_di_prima=
fi

inizio=$SECONDS
tempo() { echo "== tempo finora: $(((SECONDS - inizio) / 60)) min $(((SECONDS - inizio) % 60)) s"; }

registri=$PWD/build-registri
rm -rf "$registri"
mkdir -p "$registri"

configura_e_costruisci() {
    local cartella=$1
    shift
    cmake -S . -B "$cartella" -G Ninja "$@" >/dev/null && cmake --build "$cartella"
}

# Each build writes its exit status and time to build-registri/<build>.esito
# when done, whole: written beside it and moved into place.
costruisci_in_fondo() {
    # A new session is a scheduling group of its own, which the kernel shares
    # the processors with as an equal whatever its members' nice value: the
    # group itself must yield.
    { echo 19 >/proc/self/autogroup; } 2>/dev/null || true
    local passo
    for passo in build-windows build-asan build-tsan build-fuzz; do
        local inizio_passo=$SECONDS esito=0
        case $passo in
        build-windows)
            # Signed with a test certificate made in the build folder, so that
            # the tests check the signatures and a change that breaks signing
            # fails here.
            SALTA_DIPENDENZE=1 bash scripts/costruisci-windows.sh -DORVANE_FIRMA_PROVA=ON &&
                # Whatever the build ran under Wine left Wine's server down
                # here, at the lowest priority, where every Windows test would
                # wait on it.
                { WINEPREFIX=$PWD/build-windows/wine /usr/lib/wine/wineserver64 -k 2>/dev/null || true; }
            ;;
        build-asan)
            # The engine's own tests (the console in WebKitGTK, the Windows
            # page script) spend their time in the engine: they run in the
            # normal build and under ThreadSanitizer only.
            configura_e_costruisci build-asan -DORVANE_SANITIZER=address,undefined \
                -DORVANE_BENCH=OFF -DORVANE_SHELL=OFF ;;
        build-tsan)
            configura_e_costruisci build-tsan -DORVANE_SANITIZER=thread -DORVANE_BENCH=OFF ;;
        build-fuzz)
            bash scripts/fuzz.sh --solo-costruzione ;;
        esac >"$registri/$passo.log" 2>&1 || esito=$?
        echo "$esito $((SECONDS - inizio_passo))" >"$registri/$passo.esito.nuovo"
        mv "$registri/$passo.esito.nuovo" "$registri/$passo.esito"
    done
}

# Waits for a background build; on failure shows its log's end and stops.
aspetta() {
    local passo=$1 inizio_attesa=$SECONDS
    until [[ -e $registri/$passo.esito ]]; do
        # The last build may end between the two looks: look again.
        if ! kill -0 "$in_fondo" 2>/dev/null && [[ ! -e $registri/$passo.esito ]]; then
            echo "== $passo: the background builds ended without it"
            exit 1
        fi
        sleep 2
    done
    local esito durata
    read -r esito durata <"$registri/$passo.esito"
    echo "== $passo: built in the background in $durata s (waited $((SECONDS - inizio_attesa)) s)"
    if [[ $esito != 0 ]]; then
        tail -n 60 "$registri/$passo.log"
        echo "== $passo: build failed (status $esito), whole log in $registri/$passo.log"
        exit 1
    fi
}

# Three Linux tests at a time: a test mostly waits, and the ones that keep
# the processors busy (the web engine's) count as two. The Wine tests two at
# a time, as each also keeps Wine's own server busy.
prova() {
    local cartella=$1 parallele=$2
    shift 2
    echo "== test $cartella"
    (cd "$cartella" && env "$@" ctest --output-on-failure --timeout 900 -j"$parallele" 9>&-)
    tempo
}

export -f configura_e_costruisci costruisci_in_fondo
export registri
# A session of its own, so that stopping this script stops every build in it.
setsid nice -n 19 ionice -c 3 bash -c costruisci_in_fondo &
in_fondo=$!

echo "== build"
configura_e_costruisci build
tempo
prova build 3
echo "== banco, di corsa"
build/bench/orvane_banco --rapido 9>&-
tempo
echo "== dimostrazione"
SALTA_DIPENDENZE=1 bash tests/demo/prova-demo.sh 9>&-
tempo
aspetta build-windows
prova build-windows 2
aspetta build-asan
prova build-asan 3
aspetta build-tsan
prova build-tsan 3 TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan-asio.supp"
aspetta build-fuzz
in_fondo= # gone: its number may be another process's by the end
echo "== fuzz"
bash scripts/fuzz.sh 30 9>&-
tempo
echo "== tutto a posto"
