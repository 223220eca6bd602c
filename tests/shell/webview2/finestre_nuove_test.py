"""New windows the page asks for (window.open, a link aimed at another
target), under Wine with the stand-in engine: the console lets the engine make
none, and hands only a web address the user asked for to Windows'
ShellExecuteW, watched in the console's import table, which starts nothing."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from motore_test import CONSOLE_URL, Copione, SuCopione  # noqa: E402

GUIDA = "https://esempio.example/guida/perch%C3%A9?x=1&y=%22#sezione"
# SW_SHOWNORMAL
NORMALE = 1
# What the page asks for, whether the user did, and whether the engine could
# give its address; only the first goes to the browser.
RICHIESTE = (
    (GUIDA, True, True),
    ("https://esempio.example/pubblicita", False, True),
    ("file:///C:/x", True, True),
    ("javascript:alert(1)", True, True),
    ("data:text/html,<b>x</b>", True, True),
    ("about:blank", True, True),
    ("ms-settings:privacy", True, True),
    ("https://esempio.example/\" --altro", True, True),
    ("https://esempio.example/" + "a" * (8 * 1024), True, True),
    ("https://esempio.example/illeggibile", True, False),
)


def copione():
    c = Copione()
    c.passo("attendi", "Navigate", "1")
    c.naviga(CONSOLE_URL)
    for uri, dall_utente, leggibile in RICHIESTE:
        c.passo("finestra", uri, "1" if dall_utente else "0", *(() if leggibile else ("rotta",)))
    c.passo("chiudi")
    return c


class FinestreNuove(SuCopione):
    cartella = "finestre-nuove"
    scrivi_copione = staticmethod(copione)

    def test_il_copione_e_recitato_fino_in_fondo(self):
        self.assertRecitato()
        self.assertEqual(len(self.di("passo")), len(self.copione.righe))

    def test_nessuna_finestra_solo_il_clic_va_al_browser(self):
        # The watch is in place: a call would have been seen.
        self.assertEqual(self.di("aggancio_shell"), [[1]])
        nomi = [c[0] for c in self.chiamate]
        self.assertIn("add_NewWindowRequested", nomi, "no handler for new windows")
        self.assertLess(nomi.index("add_NewWindowRequested"), nomi.index("Navigate"))
        # Every request is taken as dealt with, the unreadable one too, and
        # none gets a view of the console's.
        self.assertEqual(self.di("NewWindowRequestedEventArgs.put_Handled"),
                         [[uri, 1] for uri, _, _ in RICHIESTE])
        self.assertEqual(self.di("NewWindowRequestedEventArgs.put_NewWindow"), [])
        # The one address, exactly as the engine gave it.
        self.assertEqual(self.di("ShellExecuteW"), [[0, "open", GUIDA, None, None, NORMALE]])
        # Handed over only once the engine's handler has returned:
        # ShellExecuteW may wait on the shell (its COM calls, DDE, an error
        # dialog) running this thread's messages, a nested loop WebView2
        # allows no handler of its events.
        fine = self.chiamate.index(["NewWindowRequested.fine", GUIDA])
        self.assertGreater(nomi.index("ShellExecuteW"), fine)


if __name__ == "__main__":
    unittest.main()
