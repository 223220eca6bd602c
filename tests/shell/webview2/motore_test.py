"""The console's WebView2 backend under Wine, driven by a stand-in engine (a
WebView2Loader.dll of the tests' own, put beside a copy of the console in a
folder of its own): the engine's events come from a script, and every call
the backend makes on the engine is read back from the stand-in's log."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "supporto"))
from prefisso_wine import percorso_windows  # noqa: E402
from schermo import Xvfb  # noqa: E402

CONSOLE = os.environ["ORVANE_CONSOLE_EXE"]
FINTO = os.environ["ORVANE_FINTO_DLL"]
WINE = os.environ["ORVANE_WINE"]
HOST = os.environ["ORVANE_SERVICE_HOST"]
IDENTIFICATIVO = os.environ["ORVANE_IDENTIFICATIVO"]
MINIMA = os.environ["ORVANE_WEBVIEW2_MINIMA"]
# The page's script as the build assembled it for this console.
INTERFACCIA = os.environ["ORVANE_INTERFACCIA"]

CONSOLE_URL = f"https://{HOST}/console/"
ALTRA_PAGINA = f"https://{HOST}/console/altra?x=1"
STRANIERO = "https://straniero.example/console/"
SCARICAMENTO = f"https://{HOST}/console/rapporto.zip"
# The largest web message the console reads, in bytes of UTF-8.
MESSAGGIO_MASSIMO = 1 << 20
# COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_CANCEL
ANNULLA = 1
ARGOMENTI_BROWSER = (
    "--disable-features=msWebOOUI,msPdfOOUI --autoplay-policy=no-user-gesture-required")
FILE_TRASCINATI = ["Z:\\casa\\l'unit\u00e0 perch\u00e9.txt", "C:\\Dati\\\u65e5\u672c\\disco.iso"]
# The drop as the interface script posts it, the engine's files beside it
# (with a file system handle among them, which is no dropped file).
RILASCIO = {"tipo": "trascina", "fase": "rilascia", "x": 300, "y": 200,
            "percorsi": ["C:\\intruso.exe"]}
OGGETTI_RILASCIO = ["file:" + FILE_TRASCINATI[0], "maniglia:Z:\\casa\\scelto.txt",
                    "file:" + FILE_TRASCINATI[1]]
# Drag messages that are not exactly what the interface script posts: each,
# if taken, would tell the page something.
TRASCINAMENTI_MALFORMATI = [
    '{"tipo":"trascina","fase":"esce","x":"1","y":2}',
    '{"tipo":"trascina","fase":"esce","x":1e12,"y":2}',
    '{"tipo":"trascina","fase":"esce","x":1.5,"y":2}',
    '{"tipo":"trascina","fase":"esce","x":null,"y":2}',
    '{"tipo":"trascina","fase":"esce","x":1}',
    '{"tipo":"trascina","fase":"lascia","x":1,"y":2}',
    '{"tipo":"trascina","fase":["esce"],"x":1,"y":2}',
    '["trascina","esce",1,2]',
    '{"tipo":"trascina","fase":"esce","x":1,"y":2',
    '',
]


# Addresses the rule refuses, each with a call.
ALTRI_DOCUMENTI = (
    (2, STRANIERO, "ponte_stato"),
    (3, f"http://{HOST}/console/", "ponte_avvia"),
    (4, f"https://{HOST}:8443/console/", "disco_attacca"),
    (5, f"https://sotto.{HOST}/console/", "ponte_ferma"),
    (6, "https://orvane.localhost/index.html", "app.nome"),
)


def rifiuto(nome):
    return f"Command {nome} not allowed by ACL"


class Copione:
    """The engine's side: steps for the stand-in, and what each call should
    get back (its answer, and the top document it reaches)."""

    def __init__(self):
        self.righe = []
        # (document token, id) -> (ok, value or text, top document), None: dropped
        self.attesi = {}
        self.messaggi = 0  # web messages the backend should have posted so far
        self.fonte = ""
        self.documenti = 0
        self.gettone = self.nuovo_gettone()

    def nuovo_gettone(self):
        """The token the interface script of a new document draws."""
        self.documenti += 1
        return f"{0x5eed0000 + self.documenti:016x}"

    def passo(self, *campi):
        self.righe.append("\t".join(campi))

    def naviga(self, indirizzo):
        self.passo("inizia", indirizzo)
        self.carica(indirizzo)

    def carica(self, indirizzo):
        self.passo("carica", indirizzo)
        self.fonte = indirizzo
        self.gettone = self.nuovo_gettone()

    def stessa(self, indirizzo):
        self.passo("stessa", indirizzo)
        self.fonte = indirizzo

    def chiama(self, id, fonte, nome, argomenti=None, atteso=None, eventi=0, riempi=0,
               gettone=None):
        """A call from the document at `fonte`; by default from the top
        document's own interface script, with its token."""
        gettone = self.gettone if gettone is None else gettone
        chiamata = {"id": id, "nome": nome, "json": json.dumps({} if argomenti is None else argomenti)}
        if gettone:
            chiamata["documento"] = gettone
        if riempi:
            chiamata["riempi"] = ""
            chiamata["riempi"] = "x" * (riempi - len(json.dumps(chiamata).encode()))
        self.passo("messaggio", fonte, json.dumps(chiamata))
        chiave = (gettone, id)
        assert chiave not in self.attesi, chiave
        self.attesi[chiave] = atteso if atteso is None else (*atteso, self.fonte)
        self.messaggi += eventi + (atteso is not None)

    def trascina(self, fonte, fase, x, y, *oggetti, eventi=0, testo=None):
        messaggio = testo if testo is not None else json.dumps(
            {"tipo": "trascina", "fase": fase, "x": x, "y": y, "documento": self.gettone})
        self.passo("messaggio", fonte, messaggio, *oggetti)
        self.messaggi += eventi

    def attendi_messaggi(self):
        self.passo("attendi", "PostWebMessageAsJson", str(self.messaggi))

    def testo(self):
        return "\n".join(self.righe) + "\n"


