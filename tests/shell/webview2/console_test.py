"""The Windows console as built: its executable read back with pefile, and
its start-up under Wine (which has no WebView2 runtime) on an Xvfb display."""

import os
import struct
import subprocess
import sys
import tempfile
import time
import unittest

import pefile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "supporto"))
from prefisso_wine import dispositivi, percorso_windows, prefisso_della_costruzione  # noqa: E402
from schermo import Xvfb  # noqa: E402

CONSOLE = os.environ["ORVANE_CONSOLE_EXE"]
SONDA = os.environ["ORVANE_SONDA_ISTANZA"]
WINE = os.environ["ORVANE_WINE"]

# Windows' own libraries, and nothing else, may be imported; the WebView2
# loader is loaded at run time from the program's folder.
DLL_DI_WINDOWS = {
    "advapi32.dll", "bcrypt.dll", "comctl32.dll", "crypt32.dll", "dwmapi.dll", "gdi32.dll",
    "kernel32.dll", "msvcrt.dll", "mswsock.dll", "ole32.dll", "oleaut32.dll", "shcore.dll",
    "secur32.dll", "shell32.dll", "shlwapi.dll", "user32.dll", "winhttp.dll", "ws2_32.dll",
    "webview2loader.dll",
}


# The console takes at most one hand-over a second.
TRA_DUE_PASSAGGI = 1.5

ERRORE_ESTRANEO = ("errore nell'avvio della console Orvane: la finestra di passaggio e' di un "
                   "altro programma (")


# Wine's drive letters in the build's prefix, links to folders.
DISPOSITIVI = dispositivi(prefisso_della_costruzione(WINE))


def risorse(pe, tipo):
    for voce in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if voce.id == tipo:
            for nome in voce.directory.entries:
                for lingua in nome.directory.entries:
                    dati = lingua.data.struct
                    yield nome.id, pe.get_data(dati.OffsetToData, dati.Size)


