"""Another program sends and posts to every window of the running console
(under Wine, with the stand-in engine) the messages whose parameters Windows
gives as pointers, each with a pointer that is nothing in the console: the
console takes none of them for its own, and goes on answering its page."""

import json
import os
import subprocess
import unittest

from motore_test import (CONSOLE_URL, WINE, Copione, SuCopione, copione_guasti_ripetuti,
                         quando_la_pagina_e_chiesta)

MESSAGGI_ESTRANEI = os.environ["ORVANE_MESSAGGI_ESTRANEI"]


def copione():
    c = Copione()
    c.passo("attendi", "Navigate", "1")
    c.naviga(CONSOLE_URL)
    # The other program's messages come while the console waits here; its
    # hand-over, sent after all of them, reloads the page.
    c.passo("attendi", "Reload", "1")
    c.naviga(CONSOLE_URL)
    c.chiama(1, CONSOLE_URL, "app.nome", atteso=(True, "Orvane Console"))
    c.attendi_messaggi()
    c.passo("chiudi")
    return c


class MessaggiEstranei(SuCopione):
    cartella = "messaggi-estranei"
    scrivi_copione = staticmethod(copione)

    @staticmethod
    def durante(recita):
        # Once the console has its window, its view and its page.
        return quando_la_pagina_e_chiesta(recita, lambda: subprocess.run(
            [WINE, MESSAGGI_ESTRANEI], env=recita.ambiente, capture_output=True, text=True,
            timeout=120))

    @property
    def mittente(self):
        return self.esito_durante

    def test_la_console_resta_in_piedi_e_risponde(self):
        self.assertIsNotNone(self.mittente, "the console never loaded its page")
        # Its main window, and its hand-over window at least.
        self.assertRegex(self.mittente.stdout, r"finestre ([2-9]|\d\d)")
        self.assertEqual(self.mittente.returncode, 0,
                         "the console stopped taking hand-overs: " + self.mittente.stdout)
        self.assertEqual(self.stato, 0, self.errori)
        self.assertEqual([c for c in self.chiamate if c[0] == "scaduto"], [],
                         "the console stopped answering the engine")
        self.assertEqual(len([c for c in self.chiamate if c[0] == "passo"]),
                         len(self.copione.righe))
        # The window keeps the size it was made with: no rectangle another
        # program pointed at was taken.
        self.assertEqual([c[1:] for c in self.chiamate if c[0] == "put_Bounds"],
                         [[0, 0, 1500, 950]])
        risposte = [(json.loads(testo), fonte) for nome, testo, fonte in
                    (c for c in self.chiamate if c[0] == "PostWebMessageAsJson")]
        self.assertEqual(len(risposte), 1)
        risposta, fonte = risposte[0]
        self.assertEqual(fonte, CONSOLE_URL)
        self.assertEqual((risposta["id"], risposta["ok"], json.loads(risposta["valore"])),
                         (1, True, "Orvane Console"))


class MessaggiEstraneiDuranteUnDialogo(SuCopione):
    """The same messages while the console shows a dialog, whose own message
    loop hands our windows what is posted to them: still nothing taken."""

    cartella = "messaggi-estranei-dialogo"
    scrivi_copione = staticmethod(copione_guasti_ripetuti)

    @staticmethod
    def durante(recita):
        dialogo = recita.schermo.aspetta_finestra("^Error$")
        mittente = None
        if dialogo:
            # Only posted: a message sent to the dialog itself is between it
            # and Windows.
            mittente = subprocess.run([WINE, MESSAGGI_ESTRANEI, "postati"], env=recita.ambiente,
                                      capture_output=True, text=True, timeout=120)
            recita.schermo.premi_invio(dialogo[0])
        return dialogo, mittente

    def test_il_dialogo_resta_e_la_console_finisce_come_deve(self):
        dialogo, mittente = self.esito_durante
        self.assertEqual(len(dialogo), 1, "no failure dialog")
        self.assertIsNotNone(mittente)
        self.assertEqual(mittente.returncode, 0, mittente.stdout)
        self.assertRegex(mittente.stdout, r"WM_DPICHANGED: inviati 0, postati [1-9]")
        self.assertEqual(self.stato, 1, self.errori)
        self.assertIn("il motore WebView2 si e' fermato piu' di 3 volte in un minuto",
                      self.errori)


if __name__ == "__main__":
    unittest.main()