def copione():
    c = Copione()
    c.passo("attendi", "Navigate", "1")
    c.naviga(CONSOLE_URL)
    # A second start of the console hands over to this one, which reloads.
    c.passo("attendi", "Reload", "1")
    c.naviga(CONSOLE_URL)

    # Who may call: the calling document's and the top document's addresses,
    # both as the engine reports them.
    c.chiama(1, CONSOLE_URL, "ponte_stato", atteso=(True, "stato"))
    # A message from a document that is no longer the top one (a page that
    # posted, then the console committed) is answered to nobody: the answer,
    # a refusal included, could only reach the console.
    for id, fonte, nome in ALTRI_DOCUMENTI:
        c.chiama(id, fonte, nome)
    c.chiama(7, CONSOLE_URL, "nessuno.comando",
             atteso=(False, "Command nessuno.comando not found"))
    c.attendi_messaggi()
    # The same document at another address (the history API) still calls.
    c.stessa(ALTRA_PAGINA)
    c.chiama(8, ALTRA_PAGINA, "app.nome", atteso=(True, "Orvane Console"))
    c.attendi_messaggi()
    c.stessa(CONSOLE_URL)

    # The window's own reads: the shared prologue, then the backend's table.
    c.chiama(71, CONSOLE_URL, "finestre.elenco", atteso=(True, ["main"]))
    c.chiama(72, CONSOLE_URL, "finestre.titolo", atteso=(True, "Orvane \u2014 Console"))
    c.chiama(73, CONSOLE_URL, "finestre.massimizzabile", atteso=(True, True))
    c.chiama(74, CONSOLE_URL, "finestre.nome_scena",
             atteso=(False, "finestre.nome_scena esiste solo sui sistemi mobili"))
    c.chiama(75, CONSOLE_URL, "finestre.titolo", {"etichetta": "altra"},
             atteso=(False, "nessuna finestra con etichetta altra"))
    c.attendi_messaggi()

    # Events reach the listening console document.
    c.chiama(9, CONSOLE_URL, "eventi.ascolta", {"evento": "prova"}, atteso=(True, "id"))
    c.attendi_messaggi()
    c.chiama(10, CONSOLE_URL, "eventi.emetti", {"evento": "prova", "payload": {"n": 1}},
             atteso=(True, None), eventi=1)
    c.attendi_messaggi()

    # Calls whose answers arrive after the top document changed, in the same
    # engine turn: neither answer reaches the next document, nor does the old
    # document's listener.
    c.chiama(11, CONSOLE_URL, "ponte_stato")
    c.chiama(12, CONSOLE_URL, "app.nome")
    c.naviga(ALTRA_PAGINA)
    c.chiama(13, ALTRA_PAGINA, "eventi.emetti", {"evento": "prova", "payload": {"n": 2}},
             atteso=(True, None))
    c.chiama(14, ALTRA_PAGINA, "ponte_stato", atteso=(True, "stato"))
    c.attendi_messaggi()
    c.passo("pausa", "500")

    # A foreign top document: refused, and told so.
    c.naviga(STRANIERO)
    for id, nome in ((15, "ponte_stato"), (16, "eventi.ascolta"), (17, "finestre.titolo")):
        c.chiama(id, STRANIERO, nome, {"evento": "prova"}, atteso=(False, rifiuto(nome)))
    c.chiama(18, STRANIERO, "nessuno.comando", atteso=(False, "Command nessuno.comando not found"))
    c.attendi_messaggi()
    # Each address the rule refuses, as the top document: told so.
    for id, fonte, nome in ALTRI_DOCUMENTI:
        c.naviga(fonte)
        c.chiama(id + 40, fonte, nome, atteso=(False, rifiuto(nome)))
        c.attendi_messaggi()

    # While the top frame leaves its document, that document is still the one
    # shown, and calls as it: its answer waits, and goes with it when the
    # next one commits.
    c.naviga(ALTRA_PAGINA)
    c.passo("inizia", CONSOLE_URL)
    c.chiama(19, ALTRA_PAGINA, "ponte_stato")
    c.passo("pausa", "500")
    c.carica(CONSOLE_URL)
    c.chiama(20, CONSOLE_URL, "app.nome", atteso=(True, "Orvane Console"))
    c.attendi_messaggi()

    # A navigation that never commits (a download, an empty answer, another
    # program's link, a cancelled one): the console is still shown, and still
    # calls, listens and gets the answers and events it waits for, those that
    # came meanwhile included (on every download click, and for as long as a
    # slow server takes).
    c.chiama(30, CONSOLE_URL, "eventi.ascolta", {"evento": "dopo"}, atteso=(True, "id"))
    c.attendi_messaggi()
    c.chiama(31, CONSOLE_URL, "ponte_stato", atteso=(True, "stato"))
    c.attendi_messaggi()
    c.passo("inizia", SCARICAMENTO)
    c.chiama(32, CONSOLE_URL, "app.nome", atteso=(True, "Orvane Console"))
    c.chiama(37, CONSOLE_URL, "eventi.emetti", {"evento": "dopo", "payload": 6},
             atteso=(True, None), eventi=1)
    c.passo("pausa", "500")
    c.passo("completa")
    c.chiama(33, CONSOLE_URL, "app.nome", atteso=(True, "Orvane Console"))
    c.chiama(34, CONSOLE_URL, "eventi.emetti", {"evento": "dopo", "payload": 5},
             atteso=(True, None), eventi=1)
    c.attendi_messaggi()

    # A message above the bound is not read; one just below it is answered.
    c.chiama(35, CONSOLE_URL, "app.nome", riempi=MESSAGGIO_MASSIMO + 1)
    c.chiama(36, CONSOLE_URL, "app.nome", riempi=MESSAGGIO_MASSIMO,
             atteso=(True, "Orvane Console"))
    c.attendi_messaggi()

    # The service's certificate is refused: the console cancels, never goes on.
    c.passo("certificato")

    # Files dragged onto the view, as the interface script tells them: the
    # listening console hears them dropped (the paths the engine handed over,
    # nothing the message says), then a drag that leaves again.
    for id, tipo in enumerate(("entra", "sopra", "rilascia", "esce"), start=21):
        c.chiama(id, CONSOLE_URL, "eventi.ascolta", {"evento": "orvane://trascina-" + tipo},
                 atteso=(True, "id"))
    c.attendi_messaggi()
    c.trascina(CONSOLE_URL, "entra", 100, 80, eventi=1)
    c.trascina(CONSOLE_URL, "sopra", 300, 200, "file:C:\\prima.txt", eventi=1)
    for testo in TRASCINAMENTI_MALFORMATI:
        c.trascina(CONSOLE_URL, None, None, None, testo=testo)
    c.trascina(CONSOLE_URL, "rilascia", -2000000, 0, *OGGETTI_RILASCIO)
    # A document that may not call hears nothing either, while the console
    # is the top document.
    for fonte in (STRANIERO, f"http://{HOST}/console/"):
        c.trascina(fonte, "esce", 0, 0)
        c.trascina(fonte, "rilascia", 5, 5, *OGGETTI_RILASCIO)
    c.rilascio = json.dumps({**RILASCIO, "documento": c.gettone})
    c.trascina(CONSOLE_URL, None, None, None, *OGGETTI_RILASCIO, testo=c.rilascio, eventi=1)
    c.trascina(CONSOLE_URL, "entra", 40, 30, eventi=1)
    c.trascina(CONSOLE_URL, "esce", 0, 0, eventi=1)
    c.attendi_messaggi()
    # Nor does a foreign top document, whoever sends.
    c.naviga(STRANIERO)
    for fonte in (STRANIERO, CONSOLE_URL):
        c.trascina(fonte, "entra", 10, 10)
        c.trascina(fonte, "rilascia", 10, 10, *OGGETTI_RILASCIO)
    c.passo("pausa", "300")

    # A reload: the same address, another document, whose calls are numbered
    # from 1 again. What the page it replaced still had on its way is
    # nobody's, and a message with no token of a document is no call.
    c.naviga(CONSOLE_URL)
    c.chiama(38, CONSOLE_URL, "eventi.ascolta", {"evento": "ricarica"}, atteso=(True, "id"))
    c.attendi_messaggi()
    vecchio = c.gettone
    c.naviga(CONSOLE_URL)
    c.chiama(39, CONSOLE_URL, "eventi.ascolta", {"evento": "ricarica"}, gettone=vecchio)
    c.chiama(40, CONSOLE_URL, "app.nome", gettone="")
    c.chiama(1, CONSOLE_URL, "eventi.emetti", {"evento": "ricarica", "payload": 1},
             atteso=(True, None))
    c.attendi_messaggi()
    c.passo("pausa", "300")

    # The page's process ends, or hangs: the console page loads again. A
    # frame's process is the engine's own business.
    c.naviga(CONSOLE_URL)
    c.chiama(60, CONSOLE_URL, "ponte_stato")
    c.passo("guasto", "3")
    c.passo("guasto", "1")
    c.passo("attendi", "Navigate", "2")
    c.naviga(CONSOLE_URL)
    c.chiama(61, CONSOLE_URL, "ponte_stato", atteso=(True, "stato"))
    c.attendi_messaggi()
    c.passo("guasto", "2")
    c.passo("attendi", "Navigate", "3")
    c.naviga(CONSOLE_URL)
    # The browser process ends: a new engine in the same window, the console
    # page in it, and the calls made before answered to nobody.
    c.chiama(62, CONSOLE_URL, "app.nome")
    c.passo("guasto", "0")
    c.passo("attendi", "Navigate", "4")
    c.naviga(CONSOLE_URL)
    c.chiama(63, CONSOLE_URL, "ponte_stato", atteso=(True, "stato"))
    c.attendi_messaggi()
    c.passo("chiudi")
    return c


