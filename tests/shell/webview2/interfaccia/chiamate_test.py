"""The Windows console's interface script in WebKitGTK (as in trascina_test.py):
a call whose message the shell would not read is refused in the page at
once, instead of waiting for ever; one up to the bound is posted."""

import json
import os
import subprocess
import sys
import unittest

QUI = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, QUI)
from trascina_test import ESEGUI, INTERFACCIA, Xvfb, senza_librerie_grafiche  # noqa: E402

MASSIMO = 1048576


class ChiamateGrandi(unittest.TestCase):
    def test_oltre_il_limite_rifiutate_nella_pagina(self):
        with Xvfb() as schermo:
            r = subprocess.run(
                [ESEGUI, os.path.join(QUI, "chiamate.html"), os.path.join(QUI, "canale_finto.js"),
                 INTERFACCIA],
                env=schermo.ambiente(**senza_librerie_grafiche()), capture_output=True,
                text=True, timeout=90)
        self.assertEqual(r.returncode, 0, r.stderr)
        detti = json.loads(r.stdout)
        rifiuto = f"la chiamata app.nome supera {MASSIMO} byte"
        self.assertEqual(detti["ascii_al_limite"], {"inviati": [MASSIMO]})
        self.assertEqual(detti["ascii_oltre"], rifiuto)
        self.assertEqual(detti["accentate_oltre"], rifiuto)
        self.assertEqual(len(detti["accentate_sotto"]["inviati"]), 1)
        self.assertLessEqual(detti["accentate_sotto"]["inviati"][0], MASSIMO)


if __name__ == "__main__":
    unittest.main()
