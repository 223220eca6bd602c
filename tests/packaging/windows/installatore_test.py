"""The installer as a user or an IT department runs it, under Wine in a
prefix of its own: silent install, the installed console starting (and, since
Wine has no WebView2 runtime, showing its "Error" dialog), a second install
over the first, silent uninstall; the user's profile survives all of it."""

import getpass
import os
import shutil
import subprocess
import sys
import time
import unittest

import pefile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "supporto"))
from prefisso_wine import WINE, PrefissoWine  # noqa: E402
from schermo import Xvfb  # noqa: E402

INSTALLATORE = os.environ["ORVANE_INSTALLATORE"]
ICONA = os.environ["ORVANE_ICO"]
IDENTIFICATIVO = os.environ["ORVANE_IDENTIFICATIVO"]
PRODUTTORE = os.environ["ORVANE_MAKER_NAME"]
VERSIONE = os.environ["ORVANE_VERSIONE"]
# The CA of a build signed with its test certificate; empty when unsigned.
CA_FIRMA = os.environ.get("ORVANE_FIRMA_CA", "")
SONDA = os.environ["ORVANE_SONDA_ISTANZA"]
GUSCIO = os.environ["ORVANE_SONDA_GUSCIO"]
PREFISSO = PrefissoWine("wine-installatore")

CHIAVE = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + IDENTIFICATIVO
CARTELLA_TITOLO = "Orvane Console"


ambiente = PREFISSO.ambiente
wine = PREFISSO.esegui


def avvia_sonda(*comando, env):
    """A program of the tests, once it says it is ready."""
    sonda = subprocess.Popen([WINE, *comando], env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL)
    pronto = sonda.stdout.readline().strip()
    if pronto != b"pronto":
        sonda.kill()
        raise AssertionError(f"{comando} did not start: {pronto!r}, {sonda.wait()}")
    return sonda


def ferma(*processi):
    for processo in processi:
        if processo.poll() is None:
            processo.kill()
        processo.wait()
        if processo.stdout:
            processo.stdout.close()
    PREFISSO.termina()