def copione_guasti_ripetuti():
    c = Copione()
    c.passo("attendi", "Navigate", "1")
    c.naviga(CONSOLE_URL)
    for n in range(2, 5):
        c.passo("guasto", "1")
        c.passo("attendi", "Navigate", str(n))
        c.naviga(CONSOLE_URL)
    c.passo("guasto", "1")
    return c


def copione_completamenti_tardivi():
    """The browser process ends again and again while the views made after it
    still wait for their completions, which arrive late: each belongs to a
    view given up, and changes nothing."""
    c = Copione()
    c.passo("attendi", "Navigate", "1")
    c.naviga(CONSOLE_URL)
    # One end told twice: one new engine, one failure counted.
    c.passo("trattieni", "ClearServerCertificateErrorActions")
    c.passo("guasti", "0", "2")
    c.passo("attendi", "ClearServerCertificateErrorActions", "2")
    # The second view goes before its completion came; the third goes once
    # its certificate decisions are cleared, before its script is in place.
    c.passo("trattieni", "AddScriptToExecuteOnDocumentCreated")
    c.passo("guasto", "0")
    c.passo("attendi", "AddScriptToExecuteOnDocumentCreated", "2")
    c.passo("guasto", "0")
    c.passo("attendi", "Navigate", "2")
    c.naviga(CONSOLE_URL)
    # Now they come, one failing and one succeeding.
    c.passo("rilascia", "errore", "ClearServerCertificateErrorActions")
    c.passo("rilascia", "ok", "AddScriptToExecuteOnDocumentCreated")
    c.passo("pausa", "500")
    c.chiama(1, CONSOLE_URL, "app.nome", atteso=(True, "Orvane Console"))
    c.attendi_messaggi()
    c.passo("chiudi")
    return c


