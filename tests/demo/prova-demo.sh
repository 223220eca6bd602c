#!/usr/bin/env bash
# Runs the demo once, headless, and checks what a technician would: the page
# shared the disk, iscsi-inq read the demo disk through the bridge, and nothing
# the demo started is still running or listening afterwards.
set -uo pipefail
cd "$(dirname "$0")/../.."
STATO=build-demo/demo
superati=0
falliti=0
controlla() {
    local descrizione=$1
    shift
    if "$@"; then
        echo "ok: $descrizione"
        superati=$((superati + 1))
    else
        echo "FALLITO: $descrizione"
        falliti=$((falliti + 1))
        return 1
    fi
}

if [[ $(id -u) -ne 0 ]]; then
    echo "the demo needs root (tgtd, port 443): skipped"
    echo "0 passed, 0 failed, 1 skipped"
    exit 0
fi

# The build comes first and unbounded: on a loaded machine compiling can take
# longer than the demo itself is allowed.
SALTA_DIPENDENZE=${SALTA_DIPENDENZE:-1} bash scripts/demo.sh --solo-costruzione \
    >build-demo-uscita.txt 2>&1 || { tail -30 build-demo-uscita.txt; exit 1; }
SALTA_DIPENDENZE=${SALTA_DIPENDENZE:-1} env -u DISPLAY timeout 900 bash scripts/demo.sh --automatico \
    >build-demo-uscita.txt 2>&1
esito=$?
controlla "the demo ends with status 0" test "$esito" -eq 0 || tail -30 build-demo-uscita.txt
controlla "the page's share succeeded" /usr/bin/python3 -c '
import json, sys
r = json.load(open(sys.argv[1]))["rapporto"]
sys.exit(0 if r[0]["comando"] == "ponte_avvia" and "ok" in r[0] else 1)' "$STATO/rapporto-condiviso.json"
controlla "iscsi-inq saw the demo disk through the bridge" grep -q "Product:VIRTUAL-DISK" "$STATO/iscsi-inq.txt"
controlla "the page showed the console's own attach failure" grep -q "non riesco a chiedere i poteri a Windows" "$STATO/rapporto-finito.json"
rimasti() {
    pgrep -af "build-demo|tools/demo/servizio.py|tgtd -f -C" | grep -v -E "pgrep|prova-demo" || true
}
controlla "no process of the demo is left" test -z "$(rimasti)" || rimasti
porta_ponte=$(/usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["portaLocale"])' "$STATO/impostazioni.json" 2>/dev/null || echo 3260)
libera() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
controlla "nothing listens on the bridge's port any more" libera "$porta_ponte"
controlla "nothing listens on the service's port 443 any more" libera 443

echo "demo: $superati passed, $falliti failed"
[[ $falliti -eq 0 ]]
