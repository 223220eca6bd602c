"""The installer as a user or an IT department runs it, under Wine in a
prefix of its own: silent install, the installed console starting (and, since
Wine has no WebView2 runtime, showing its "Error" dialog), a second install
over the first, silent uninstall; the user's profile survives all of it."""

import getpass
import os
import shutil
import subprocess
import sys
import unittest

import pefile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "supporto"))
from schermo import Xvfb  # noqa: E402

INSTALLATORE = os.environ["ORVANE_INSTALLATORE"]
ICONA = os.environ["ORVANE_ICO"]
IDENTIFICATIVO = os.environ["ORVANE_IDENTIFICATIVO"]
PRODUTTORE = os.environ["ORVANE_MAKER_NAME"]
VERSIONE = os.environ["ORVANE_VERSIONE"]
# The CA of a build signed with its test certificate; empty when unsigned.
CA_FIRMA = os.environ.get("ORVANE_FIRMA_CA", "")
PREFISSO = os.path.abspath("wine-installatore")
WINE = "/usr/lib/wine/wine64"

CHIAVE = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + IDENTIFICATIVO
CARTELLA_TITOLO = "Orvane Console"


def ambiente(**altro):
    return dict(os.environ, WINEPREFIX=PREFISSO, WINEDEBUG="-all",
                WINEDLLOVERRIDES="mscoree,mshtml=", **altro)


def wine(*argomenti, env=None, controlla=True):
    r = subprocess.run([WINE, *argomenti], env=env or ambiente(), capture_output=True,
                       timeout=300)
    # Every process of the prefix has ended: an uninstaller copies itself
    # away and goes on after the first process returns.
    subprocess.run(["/usr/lib/wine/wineserver64", "-w"], env=env or ambiente(), timeout=300)
    if controlla:
        assert r.returncode == 0, (argomenti, r.returncode, r.stderr)
    return r


def voci_registro():
    r = wine("reg", "query", CHIAVE, controlla=False)
    if r.returncode != 0:
        return None
    voci = {}
    for riga in r.stdout.decode("utf-8", "replace").splitlines():
        parti = riga.strip().split(None, 2)
        if len(parti) == 3 and parti[1].startswith("REG_"):
            voci[parti[0]] = parti[2]
    return voci


def versione_di(percorso):
    pe = pefile.PE(percorso)
    testi = {}
    for info in getattr(pe, "FileInfo", [[]])[0]:
        for tabella in getattr(info, "StringTable", []):
            for chiave, valore in tabella.entries.items():
                testi[chiave.decode()] = valore.decode()
    return testi


def icone_di(percorso):
    """The sizes of the first icon group, read from its directory."""
    pe = pefile.PE(percorso)
    for voce in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if voce.id == pefile.RESOURCE_TYPE["RT_GROUP_ICON"]:
            dati = voce.directory.entries[0].directory.entries[0].data.struct
            gruppo = pe.get_data(dati.OffsetToData, dati.Size)
            quante = int.from_bytes(gruppo[4:6], "little")
            return sorted((gruppo[6 + 14 * i] or 256) for i in range(quante))
    return []


def icone_del_file(percorso):
    with open(percorso, "rb") as f:
        dati = f.read()
    quante = int.from_bytes(dati[4:6], "little")
    return sorted((dati[6 + 16 * i] or 256) for i in range(quante))