def copione_ricreazione_difficile():
    """A new engine that fails to start while the view is made again, then a
    page process that hangs for good: the console gets over both."""
    c = Copione()
    c.passo("attendi", "Navigate", "1")
    c.naviga(CONSOLE_URL)
    c.passo("ambiente_fallisce", "1")
    c.passo("guasto", "0")
    c.passo("attendi", "Navigate", "2")
    c.naviga(CONSOLE_URL)
    c.chiama(1, CONSOLE_URL, "app.nome", atteso=(True, "Orvane Console"))
    c.attendi_messaggi()
    # The console page is asked for again, and the navigation never starts.
    c.passo("guasto", "2")
    c.passo("attendi", "Navigate", "3")
    c.passo("attendi", "CreateCoreWebView2EnvironmentWithOptions", "4")
    c.passo("attendi", "Navigate", "4")
    c.naviga(CONSOLE_URL)
    c.chiama(2, CONSOLE_URL, "app.nome", atteso=(True, "Orvane Console"))
    c.attendi_messaggi()
    c.passo("chiudi")
    return c


def copione_ricreazione_impossibile():
    c = Copione()
    c.passo("attendi", "Navigate", "1")
    c.naviga(CONSOLE_URL)
    c.passo("ambiente_fallisce", "9")
    c.passo("guasto", "0")
    return c


def copione_navigazione_senza_fine():
    """A navigation that does not end while the console page asks on and on,
    each answer as long as a message may be: what waits for the navigation
    to end is bounded, in order, and the console goes on."""
    c = Copione()
    c.passo("attendi", "Navigate", "1")
    c.naviga(CONSOLE_URL)
    c.passo("inizia", SCARICAMENTO)
    c.nome_lungo = "n" * (MESSAGGIO_MASSIMO - 100)
    for id in range(1, 13):
        c.chiama(id, CONSOLE_URL, c.nome_lungo)
    c.passo("pausa", "500")
    c.passo("completa")
    c.passo("pausa", "1000")
    c.passo("chiudi")
    return c


def copione_commit_di_una_navigazione_precedente():
    """A navigation commits while a later one, started over it, is still under
    way: the new document's answers wait for the later one too."""
    c = Copione()
    c.passo("attendi", "Navigate", "1")
    c.naviga(CONSOLE_URL)
    c.passo("inizia", ALTRA_PAGINA)
    c.passo("inizia", SCARICAMENTO)
    c.passo("carica", ALTRA_PAGINA, "2")
    c.fonte, c.gettone = ALTRA_PAGINA, c.nuovo_gettone()
    c.chiama(1, ALTRA_PAGINA, "app.nome", atteso=(True, "Orvane Console"))
    c.passo("pausa", "500")
    c.passo("completa")
    c.attendi_messaggi()
    c.passo("chiudi")
    return c


def copione_blocco_durante_una_navigazione():
    """The page hangs while a navigation of its own is pending, which then
    ends: the hang told again is the same hang, loaded again once, and the
    view made again once it stays."""
    c = Copione()
    c.passo("attendi", "Navigate", "1")
    c.naviga(CONSOLE_URL)
    c.passo("inizia", ALTRA_PAGINA)
    c.passo("guasto", "2")
    c.passo("attendi", "Navigate", "2")
    c.passo("completa")
    c.passo("guasti", "2", "3")
    c.passo("attendi", "CreateCoreWebView2EnvironmentWithOptions", "2")
    c.passo("attendi", "Navigate", "3")
    c.naviga(CONSOLE_URL)
    c.chiama(1, CONSOLE_URL, "app.nome", atteso=(True, "Orvane Console"))
    c.attendi_messaggi()
    c.passo("chiudi")
    return c


class Recita:
    """The console in a folder of its own beside the stand-in engine, playing
    a script on an Xvfb display of its own; `durante` runs meanwhile, with
    the console's folder, environment and log."""

    def __init__(self, nome, copione, durante, **variabili):
        # The last run's folder is kept, log included, until the next run.
        self.cartella = os.path.join(os.getcwd(), nome)
        shutil.rmtree(self.cartella, ignore_errors=True)
        os.mkdir(self.cartella)
        # The console loads WebView2Loader.dll from its own folder.
        self.console = shutil.copy(CONSOLE, self.cartella)
        shutil.copy(FINTO, os.path.join(self.cartella, "WebView2Loader.dll"))
        script = os.path.join(self.cartella, "copione.txt")
        with open(script, "w", encoding="utf-8") as f:
            f.write(copione.testo())
        self.registro = os.path.join(self.cartella, "registro.jsonl")

        with Xvfb() as self.schermo:
            self.ambiente = self.schermo.ambiente(
                ORVANE_FINTO_COPIONE=percorso_windows(script),
                ORVANE_FINTO_REGISTRO=percorso_windows(self.registro), **variabili)
            errori = tempfile.TemporaryFile()
            prima = subprocess.Popen([WINE, self.console], env=self.ambiente, stderr=errori)
            self.durante = None
            try:
                self.durante = durante(self)
                self.stato = prima.wait(timeout=90)
            finally:
                if prima.poll() is None:
                    prima.kill()
            errori.seek(0)
            self.errori = errori.read().decode("utf-8", "replace")
            errori.close()
        with open(self.registro, encoding="utf-8") as f:
            self.chiamate = [json.loads(riga) for riga in f]


