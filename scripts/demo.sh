#!/usr/bin/env bash
# The console's main job on one machine: installs the dependencies, builds the
# console for a local demo service, starts that service (console page over
# HTTPS, relay, and a "customer PC" sharing a small disk as an iSCSI target)
# and opens Orvane Console on it.
#
# With a display: the window opens and you press the buttons; closing the
# window or Ctrl+C stops everything this script started.
# Without one (or with --automatico): it runs under Xvfb, the page shares the
# disk and asks the status by itself, libiscsi's iscsi-inq reads the demo disk
# through the bridge, a screenshot is saved, the page tries the attach (which
# needs Windows) and stops the bridge, and the script prints what happened.
set -euo pipefail
cd "$(dirname "$0")/.."
RADICE=$PWD

AUTOMATICO=0
SOLO_COSTRUZIONE=0
if [[ ${1:-} == --solo-costruzione ]]; then
    SOLO_COSTRUZIONE=1
elif [[ ${1:-} == --automatico || -z ${DISPLAY:-} ]]; then
    AUTOMATICO=1
fi
if [[ ${SALTA_DIPENDENZE:-0} != 1 ]]; then
    bash scripts/installa-dipendenze.sh
fi

COSTRUZIONE=$RADICE/build-demo
STATO=$COSTRUZIONE/demo
mkdir -p "$STATO"
rm -f "$STATO"/rapporto-*.json "$STATO"/continua "$STATO"/*.log "$STATO"/*.out \
    "$STATO"/iscsi-inq.txt "$STATO"/schermata.png

say() { printf '\033[1m== %s\033[0m\n' "$*"; }

# --- Demo CA, made on first run, trusted by the demo build only. ---
if [[ ! -s $STATO/ca.pem ]]; then
    say "creo l'autorita' di certificazione della dimostrazione"
    openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=Orvane demo CA" \
        -keyout "$STATO/ca.key" -out "$STATO/ca.pem" \
        -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
    openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" \
        -keyout "$STATO/servizio.key" -out "$STATO/servizio.csr" 2>/dev/null
    printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' > "$STATO/ext.cnf"
    openssl x509 -req -in "$STATO/servizio.csr" -CA "$STATO/ca.pem" -CAkey "$STATO/ca.key" \
        -CAcreateserial -days 3650 -extfile "$STATO/ext.cnf" -out "$STATO/servizio.pem" 2>/dev/null
fi

say "costruisco la console per il servizio dimostrativo (https://localhost/console/)"
cmake -S . -B "$COSTRUZIONE" -G Ninja -DORVANE_SERVICE_HOST=localhost \
    -DORVANE_EXTRA_ROOT_CA="$STATO/ca.pem" -DORVANE_TESTS=OFF -DORVANE_BENCH=OFF >/dev/null
cmake --build "$COSTRUZIONE" --target orvane-console orvane_relay_veloce
if [[ $SOLO_COSTRUZIONE == 1 ]]; then
    exit 0
fi

CONSOLE=$(find "$COSTRUZIONE/src" -maxdepth 3 -type f -name orvane-console -perm -u+x | head -1)
RELAY=$(find "$COSTRUZIONE/tools" -maxdepth 2 -type f -name orvane_relay_veloce | head -1)
DOMINIO_ROVESCIATO=$(sed -n 's/.*dominio_rovesciato = "\(.*\)";/\1/p' \
    "$COSTRUZIONE/src/generati/impostazioni.hpp")
IQN="iqn.2026-01.$DOMINIO_ROVESCIATO.orvane:disco-demo"

porta_libera() {
    /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}
in_ascolto() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# Every program the demo starts runs in a session of its own, so that stopping
# it also stops whatever it started (dbus-run-session's bus and console).
PIDS=()
CONTROLLO_TGT=
avvia() {
    # An explicit stdin: a background command would otherwise read /dev/null.
    setsid "$@" <&0 &
    PIDS+=($!)
}
vivo_gruppo() { kill -0 -- "-$1" 2>/dev/null; }
ferma_tutto() {
    local pid
    exec 7>&- 2>/dev/null || true
    for pid in "${PIDS[@]}"; do kill -TERM -- "-$pid" 2>/dev/null || true; done
    for _ in $(seq 30); do
        local rimasti=0
        for pid in "${PIDS[@]}"; do vivo_gruppo "$pid" && rimasti=1; done
        [[ $rimasti == 0 ]] && break
        sleep 0.1
    done
    # tgtd does not end on SIGTERM while it serves a target.
    for pid in "${PIDS[@]}"; do kill -KILL -- "-$pid" 2>/dev/null || true; done
    for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
    if [[ -n $CONTROLLO_TGT ]]; then
        rm -f "/var/run/tgtd/socket.$CONTROLLO_TGT" "/var/run/tgtd/socket.$CONTROLLO_TGT.lock"
    fi
}
trap ferma_tutto EXIT
trap 'exit 130' INT TERM

# --- The customer's PC: a 32 MiB disk served by tgtd. ---
say "il PC del cliente condivide un disco iSCSI ($IQN)"
truncate -s 32M "$STATO/disco.img"
PORTA_ISCSI=$(porta_libera)
CONTROLLO_TGT=$((20000 + RANDOM % 10000))
while [[ -e /var/run/tgtd/socket.$CONTROLLO_TGT ]]; do CONTROLLO_TGT=$((CONTROLLO_TGT + 1)); done
avvia /usr/sbin/tgtd -f -C "$CONTROLLO_TGT" --iscsi "portal=127.0.0.1:$PORTA_ISCSI" \
    >"$STATO/tgtd.log" 2>&1
TGTADM="/usr/sbin/tgtadm -C $CONTROLLO_TGT --lld iscsi"
for _ in $(seq 100); do $TGTADM --op show --mode target >/dev/null 2>&1 && break; sleep 0.1; done
$TGTADM --op new --mode target --tid 1 -T "$IQN"
$TGTADM --op new --mode logicalunit --tid 1 --lun 1 -b "$STATO/disco.img"
$TGTADM --op bind --mode target --tid 1 -I ALL

# --- The relay, over TLS, checking the console's credential. ---
CREDENZIALE="orvk_demo_$(openssl rand -hex 12)"
rm -f "$STATO/relay.in"
mkfifo "$STATO/relay.in"
exec 7<>"$STATO/relay.in" # keeps the relay's standard input open until the end
avvia "$RELAY" --porta 0 --credenziale "$CREDENZIALE" \
    --certificato "$STATO/servizio.pem" --chiave "$STATO/servizio.key" \
    <"$STATO/relay.in" >"$STATO/relay.out" 2>"$STATO/relay.log"
for _ in $(seq 100); do grep -q PORTA "$STATO/relay.out" && break; sleep 0.1; done
PORTA_RELAY=$(sed -n 's/^PORTA //p' "$STATO/relay.out")
if [[ -z $PORTA_RELAY ]] || ! in_ascolto "$PORTA_RELAY"; then
    echo "il relay non e' partito:" >&2
    cat "$STATO/relay.log" >&2
    exit 1
fi
say "relay in ascolto su wss://localhost:$PORTA_RELAY"

# --- The console page, on the default HTTPS port like the real service. ---
PORTA_PONTE=3260
in_ascolto 3260 && PORTA_PONTE=$(porta_libera)
cat >"$STATO/impostazioni.json" <<JSON
{"server": "https://localhost:$PORTA_RELAY", "credenziale": "$CREDENZIALE",
 "pc": "pc-demo", "portaRemota": $PORTA_ISCSI, "portaLocale": $PORTA_PONTE,
 "iqn": "$IQN", "automatico": $([[ $AUTOMATICO == 1 ]] && echo true || echo false)}
JSON
if in_ascolto 443; then
    echo "la porta 443 di questo computer e' gia' occupata: il servizio dimostrativo ne ha bisogno" >&2
    exit 1
fi
avvia /usr/bin/python3 tools/demo/servizio.py --porta 443 --cert "$STATO/servizio.pem" \
    --chiave "$STATO/servizio.key" --stato "$STATO" --impostazioni "$STATO/impostazioni.json" \
    >"$STATO/servizio.log" 2>&1
for _ in $(seq 100); do in_ascolto 443 && break; sleep 0.1; done

# --- The console itself. ---
if [[ $AUTOMATICO == 1 && -z ${DISPLAY:-} ]]; then
    export DISPLAY=:$((90 + RANDOM % 100))
    avvia Xvfb "$DISPLAY" -screen 0 1600x1000x24 -nolisten tcp >"$STATO/xvfb.log" 2>&1
    # Xvfb has no GPU: WebKit then paints without its compositor, which also
    # lets a screenshot of the root window show the page.
    export WEBKIT_DISABLE_COMPOSITING_MODE=1
    for _ in $(seq 100); do [[ -e /tmp/.X11-unix/X${DISPLAY#:} ]] && break; sleep 0.1; done
fi
# No accessibility bus: it would outlive the demo as a daemon of its own.
export NO_AT_BRIDGE=1 GTK_A11Y=none
export XDG_DATA_HOME=$STATO/dati XDG_CONFIG_HOME=$STATO/config XDG_CACHE_HOME=$STATO/cache
say "apro Orvane Console su https://localhost/console/"
avvia dbus-run-session -- "$CONSOLE" >"$STATO/console.log" 2>&1
PID_CONSOLE=$!

if [[ $AUTOMATICO == 0 ]]; then
    echo "Premi i pulsanti nella finestra. Chiudi la finestra o premi Ctrl+C per finire."
    wait "$PID_CONSOLE" || true
    exit 0
fi

aspetta_file() {
    for _ in $(seq 600); do
        [[ -s $1 ]] && return 0
        kill -0 "$PID_CONSOLE" 2>/dev/null || { echo "la console si e' chiusa:" >&2; cat "$STATO/console.log" >&2; return 1; }
        sleep 0.1
    done
    echo "la pagina non ha risposto in tempo" >&2
    return 1
}

aspetta_file "$STATO/rapporto-condiviso.json"
say "la pagina ha condiviso il disco:"
/usr/bin/python3 -c 'import json,sys; [print("  ", v["comando"], "->", json.dumps(v.get("ok", v.get("errore")), ensure_ascii=False)) for v in json.load(open(sys.argv[1]))["rapporto"]]' "$STATO/rapporto-condiviso.json"

if ! /usr/bin/python3 -c 'import json,sys; sys.exit(0 if "ok" in json.load(open(sys.argv[1]))["rapporto"][0] else 1)' "$STATO/rapporto-condiviso.json"; then
    echo "la condivisione non e' riuscita" >&2
    exit 1
fi
say "iscsi-inq legge il disco attraverso il ponte (127.0.0.1:$PORTA_PONTE)"
iscsi-inq "iscsi://127.0.0.1:$PORTA_PONTE/$IQN/1" | tee "$STATO/iscsi-inq.txt" | sed 's/^/   /'
import -window root "$STATO/schermata.png" 2>/dev/null && say "schermata salvata in $STATO/schermata.png"

touch "$STATO/continua"
aspetta_file "$STATO/rapporto-finito.json"
say "poi la pagina ha provato ad attaccare il disco (serve Windows) e ha fermato il ponte:"
/usr/bin/python3 -c 'import json,sys; [print("  ", v["comando"], "->", json.dumps(v.get("ok", v.get("errore")), ensure_ascii=False)) for v in json.load(open(sys.argv[1]))["rapporto"][2:]]' "$STATO/rapporto-finito.json"
say "fatto: fermo tutto"
