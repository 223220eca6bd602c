#!/usr/bin/env bash
# Builds the fuzz targets (build-fuzz/, clang-14 with libFuzzer, AddressSanitizer
# and UndefinedBehaviorSanitizer) and runs each on a copy of its seed corpus
# (tests/fuzz/corpus/<target>) for the given seconds, default 30, two targets
# at a time. Fails when any target finds a fault; its log and the input that
# caused it stay in build-fuzz/esecuzioni/. A longer run is the same command
# with more seconds. With --solo-costruzione it only builds.
set -euo pipefail
cd "$(dirname "$0")/.."
secondi=${1:-30}

inizio=$SECONDS
CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DORVANE_FUZZ=ON >/dev/null
cmake --build build-fuzz
echo "== fuzz: costruito in $((SECONDS - inizio)) s"
if [[ $secondi == --solo-costruzione ]]; then
    exit 0
fi

lavoro="$PWD/build-fuzz/esecuzioni"
rm -rf "$lavoro"
mkdir -p "$lavoro"
export lavoro secondi binari="$PWD/build-fuzz/tests/fuzz" sorgenti="$PWD/tests/fuzz/corpus"

esegui() {
    local nome=$1
    cp -r "$sorgenti/$nome" "$lavoro/$nome"
    if "$binari/fuzz_$nome" -max_total_time="$secondi" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$lavoro/$nome-" "$lavoro/$nome" \
        >"$lavoro/$nome.log" 2>&1; then
        echo "$nome: $(grep -E '^#[0-9]+.*(DONE|pulse|NEW|REDUCE|INITED)' "$lavoro/$nome.log" | tail -1)"
    else
        echo "$nome: GUASTO (log: $lavoro/$nome.log)"
        grep -E 'ERROR|oracolo|SUMMARY|Test unit written' "$lavoro/$nome.log" | head -20
        return 1
    fi
}
export -f esegui

inizio=$SECONDS
obiettivi=$(ls tests/fuzz/corpus)
if printf '%s\n' $obiettivi | xargs -P2 -I{} bash -c 'esegui {}'; then
    echo "== fuzz: nessun guasto in $((SECONDS - inizio)) s"
else
    echo "== fuzz: guasti trovati"
    exit 1
fi