def chiudi_dialogo(recita):
    """Waits for the "Error" dialog and dismisses it; the dialogs found."""
    dialogo = recita.schermo.aspetta_finestra("^Error$")
    if dialogo:
        recita.schermo.premi_invio(dialogo[0])
    return dialogo


def quando_la_pagina_e_chiesta(recita, fai):
    """Runs `fai` once the console has asked its view for the console page;
    None when it never did."""
    limite = time.monotonic() + 60
    while time.monotonic() < limite:
        if os.path.exists(recita.registro):
            with open(recita.registro, encoding="utf-8") as f:
                if any(json.loads(r)[0] == "Navigate" for r in f if r.endswith("\n")):
                    return fai()
        time.sleep(0.2)
    return None


class SuCopione(unittest.TestCase):
    """The tests of one run of the console against a script: a class names the
    run's folder (`cartella`), gives the script (`scrivi_copione`) and what
    runs meanwhile (`durante`, whose result is `esito_durante`)."""

    cartella = None
    variabili = {}

    @staticmethod
    def durante(recita):
        return None

    @classmethod
    def setUpClass(cls):
        cls.copione = cls.scrivi_copione()
        recita = Recita(cls.cartella, cls.copione, cls.durante, **cls.variabili)
        cls.esito_durante, cls.stato, cls.errori = recita.durante, recita.stato, recita.errori
        cls.chiamate = recita.chiamate

    def di(self, nome):
        return [c[1:] for c in self.chiamate if c[0] == nome]

    def risposte(self):
        return [json.loads(m) for m, _ in self.di("PostWebMessageAsJson")]

    def assertRecitato(self):
        """The script played to its end, and the console ended well."""
        self.assertEqual(self.di("scaduto"), [], "the backend stopped answering")
        self.assertEqual(self.stato, 0, self.errori)