class Eseguibile(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pe = pefile.PE(CONSOLE)

    def test_programma_grafico_a_64_bit(self):
        self.assertEqual(self.pe.FILE_HEADER.Machine, pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"])
        self.assertEqual(self.pe.OPTIONAL_HEADER.Subsystem,
                         pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"])

    def test_solo_librerie_di_windows(self):
        importate = {e.dll.decode().lower() for e in self.pe.DIRECTORY_ENTRY_IMPORT}
        self.assertTrue(importate, "no imports at all")
        self.assertLessEqual(importate, DLL_DI_WINDOWS)
        caricatore = os.path.join(os.path.dirname(CONSOLE), "WebView2Loader.dll")
        self.assertTrue(os.path.isfile(caricatore), "the loader is not beside the program")

    def test_versione(self):
        testi = {}
        for info in self.pe.FileInfo[0]:
            if info.Key == b"StringFileInfo":
                for tabella in info.StringTable:
                    testi.update({k.decode(): v.decode() for k, v in tabella.entries.items()})
        self.assertEqual(testi["FileDescription"], "Orvane Console")
        self.assertEqual(testi["ProductName"], "Orvane Console")
        self.assertEqual(testi["FileVersion"], "1.2.0")
        self.assertEqual(testi["ProductVersion"], "1.2.0")
        self.assertEqual(testi["CompanyName"], os.environ["ORVANE_MAKER_NAME"])
        fisso = self.pe.VS_FIXEDFILEINFO[0]
        for alto, basso in ((fisso.FileVersionMS, fisso.FileVersionLS),
                            (fisso.ProductVersionMS, fisso.ProductVersionLS)):
            self.assertEqual((alto >> 16, alto & 0xFFFF, basso >> 16, basso & 0xFFFF), (1, 2, 0, 0))

    def test_icona_in_sette_misure_a_32_bit(self):
        icone = dict(risorse(self.pe, pefile.RESOURCE_TYPE["RT_ICON"]))
        gruppi = list(risorse(self.pe, pefile.RESOURCE_TYPE["RT_GROUP_ICON"]))
        self.assertEqual(len(gruppi), 1)
        _, gruppo = gruppi[0]
        _, tipo, quante = struct.unpack_from("<HHH", gruppo)
        self.assertEqual(tipo, 1)
        misure = []
        for i in range(quante):
            larghezza, altezza, _, _, _, bit, _, id_icona = struct.unpack_from(
                "<BBBBHHIH", gruppo, 6 + 14 * i)
            lato = larghezza or 256
            self.assertEqual((larghezza or 256), (altezza or 256))
            self.assertEqual(bit, 32, f"{lato} px")
            immagine = icone[id_icona]
            if immagine.startswith(b"\x89PNG"):
                # IHDR: bit depth 8, colour type 6 (RGBA).
                l, a, profondita, colore = struct.unpack_from(">IIBB", immagine, 16)
                self.assertEqual((l, a, profondita, colore), (lato, lato, 8, 6))
            else:
                _, l, a2, _, bit_bmp = struct.unpack_from("<IiiHH", immagine)
                self.assertEqual((l, a2, bit_bmp), (lato, 2 * lato, 32))
            misure.append(lato)
        self.assertEqual(sorted(misure), [16, 24, 32, 48, 64, 128, 256])

    def test_manifesto(self):
        manifesti = [d for _, d in risorse(self.pe, pefile.RESOURCE_TYPE["RT_MANIFEST"])]
        self.assertEqual(len(manifesti), 1)
        testo = manifesti[0].decode("utf-8")
        for atteso in ('name="Microsoft.Windows.Common-Controls" version="6.0.0.0"',
                       'publicKeyToken="6595b64144ccf1df"',
                       'level="asInvoker"',
                       ">PerMonitorV2</dpiAwareness>",
                       ">true/pm</dpiAware>",
                       'name="' + os.environ["ORVANE_IDENTIFICATIVO"] + '"'):
            self.assertIn(atteso, testo)
        self.assertNotIn("requireAdministrator", testo)


class AvvioSenzaRuntime(unittest.TestCase):
    def setUp(self):
        self.schermo = Xvfb().__enter__()
        self.addCleanup(self.schermo.__exit__)
        self.ambiente = self.schermo.ambiente()
        self.finestre = self.schermo.finestre

    def aspetta_finestra(self, titolo):
        trovate = self.schermo.aspetta_finestra(titolo)
        if not trovate:
            self.fail(f"no window titled {titolo}")
        return trovate

    def avvia(self, programma, *argomenti, **opzioni):
        return subprocess.Popen([WINE, programma, *argomenti], env=self.ambiente, **opzioni)

    def sonda(self, *argomenti):
        return self.avvia(SONDA, *argomenti).wait(timeout=120)

    def avvia_con_dialogo(self, **opzioni):
        console = self.avvia(CONSOLE, **opzioni)
        self.addCleanup(lambda: console.poll() is None and console.kill())
        dialogo = self.aspetta_finestra("^Error$")
        self.assertEqual(len(dialogo), 1)
        return console, dialogo

    def test_dialogo_errore_poi_uscita_con_errore_e_seconda_istanza(self):
        errori = tempfile.TemporaryFile()
        prima = self.avvia(CONSOLE, stderr=errori)
        self.addCleanup(lambda: prima.poll() is None and prima.kill())
        dialogo = self.aspetta_finestra("^Error$")
        self.assertEqual(len(dialogo), 1)
        self.assertEqual(self.finestre("Orvane"), [], "a console window was created")

        # A second start while the first shows its dialog: it hands over and
        # ends at once, and never shows anything of its own.
        seconda = self.avvia(CONSOLE)
        self.assertEqual(seconda.wait(timeout=60), 0)
        self.assertEqual(self.finestre("^Error$"), dialogo)
        # The running console's hand-over window takes a start like it.
        time.sleep(TRA_DUE_PASSAGGI)
        self.assertEqual(self.sonda("passa", percorso_windows(CONSOLE)), 0,
                         "the running console refused the hand-over")
        self.assertIsNone(prima.poll(), "the first console ended on a hand-over")

        self.schermo.premi_invio(dialogo[0])
        self.assertNotEqual(prima.wait(timeout=60), 0)
        errori.seek(0)
        testo = errori.read().decode("utf-8", "replace")
        self.assertIn("errore nell'avvio della console Orvane: ", testo)
        self.assertEqual(self.finestre("Orvane"), [])

    def test_senza_console_la_sonda_non_trova_nessuno(self):
        # The probe's success above is the running console's doing.
        self.assertEqual(self.sonda("passa", percorso_windows(CONSOLE)), 1)

    def test_messaggi_di_altri_programmi_al_ricevitore(self):
        console, dialogo = self.avvia_con_dialogo()
        # A wake-up carrying a bogus pointer changes nothing.
        self.assertEqual(self.sonda("colpisci"), 0, "no hand-over window found")
        time.sleep(TRA_DUE_PASSAGGI)
        self.assertIsNone(console.poll(), "the console ended on a foreign wake-up")
        self.assertEqual(self.sonda("passa", percorso_windows(CONSOLE)), 0,
                         "the console stopped taking hand-overs after a foreign wake-up")
        # Hand-overs faster than one a second are refused; one later is taken.
        time.sleep(TRA_DUE_PASSAGGI)
        self.assertEqual(self.sonda("raffica", percorso_windows(CONSOLE)), 0)
        # A window of another program is never handed a start.
        time.sleep(TRA_DUE_PASSAGGI)
        self.assertEqual(self.sonda("passa", percorso_windows(SONDA)), 1)
        self.assertIsNone(console.poll())
        self.schermo.premi_invio(dialogo[0])
        self.assertNotEqual(console.wait(timeout=60), 0)

    def test_una_finestra_di_un_altro_programma_ferma_l_avvio(self):
        # Another program, and one whose process this account may not open
        # (another account's, or one that closed itself to everyone): the
        # dialog names the program, or the process and why it cannot be read.
        for chiuso, nominato in ((False, "sonda_istanza.exe"), (True, "processo ")):
            with self.subTest(chiuso=chiuso):
                self.controlla_estraneo(("chiuso",) if chiuso else (), nominato)

    def controlla_estraneo(self, modo, nominato):
        impostore = self.avvia(SONDA, "impostore", "40", *modo, stdout=subprocess.PIPE)
        self.addCleanup(lambda: impostore.poll() is None and impostore.kill())
        self.assertEqual(impostore.stdout.readline().strip(), b"pronto")
        # The console neither hands over to it nor starts beside it on the
        # same profile: its "Error" dialog names the program, as its failure
        # line does.
        errori = tempfile.TemporaryFile()
        console, dialogo = self.avvia_con_dialogo(stderr=errori)
        testi = self.avvia(SONDA, "dialogo", stdout=subprocess.PIPE)
        uscita, _ = testi.communicate(timeout=120)
        self.assertEqual(testi.returncode, 0)
        righe = uscita.decode("utf-8").splitlines()
        atteso = [r for r in righe if r.startswith(ERRORE_ESTRANEO)]
        self.assertEqual(len(atteso), 1, righe)
        self.assertIn(nominato, atteso[0].lower())
        self.assertEqual(self.finestre("Orvane"), [], "a console window was created")
        self.schermo.premi_invio(dialogo[0])
        self.assertEqual(console.wait(timeout=60), 1)
        errori.seek(0)
        testo = errori.read().decode("utf-8", "replace")
        self.assertEqual(testo.splitlines(), atteso)
        self.assertEqual(impostore.wait(timeout=120), 0, "the stranger was handed the start")

    def test_lo_stesso_programma_per_un_altro_percorso_passa_l_avvio(self):
        # The same file through a drive letter of its folder (as subst makes)
        # and through its 8.3 name: the same program, which hands over.
        lettera = next(l for l in "yxwvutsrqponm"
                       if not os.path.lexists(os.path.join(DISPOSITIVI, l + ":")))
        collegamento = os.path.join(DISPOSITIVI, lettera + ":")
        os.symlink(os.path.dirname(os.path.abspath(CONSOLE)), collegamento)
        self.addCleanup(os.remove, collegamento)
        corto = self.avvia(SONDA, "corto", percorso_windows(CONSOLE), stdout=subprocess.PIPE)
        uscita, _ = corto.communicate(timeout=120)
        altri = {"unita'": lettera.upper() + ":\\" + os.path.basename(CONSOLE),
                 "nome 8.3": uscita.decode("utf-8").strip()}
        self.assertNotEqual(altri["nome 8.3"].lower(), percorso_windows(CONSOLE).lower())

        prima = self.avvia(percorso_windows(CONSOLE))
        self.addCleanup(lambda: prima.poll() is None and prima.kill())
        dialogo = self.aspetta_finestra("^Error$")
        for nome, percorso in altri.items():
            with self.subTest(nome, percorso=percorso):
                # The running console's program, named so, is this one.
                time.sleep(TRA_DUE_PASSAGGI)
                self.assertEqual(self.sonda("passa", percorso), 0, "not the same program")
                time.sleep(TRA_DUE_PASSAGGI)
                seconda = self.avvia(percorso)
                self.addCleanup(lambda s=seconda: s.poll() is None and s.kill())
                self.assertEqual(seconda.wait(timeout=60), 0, "no hand-over")
                self.assertEqual(self.finestre("^Error$"), dialogo, "a second console started")
        self.assertIsNone(prima.poll())
        self.schermo.premi_invio(dialogo[0])
        self.assertNotEqual(prima.wait(timeout=60), 0)


if __name__ == "__main__":
    unittest.main()