def rispondi_con_invio(schermo, installatore, secondi=240):
    """Enter on every window the installer shows until it ends: OK to the
    language, Next, Yes to closing the console, Finish. A question asked
    again (Retry) is answered again, until the time is up."""
    limite = time.monotonic() + secondi
    while installatore.poll() is None and time.monotonic() < limite:
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name",
                            "^(Installer Language|.*Orvane Console.*)$"],
                           env=schermo.ambiente(), capture_output=True, text=True)
        for finestra in r.stdout.split():
            try:
                a_fuoco = subprocess.run(["xdotool", "windowfocus", "--sync", finestra],
                                         env=schermo.ambiente(), stderr=subprocess.DEVNULL,
                                         timeout=5).returncode == 0
            except subprocess.TimeoutExpired:
                a_fuoco = False
            if a_fuoco:
                subprocess.run(["xdotool", "key", "--clearmodifiers", "Return"],
                               env=schermo.ambiente())
        time.sleep(1)
    return installatore.poll()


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
        PREFISSO.crea()
        utente = os.path.join(PREFISSO.cartella, "drive_c", "users", getpass.getuser(),
                              "AppData")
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
        PREFISSO.termina()

    def console_finta(self):
        """The installed console played by a program of the tests: its mutex
        and a main window like the console's, run from the console's place."""
        installata = os.path.join(self.cartella, "orvane-console.exe")
        shutil.copyfile(SONDA, installata)
        return installata

    def test_2_un_installazione_silenziosa_non_chiude_mai_la_console(self):
        # A disk may be attached through it, so a silent install must leave
        # it be; the console counts however its path was spelled when it was
        # started (here through Wine's Z: drive, in capitals).
        installata = self.console_finta()
        altro_nome = "Z:" + installata.replace("/", "\\").upper()
        for programma in (installata, altro_nome):
            with self.subTest(programma=programma), Xvfb() as schermo:
                console = avvia_sonda(programma, "finestra", "60",
                                      env=ambiente(DISPLAY=schermo.display))
                try:
                    r = subprocess.run([WINE, INSTALLATORE, "/S"], env=ambiente(), timeout=120)
                    self.assertNotEqual(r.returncode, 0)
                    self.assertIsNone(console.poll(), "the silent install closed the console")
                finally:
                    ferma(console)

    def test_2_un_altro_programma_con_la_classe_non_ferma_l_installazione(self):
        # The same program, but not the installed console: another program
        # with the console's window class (and even its mutex) holds no file
        # of the installation.
        with Xvfb() as schermo:
            altro = avvia_sonda(SONDA, "finestra", "120", env=ambiente(DISPLAY=schermo.display))
            try:
                r = subprocess.run([WINE, INSTALLATORE, "/S"], env=ambiente(), timeout=120)
                self.assertEqual(r.returncode, 0)
                self.assertIsNone(altro.poll(), "the install closed another program")
            finally:
                ferma(altro)
        self.controlla_installato()

    def test_2_un_altro_programma_con_la_classe_resta_aperto_se_la_console_si_chiude(self):
        # Installing by hand over the running console: the user says yes to
        # closing it, and only its window gets WM_CLOSE. The other program's
        # window, made later, comes first among the windows of the class.
        installata = self.console_finta()
        with Xvfb() as schermo:
            env = ambiente(DISPLAY=schermo.display)
            console = avvia_sonda(installata, "finestra", "300", env=env)
            altro = avvia_sonda(SONDA, "finestra", "300", env=env)
            installatore = subprocess.Popen([WINE, INSTALLATORE], env=env,
                                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                fine = rispondi_con_invio(schermo, installatore)
                self.assertIsNone(altro.poll(), "the installer closed another program's window")
                self.assertEqual(fine, 0, "the installer did not finish")
                # 7: its window was destroyed, as WM_CLOSE does.
                self.assertEqual(console.wait(timeout=60), 7)
            finally:
                ferma(installatore, console, altro)
        self.controlla_installato()
        with open(installata, "rb") as a, open(os.environ["ORVANE_CONSOLE_EXE"], "rb") as b:
            self.assertEqual(a.read(), b.read())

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

    # Under Wine the installer always runs elevated, with a single account.
    # Without a shell window (as in the tests above) nobody else's desktop
    # is at stake; with one, the installer compares the shell's account with
    # its own. A shell whose process and token this account may not open is
    # what another account's shell is to it.
    def test_5_elevato_con_un_altro_account_rifiuta(self):
        with Xvfb() as schermo:
            env = ambiente(DISPLAY=schermo.display)
            guscio = avvia_sonda(GUSCIO, "protetto", "120", env=env)
            try:
                r = subprocess.run([WINE, INSTALLATORE, "/S"], env=env, timeout=120)
                self.assertEqual(r.returncode, 2)
            finally:
                ferma(guscio)
        self.assertFalse(os.path.exists(self.cartella))
        self.assertFalse(os.path.exists(os.path.join(self.menu, "Orvane Console.lnk")))
        self.assertIsNone(voci_registro())

    def test_6_elevato_con_il_proprio_account_installa(self):
        with Xvfb() as schermo:
            env = ambiente(DISPLAY=schermo.display)
            guscio = avvia_sonda(GUSCIO, "leggibile", "120", env=env)
            try:
                r = subprocess.run([WINE, INSTALLATORE, "/S"], env=env, timeout=120)
                self.assertEqual(r.returncode, 0)
            finally:
                ferma(guscio)
        self.controlla_installato()

    def test_7_disinstallazione_elevata_con_un_altro_account_rifiuta(self):
        # It would take this user's files, but that account's shortcut and
        # uninstall entry. The uninstaller goes on in a copy of itself, whose
        # exit status nobody sees: what it leaves tells. The shell outlives
        # that copy, which starts at once.
        with Xvfb() as schermo:
            env = ambiente(DISPLAY=schermo.display)
            guscio = avvia_sonda(GUSCIO, "protetto", "20", env=env)
            try:
                wine(os.path.join(self.cartella, "Uninstall.exe"), "/S", env=env)
                self.assertEqual(guscio.wait(timeout=120), 0)
            finally:
                ferma(guscio)
        self.controlla_installato()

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