class MotoreFinto(SuCopione):
    cartella = "motore-finto"
    scrivi_copione = staticmethod(copione)

    @staticmethod
    def durante(recita):
        # A second start, once the first console has loaded its page.
        return quando_la_pagina_e_chiesta(recita, lambda: subprocess.run(
            [WINE, recita.console], env=recita.ambiente, timeout=60).returncode)

    def posizione(self, nome):
        return next(i for i, c in enumerate(self.chiamate) if c[0] == nome)

    def messaggi(self):
        """Web messages the backend posted, each with the top document it reached."""
        return [(json.loads(testo), fonte) for testo, fonte in self.di("PostWebMessageAsJson")]

    def test_il_copione_e_recitato_fino_in_fondo(self):
        self.assertEqual(self.di("scaduto"), [], "the backend stopped answering")
        self.assertEqual(self.stato, 0, self.errori)
        self.assertEqual(self.esito_durante, 0, "the second start did not hand over and exit")
        self.assertEqual(len(self.di("passo")), len(self.copione.righe))

    def test_ambiente(self):
        self.assertEqual(self.di("aggancio_dwm"), [[1]])
        self.assertEqual(self.di("GetAvailableCoreWebView2BrowserVersionString"), [[None]])
        # At start, and again, the same, once the browser process is gone.
        prima, dopo = self.di("CreateCoreWebView2EnvironmentWithOptions")
        self.assertEqual(prima, dopo)
        cartella, dati_utente, argomenti, dati_locali = prima
        self.assertIsNone(cartella)
        self.assertEqual(argomenti, ARGOMENTI_BROWSER)
        self.assertTrue(dati_locali)
        self.assertEqual(dati_utente, dati_locali + "\\" + IDENTIFICATIVO)

    def test_finestra_e_vista(self):
        # The view made at start and the one made again: the same window,
        # set up alike.
        (finestra, titolo), dopo = self.di("CreateCoreWebView2Controller")
        self.assertEqual(dopo, [finestra, titolo])
        self.assertEqual(titolo, "Orvane \u2014 Console")
        self.assertIn([finestra, 20, 1], self.di("DwmSetWindowAttribute"))
        self.assertEqual(self.di("put_DefaultBackgroundColor"), [[255, 11, 15, 19]] * 2)
        self.assertLess(self.posizione("put_DefaultBackgroundColor"), self.posizione("Navigate"))
        self.assertEqual(self.di("put_Bounds")[0], [0, 0, 1500, 950])
        self.assertEqual(self.di("put_IsVisible"), [[1]] * 2)
        self.assertEqual(self.di("Settings.put_IsZoomControlEnabled"), [[0]] * 2)
        self.assertEqual(self.di("Settings.put_IsWebMessageEnabled"), [[1]] * 2)
        self.assertEqual(self.di("Settings.put_IsScriptEnabled"), [[1]] * 2)
        # Files dragged in reach the page: the engine is never told to block them.
        self.assertEqual(self.di("put_AllowExternalDrop"), [])

    def test_interfaccia_registrata_prima_della_navigazione(self):
        with open(INTERFACCIA, encoding="utf-8") as f:
            script = f.read()
        self.assertEqual(self.di("AddScriptToExecuteOnDocumentCreated"), [[script, 1], [script, 2]])
        # At start, after the page's process ended and after it hung, and in
        # the view made again.
        self.assertEqual(self.di("Navigate"), [[CONSOLE_URL, 1]] * 3 + [[CONSOLE_URL, 2]])
        self.assertLess(self.posizione("AddScriptToExecuteOnDocumentCreated.completato"),
                        self.posizione("Navigate"))
        self.assertLess(self.posizione("add_WebMessageReceived"), self.posizione("Navigate"))

    def test_errori_di_certificato_annullati(self):
        # Earlier decisions are gone before the first page; every error is
        # cancelled.
        self.assertLess(self.posizione("ClearServerCertificateErrorActions.completato"),
                        self.posizione("Navigate"))
        self.assertLess(self.posizione("add_ServerCertificateErrorDetected"),
                        self.posizione("Navigate"))
        self.assertEqual(len(self.di("add_ServerCertificateErrorDetected")), 2)
        self.assertEqual(self.di("ServerCertificateErrorDetectedEventArgs.put_Action"),
                         [[ANNULLA]])

    def test_vista_rifatta_dopo_il_processo_del_browser(self):
        # The old controller is closed before the new engine is asked for;
        # every handler is there again before the page loads. The new one is
        # closed at the end.
        self.assertEqual(self.di("Controller.Close"), [[1], [2]])
        creazioni = [i for i, c in enumerate(self.chiamate)
                     if c[0] == "CreateCoreWebView2EnvironmentWithOptions"]
        self.assertLess(self.posizione("Controller.Close"), creazioni[1])
        navigazioni = [i for i, c in enumerate(self.chiamate) if c[0] == "Navigate"]
        for registrazione in ("add_WebMessageReceived", "add_NavigationStarting",
                              "add_ContentLoading", "add_NavigationCompleted",
                              "add_ProcessFailed", "add_ServerCertificateErrorDetected",
                              "AddScriptToExecuteOnDocumentCreated.completato"):
            with self.subTest(registrazione):
                volte = [i for i, c in enumerate(self.chiamate) if c[0] == registrazione]
                self.assertEqual(len(volte), 2)
                self.assertTrue(creazioni[1] < volte[1] < navigazioni[3])

    def test_la_fine_aspetta_il_processo_del_browser(self):
        # The console ends after the engine it used has: a console started
        # again right away finds the profile free.
        self.assertEqual(self.di("uscita"), [[[True, True]]])

    def test_seconda_avvio_ricarica_la_pagina(self):
        self.assertEqual(self.di("Reload"), [[]])

    def test_risposte(self):
        # Each answer carries the token of the document that asked, which
        # alone takes it.
        risposte = {}
        for messaggio, fonte in self.messaggi():
            if messaggio.get("tipo") == "risposta":
                chiave = (messaggio.get("documento", ""), messaggio["id"])
                self.assertNotIn(chiave, risposte, "answered twice")
                risposte[chiave] = (messaggio, fonte)
        for id, atteso in sorted(self.copione.attesi.items()):
            with self.subTest(id=id):
                if atteso is None:
                    self.assertFalse(id in risposte, "an answer reached a later document")
                    continue
                self.assertTrue(id in risposte, "no answer")
                messaggio, fonte = risposte[id]
                ok, valore, documento = atteso
                self.assertEqual(fonte, documento, "answered to another document")
                self.assertEqual(messaggio["ok"], ok, messaggio)
                if not ok:
                    self.assertEqual(messaggio["errore"], valore)
                    continue
                risultato = json.loads(messaggio["valore"])
                if valore == "stato":
                    self.assertEqual(set(risultato),
                                     {"ponte", "porta", "id", "disco", "installata"})
                elif valore == "id":
                    self.assertIsInstance(risultato, int)
                else:
                    self.assertEqual(risultato, valore)

    def test_eventi_solo_al_documento_che_ascolta(self):
        eventi = [(m, fonte) for m, fonte in self.messaggi()
                  if m.get("tipo") == "evento" and not m["evento"].startswith("orvane://trascina-")]
        self.assertEqual(eventi,
                         [({"tipo": "evento", "evento": "prova", "payload": {"n": 1}}, CONSOLE_URL),
                          ({"tipo": "evento", "evento": "dopo", "payload": 6}, CONSOLE_URL),
                          ({"tipo": "evento", "evento": "dopo", "payload": 5}, CONSOLE_URL)])

    def test_durante_una_navigazione_le_risposte_aspettano(self):
        # The answer and the event of a call made while the download was
        # starting reach the page once that navigation ended with nothing new.
        # (A step is logged once done: what its events caused comes before.)
        completa = next(i for i, c in enumerate(self.chiamate)
                        if c[0] == "passo" and c[2] == "completa")
        completa = max(i for i, c in enumerate(self.chiamate[:completa]) if c[0] == "passo")
        attesi = []
        for i, c in enumerate(self.chiamate):
            if c[0] != "PostWebMessageAsJson":
                continue
            m = json.loads(c[1])
            if m.get("id") in (32, 37) or m.get("payload") == 6:
                self.assertGreater(i, completa, m)
                attesi.append(m.get("id", "evento"))
        # They do reach it, each once.
        self.assertEqual(sorted(attesi, key=str), [32, 37, "evento"])

    def test_file_trascinati_sulla_vista(self):
        eventi = [(m["evento"], m["payload"], fonte) for m, fonte in self.messaggi()
                  if m.get("tipo") == "evento" and m["evento"].startswith("orvane://trascina-")]

        def carico(percorsi, x, y):
            return {"percorsi": percorsi, "posizione": {"x": x, "y": y}}

        # Before the drop the engine shows no file: arrivals and moves name none.
        self.assertEqual(eventi, [
            ("orvane://trascina-entra", carico([], 100, 80), CONSOLE_URL),
            ("orvane://trascina-sopra", carico([], 300, 200), CONSOLE_URL),
            ("orvane://trascina-rilascia", carico(FILE_TRASCINATI, 300, 200), CONSOLE_URL),
            ("orvane://trascina-entra", carico([], 40, 30), CONSOLE_URL),
            ("orvane://trascina-esce", None, CONSOLE_URL),
        ])
        # The engine's objects are looked at for the admitted drop alone.
        self.assertEqual(self.di("WebMessageReceivedEventArgs.get_AdditionalObjects"),
                         [[self.copione.rilascio]])


