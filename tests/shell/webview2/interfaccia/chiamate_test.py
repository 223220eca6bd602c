"""The Windows console's interface script in WebKitGTK (as in trascina_test.py):
a call whose message the shell would not read is refused in the page at
once, instead of waiting for ever; one up to the bound is posted."""

import os
import sys
import unittest

QUI = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, QUI)
from trascina_test import esegui_pagina  # noqa: E402

MASSIMO = 1048576


class ChiamateGrandi(unittest.TestCase):
    def test_oltre_il_limite_rifiutate_nella_pagina(self):
        detti = esegui_pagina("chiamate.html")
        rifiuto = f"la chiamata app.nome supera {MASSIMO} byte"
        self.assertEqual(detti["ascii_al_limite"], {"inviati": [MASSIMO]})
        self.assertEqual(detti["ascii_oltre"], rifiuto)
        self.assertEqual(detti["accentate_oltre"], rifiuto)
        self.assertEqual(len(detti["accentate_sotto"]["inviati"]), 1)
        self.assertLessEqual(detti["accentate_sotto"]["inviati"][0], MASSIMO)


if __name__ == "__main__":
    unittest.main()
