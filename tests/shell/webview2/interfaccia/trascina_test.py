"""The Windows console's interface script in a real engine: WebKitGTK under
Xvfb, the page's channel to the shell played by a stand-in that records what
is posted on it (tests/shell/webview2/interfaccia/canale_finto.js). The page
(trascina.html) fires drag events as the engine would, files and text, and
tells what its own listeners heard."""

import json
import os
import subprocess
import sys
import unittest

QUI = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(QUI, "..", "..", "..", "supporto"))
from schermo import Xvfb  # noqa: E402

ESEGUI = os.environ["ORVANE_ESEGUI_INTERFACCIA"]
# The script as the Windows console embeds it, assembled by the build.
INTERFACCIA = os.environ["ORVANE_INTERFACCIA"]


def senza_librerie_grafiche():
    """Under the thread sanitizer the runner is instrumented but GLib, GTK and
    WebKit are not: their own hand-offs between threads look like races, so
    the sanitizer is told to leave those libraries alone."""
    tsan = os.environ.get("TSAN_OPTIONS")
    if tsan is None:
        return {}
    return {"TSAN_OPTIONS": f"{tsan} suppressions={os.path.join(QUI, '..', '..', 'tsan.supp')}"}


def esegui_pagina(pagina):
    """What the page (a file beside this one) told, run with the stand-in
    channel and the interface script."""
    with Xvfb() as schermo:
        r = subprocess.run(
            [ESEGUI, os.path.join(QUI, pagina), os.path.join(QUI, "canale_finto.js"), INTERFACCIA],
            env=schermo.ambiente(**senza_librerie_grafiche()), capture_output=True, text=True,
            timeout=90)
    if r.returncode != 0:
        raise AssertionError(f"the page never told ({r.returncode}): {r.stderr}")
    return json.loads(r.stdout)


def trascina(fase, x, y):
    return {"tipo": "trascina", "fase": fase, "x": x, "y": y}


class TrascinamentiNellInterfaccia(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.esito = esegui_pagina("trascina.html")

    def test_file_trascinati_sono_detti_alla_shell(self):
        inviati = [(json.loads(i["messaggio"]), i.get("file")) for i in self.esito["inviati"]]
        # Each names this document by one token of its own.
        documenti = {m.pop("documento") for m, _ in inviati}
        self.assertEqual(len(documenti), 1)
        self.assertRegex(documenti.pop(), "^[0-9a-f]{16}$")
        # Positions in physical pixels (× 1.5, rounded); leaving a child for
        # another is no leave; a move to the same point is said once; the
        # drop hands over the dropped files themselves.
        self.assertEqual(inviati, [
            (trascina("entra", 15, 30), None),
            (trascina("sopra", 15, 30), None),
            (trascina("sopra", 45, 62), None),
            (trascina("esce", 0, 0), None),
            (trascina("entra", 75, 90), None),
            (trascina("sopra", 83, 101), None),
            (trascina("rilascia", 83, 101), ["l'unit\u00e0 perch\u00e9.txt", "\u65e5\u672c.iso"]),
        ])

    def test_la_pagina_non_sente_i_file_ma_sente_il_resto(self):
        # Only the text drag reaches the page's listeners, in the engine's order.
        atteso = []
        for tipo in ("dragenter", "dragover", "drop"):
            atteso += [f"window {tipo}", f"document {tipo}", f"interno {tipo}",
                       f"window, risalendo, {tipo}"]
        self.assertEqual(self.esito["visti"], atteso)

    def test_i_file_sono_presi_e_il_testo_lasciato(self):
        # A cancelled drag event is the engine's sign that the drop is taken
        # and not to open the files itself; the text drag is left as the
        # page leaves it.
        file = [[tipo, True] for tipo in (
            "dragenter", "dragover", "dragover", "dragenter", "dragleave", "dragover",
            "dragleave", "dragenter", "dragover", "drop")]
        testo = [[tipo, False] for tipo in ("dragenter", "dragover", "drop")]
        self.assertEqual(self.esito["passi"], file + testo)

if __name__ == "__main__":
    unittest.main()