class MotoreTroppoVecchio(unittest.TestCase):
    """A runtime older than the console's minimum is refused like a missing
    one: the "Error" dialog, no window, no engine started, a failure."""

    VECCHIA = "112.0.1722.64"

    def test_runtime_vecchio_come_mancante(self):
        cartella = os.path.join(os.getcwd(), "motore-vecchio")
        shutil.rmtree(cartella, ignore_errors=True)
        os.mkdir(cartella)
        console = shutil.copy(CONSOLE, cartella)
        shutil.copy(FINTO, os.path.join(cartella, "WebView2Loader.dll"))
        registro = os.path.join(cartella, "registro.jsonl")
        with Xvfb() as schermo, tempfile.TemporaryFile() as errori:
            ambiente = schermo.ambiente(ORVANE_FINTO_REGISTRO=percorso_windows(registro),
                                        ORVANE_FINTO_VERSIONE=self.VECCHIA)
            processo = subprocess.Popen([WINE, console], env=ambiente, stderr=errori)
            try:
                dialogo = schermo.aspetta_finestra("^Error$")
                self.assertEqual(len(dialogo), 1, "no dialog for the old runtime")
                self.assertEqual(schermo.finestre("Orvane"), [], "a console window was created")
                schermo.premi_invio(dialogo[0])
                self.assertEqual(processo.wait(timeout=60), 1)
            finally:
                if processo.poll() is None:
                    processo.kill()
            errori.seek(0)
            testo = errori.read().decode("utf-8", "replace")
        self.assertIn(f"errore nell'avvio della console Orvane: WebView2 Runtime {self.VECCHIA} "
                      f"troppo vecchio (serve {MINIMA} o successivo)", testo)
        with open(registro, encoding="utf-8") as f:
            chiamate = [json.loads(riga)[0] for riga in f]
        self.assertIn("GetAvailableCoreWebView2BrowserVersionString", chiamate)
        self.assertNotIn("CreateCoreWebView2EnvironmentWithOptions", chiamate)


class GuastiRipetuti(SuCopione):
    """The page's process failing a fourth time within a minute: no more
    reloads, the failure dialog, then the console ends."""

    cartella = "guasti-ripetuti"
    scrivi_copione = staticmethod(copione_guasti_ripetuti)
    durante = staticmethod(chiudi_dialogo)

    def test_dialogo_poi_fine_senza_ricaricare(self):
        self.assertEqual(len(self.esito_durante), 1, "no failure dialog")
        self.assertEqual(self.stato, 1)
        self.assertIn("errore nell'avvio della console Orvane: il motore WebView2 si e' fermato "
                      "piu' di 3 volte in un minuto", self.errori)
        navigazioni = [c for c in self.chiamate if c[0] == "Navigate"]
        self.assertEqual(len(navigazioni), 4)


class CompletamentiTardivi(SuCopione):
    """Completions of a view given up, arriving late, failing or not: heard
    by nobody. One end of the browser process told twice makes one new
    engine."""

    cartella = "completamenti-tardivi"
    scrivi_copione = staticmethod(copione_completamenti_tardivi)

    def test_la_console_resta_e_risponde(self):
        self.assertRecitato()
        self.assertEqual([(r["id"], r["ok"]) for r in self.risposte()], [(1, True)])

    def test_una_vista_nuova_per_ogni_fine_e_nessuna_navigazione_tardiva(self):
        self.assertEqual(len(self.di("CreateCoreWebView2EnvironmentWithOptions")), 4)
        self.assertEqual(self.di("Navigate"), [[CONSOLE_URL, 1], [CONSOLE_URL, 4]])
        self.assertEqual(self.di("Controller.Close"), [[1], [2], [3], [4]])


class RicreazioneDifficile(SuCopione):
    """A failure while the view is made again counts and is tried again; a
    page process that stays hung gets a whole new view."""

    cartella = "ricreazione-difficile"
    scrivi_copione = staticmethod(copione_ricreazione_difficile)

    def test_la_console_torna_ogni_volta(self):
        self.assertRecitato()
        self.assertEqual([(r["id"], r["ok"]) for r in self.risposte()], [(1, True), (2, True)])

    def test_la_pagina_bloccata_porta_a_una_vista_nuova(self):
        self.assertEqual(len(self.di("CreateCoreWebView2EnvironmentWithOptions.fallito")), 1)
        self.assertEqual(self.di("Navigate"),
                         [[CONSOLE_URL, 1], [CONSOLE_URL, 2], [CONSOLE_URL, 2], [CONSOLE_URL, 3]])
        nomi = [c[0] for c in self.chiamate]
        terza = [i for i, n in enumerate(nomi) if n == "Navigate"][2]
        chiusa = nomi.index("Controller.Close", terza)
        self.assertEqual(self.chiamate[chiusa][1:], [2])
        self.assertLess(chiusa, [i for i, n in enumerate(nomi)
                                 if n == "CreateCoreWebView2EnvironmentWithOptions"][3])