class Installatore(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(PREFISSO, ignore_errors=True)
        wine("wineboot", "-i")
        utente = os.path.join(PREFISSO, "drive_c", "users", getpass.getuser(), "AppData")
        cls.dati_locali = os.path.join(utente, "Local")
        cls.menu = os.path.join(utente, "Roaming", "Microsoft", "Windows", "Start Menu", "Programs")
        cls.cartella = os.path.join(cls.dati_locali, "Programs", CARTELLA_TITOLO)
        # The console's profile (cookies, storage) lives under the
        # application identifier in the local application data folder.
        cls.profilo = os.path.join(cls.dati_locali, IDENTIFICATIVO, "EBWebView", "Default")
        os.makedirs(cls.profilo, exist_ok=True)
        with open(os.path.join(cls.profilo, "Cookies"), "w") as f:
            f.write("biscotto")

    def controlla_installato(self):
        self.assertEqual(sorted(os.listdir(self.cartella)),
                         ["Uninstall.exe", "WebView2Loader.dll", "orvane-console.exe"])
        self.assertTrue(os.path.isfile(os.path.join(self.menu, "Orvane Console.lnk")))
        voci = voci_registro()
        self.assertIsNotNone(voci, "no uninstall entry")
        cartella_windows = "C:\\users\\" + getpass.getuser() + \
            "\\AppData\\Local\\Programs\\Orvane Console"
        self.assertEqual(voci["DisplayName"], "Orvane Console")
        self.assertEqual(voci["DisplayVersion"], VERSIONE)
        self.assertEqual(voci["Publisher"], PRODUTTORE)
        self.assertEqual(voci["DisplayIcon"].lower(),
                         (cartella_windows + "\\orvane-console.exe,0").lower())
        self.assertEqual(voci["UninstallString"].lower(),
                         f'"{cartella_windows}\\Uninstall.exe"'.lower())
        self.assertEqual(voci["QuietUninstallString"].lower(),
                         f'"{cartella_windows}\\Uninstall.exe" /S'.lower())
        dimensione = int(voci["EstimatedSize"], 16)
        su_disco = sum(os.path.getsize(os.path.join(self.cartella, f))
                       for f in os.listdir(self.cartella)) // 1024
        self.assertAlmostEqual(dimensione, su_disco, delta=su_disco // 10 + 8)

    def test_1_installa_in_silenzio_senza_amministratore(self):
        wine(INSTALLATORE, "/S")
        self.controlla_installato()
        if CA_FIRMA:
            # Signed while NSIS built it, so the copy on disk is signed too.
            r = subprocess.run(["osslsigncode", "verify", "-CAfile", CA_FIRMA, "-in",
                                os.path.join(self.cartella, "Uninstall.exe")],
                               capture_output=True, text=True, timeout=120)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            self.assertIn("Text description: Orvane Console", r.stdout)
        with open(os.path.join(self.cartella, "orvane-console.exe"), "rb") as a, \
                open(os.environ["ORVANE_CONSOLE_EXE"], "rb") as b:
            self.assertEqual(a.read(), b.read())

    def test_2_la_console_installata_dice_che_manca_il_runtime(self):
        with Xvfb() as schermo:
            console = subprocess.Popen(
                [WINE, os.path.join(self.cartella, "orvane-console.exe")],
                env=ambiente(DISPLAY=schermo.display), stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL)
            try:
                dialogo = schermo.aspetta_finestra("^Error$")
                self.assertEqual(len(dialogo), 1, "no missing-runtime dialog")
                self.assertEqual(schermo.finestre("Orvane"), [])
                # A silent install while the console runs gives up rather
                # than replace a program in use.
                r = subprocess.run([WINE, INSTALLATORE, "/S"], env=ambiente(), timeout=120)
                self.assertNotEqual(r.returncode, 0)
                self.assertIsNone(console.poll())
                schermo.premi_invio(dialogo[0])
                self.assertNotEqual(console.wait(timeout=60), 0)
            finally:
                if console.poll() is None:
                    console.kill()
        subprocess.run(["/usr/lib/wine/wineserver64", "-k"], env=ambiente())

    def test_2_un_installazione_silenziosa_non_chiude_mai_la_console(self):
        # A window like the console's main window, holding its mutex: a disk
        # may be attached through it, so a silent install must leave it be.
        with Xvfb() as schermo:
            console = subprocess.Popen(
                [WINE, os.environ["ORVANE_SONDA_ISTANZA"], "finestra", "60"],
                env=ambiente(DISPLAY=schermo.display), stdout=subprocess.PIPE,
                stderr=subprocess.DEVNULL)
            try:
                self.assertEqual(console.stdout.readline().strip(), b"pronto")
                r = subprocess.run([WINE, INSTALLATORE, "/S"], env=ambiente(), timeout=120)
                self.assertNotEqual(r.returncode, 0)
                self.assertIsNone(console.poll(), "the silent install closed the console")
            finally:
                console.kill()
                console.wait()
        subprocess.run(["/usr/lib/wine/wineserver64", "-k"], env=ambiente())

    def test_3_una_seconda_installazione_sostituisce_la_prima(self):
        vecchio = os.path.join(self.cartella, "orvane-console.exe")
        with open(vecchio, "wb") as f:
            f.write(b"versione vecchia")
        wine(INSTALLATORE, "/S")
        self.controlla_installato()
        with open(vecchio, "rb") as f:
            self.assertNotEqual(f.read(), b"versione vecchia")
        self.controlla_versione_e_icona(os.path.join(self.cartella, "Uninstall.exe"))

    def test_4_disinstalla_in_silenzio_e_lascia_il_profilo(self):
        wine(os.path.join(self.cartella, "Uninstall.exe"), "/S")
        self.assertFalse(os.path.exists(self.cartella))
        self.assertFalse(os.path.exists(os.path.join(self.menu, "Orvane Console.lnk")))
        self.assertIsNone(voci_registro())
        with open(os.path.join(self.profilo, "Cookies")) as f:
            self.assertEqual(f.read(), "biscotto")

    def controlla_versione_e_icona(self, programma):
        testi = versione_di(programma)
        self.assertEqual(testi.get("ProductName"), "Orvane Console")
        self.assertEqual(testi.get("ProductVersion"), VERSIONE)
        self.assertEqual(testi.get("FileVersion"), VERSIONE)
        self.assertEqual(testi.get("CompanyName"), PRODUTTORE)
        self.assertEqual(icone_di(programma), icone_del_file(ICONA))

    def test_versione_e_icona_come_il_programma(self):
        self.controlla_versione_e_icona(INSTALLATORE)


if __name__ == "__main__":
    unittest.main()
