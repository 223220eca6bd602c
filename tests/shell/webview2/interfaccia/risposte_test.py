"""The Windows console's interface script in WebKitGTK (as in trascina_test.py),
the shell's side played on the stand-in channel (risposte.html): answers
settle the calls they name and only those, events reach the listeners of
their name until they stop, and a frame, which has no channel to the shell,
is refused at once."""

import os
import sys
import unittest

QUI = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, QUI)
from trascina_test import esegui_pagina  # noqa: E402


def chiamata(id, nome, json_=None, byte=False):
    c = {"id": id, "nome": nome}
    if byte:
        c["byte"] = True
    else:
        c["json"] = json_
    return c


class RisposteEdEventi(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.detti = esegui_pagina("risposte.html")

    def test_le_chiamate_come_le_riceve_la_shell(self):
        # Each names this document by one token of its own.
        documenti = {c.pop("documento") for c in self.detti["inviati"]}
        self.assertEqual(len(documenti), 1)
        self.assertRegex(documenti.pop(), "^[0-9a-f]{16}$")
        self.assertEqual(self.detti["inviati"], [
            chiamata(1, "app.valore", '{"a":1}'),
            chiamata(2, "app.rifiuto", "{}"),
            chiamata(3, "app.byte", byte=True),
            chiamata(4, "eventi.ascolta", '{"evento":"app.notizia"}'),
            chiamata(5, "eventi.ascolta", '{"evento":"app.notizia"}'),
            chiamata(6, "eventi.smetti", '{"evento":"app.notizia","id":8}'),
            chiamata(7, "eventi.emetti", '{"evento":"app.notizia","payload":null}'),
            chiamata(8, "eventi.emetti_a",
                     '{"destinazione":"altra","evento":"app.notizia","payload":{"k":4}}'),
        ])

    def test_ogni_risposta_chiude_la_sua_chiamata(self):
        self.assertEqual(self.detti["esiti"], {
            "valore": {"valore": {"x": [1, "\u00e8"]}},
            "rifiuto": {"errore": "Command app.rifiuto not allowed by ACL"},
            "byte": {"valore": None},
            "emit": {"valore": None},
            "emitTo": {"valore": None},
        })

    def test_gli_eventi_arrivano_a_chi_ascolta_finche_ascolta(self):
        # The listener that throws neither stops the other nor hides its
        # error (raised on its own, the page told only that one was), and
        # still hears the event that the stopped one no longer does.
        self.assertEqual(self.detti["sentiti"],
                         [{"evento": "app.notizia", "id": 8, "payload": {"k": 1}}])
        self.assertEqual(len(self.detti["errori"]), 2)

    def test_una_cornice_e_rifiutata_senza_scrivere_sul_canale(self):
        self.assertEqual(self.detti["cornice"],
                         {"errore": "Command app.valore not allowed by ACL", "inviati": 0})


if __name__ == "__main__":
    unittest.main()