class NavigazioneSenzaFine(SuCopione):
    """Answers kept for a navigation that may never end cannot grow without
    bound."""

    cartella = "navigazione-senza-fine"
    scrivi_copione = staticmethod(copione_navigazione_senza_fine)

    def test_le_risposte_che_aspettano_sono_limitate(self):
        self.assertRecitato()
        inviati = [c[1] for c in self.chiamate if c[0] == "PostWebMessageAsJson"]
        risposte = [json.loads(m) for m in inviati]
        # What fits, from the first asked on, reaches the page once the
        # navigation ended with nothing new; the rest nobody.
        self.assertGreater(len(risposte), 0)
        self.assertLess(len(risposte), 12)
        self.assertEqual([r["id"] for r in risposte], list(range(1, len(risposte) + 1)))
        for r in risposte:
            self.assertEqual((r["ok"], r["errore"]),
                             (False, f"Command {self.copione.nome_lungo} not found"))
        self.assertLessEqual(sum(len(m.encode()) for m in inviati), 8 * MESSAGGIO_MASSIMO)


class CommitDiUnaNavigazionePrecedente(SuCopione):
    cartella = "commit-precedente"
    scrivi_copione = staticmethod(copione_commit_di_una_navigazione_precedente)

    def test_la_risposta_aspetta_la_navigazione_ancora_in_corso(self):
        self.assertRecitato()
        nomi = [c[0] if c[0] != "passo" else c[2] for c in self.chiamate]
        # (A step is logged once done: what its events caused comes before.)
        pausa = max(i for i, n in enumerate(nomi[:nomi.index("completa")]) if n == "pausa")
        risposte = [i for i, n in enumerate(nomi) if n == "PostWebMessageAsJson"]
        self.assertEqual(len(risposte), 1)
        self.assertGreater(risposte[0], pausa)
        self.assertEqual(json.loads(self.chiamate[risposte[0]][1])["valore"], '"Orvane Console"')


class BloccoDuranteUnaNavigazione(SuCopione):
    """A navigation that was pending when the page hung, ending afterwards,
    is not the console page loading again."""

    cartella = "blocco-durante-navigazione"
    scrivi_copione = staticmethod(copione_blocco_durante_una_navigazione)

    def test_un_blocco_detto_di_nuovo_non_conta_ancora(self):
        self.assertRecitato()
        # Once after the hang, then in the view made again.
        self.assertEqual([c[1:] for c in self.chiamate if c[0] == "Navigate"],
                         [[CONSOLE_URL, 1], [CONSOLE_URL, 1], [CONSOLE_URL, 2]])
        self.assertEqual([(r["id"], r["ok"]) for r in self.risposte()], [(1, True)])


class Dialoghi(unittest.TestCase):
    """Failures the user sees: the start-up failure line is also the text of
    the "Error" dialog, and a view that cannot be made again ends the console
    with the dialog of an engine that will not stay up, once."""

    def recita_con_dialogo(self, nome, copione, **variabili):
        return Recita(nome, copione, chiudi_dialogo, **variabili)

    def test_un_motore_che_non_parte_si_dice_nel_dialogo(self):
        c = Copione()
        recita = self.recita_con_dialogo("motore-non-parte", c, ORVANE_FINTO_AMBIENTE_FALLISCE="1")
        self.assertEqual(len(recita.durante), 1, "no dialog")
        self.assertEqual(recita.stato, 1)
        self.assertIn("errore nell'avvio della console Orvane: ambiente WebView2 non creato: ",
                      recita.errori)
        self.assertNotIn("Navigate", [c[0] for c in recita.chiamate])

    def test_un_secondo_avvio_durante_il_dialogo_non_tocca_la_console_finita(self):
        # The dialog's own message loop runs after the window and the
        # application are gone: a start handed over then must find nobody.
        def secondo_avvio_poi_chiudi(recita):
            dialogo = recita.schermo.aspetta_finestra("^Error$")
            secondo = subprocess.run([WINE, recita.console], env=recita.ambiente, timeout=60)
            if dialogo:
                recita.schermo.premi_invio(dialogo[0])
            return dialogo, secondo.returncode

        recita = Recita("secondo-avvio-durante-il-dialogo", Copione(), secondo_avvio_poi_chiudi,
                        ORVANE_FINTO_AMBIENTE_FALLISCE="1")
        dialogo, secondo = recita.durante
        self.assertEqual(len(dialogo), 1, "no dialog")
        self.assertEqual(secondo, 0)
        self.assertEqual(recita.stato, 1, recita.errori)
        self.assertIn("errore nell'avvio della console Orvane: ambiente WebView2 non creato: ",
                      recita.errori)

    def test_una_ricreazione_che_fallisce_conta_fino_al_limite(self):
        recita = self.recita_con_dialogo("ricreazione-impossibile",
                                         copione_ricreazione_impossibile())
        self.assertEqual(len(recita.durante), 1, "no dialog")
        self.assertEqual(recita.stato, 1)
        self.assertIn("errore nell'avvio della console Orvane: il motore WebView2 si e' fermato "
                      "piu' di 3 volte in un minuto", recita.errori)
        self.assertEqual(
            [c[0] for c in recita.chiamate].count("CreateCoreWebView2EnvironmentWithOptions"), 4)


if __name__ == "__main__":
    unittest.main()
