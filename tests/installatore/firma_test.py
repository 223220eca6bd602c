"""What a signed build ships: Authenticode SHA-256 signatures on the console,
the command host and the installer, checked with osslsigncode against the CA
of the build's test certificate; a file changed after signing, or checked
against another CA, fails. Beside the installer, its SHA-256 as `sha256sum -c`
reads it. (The uninstaller an install puts on disk: installatore_test.py.)"""

import os
import shutil
import subprocess
import tempfile
import unittest

CA = os.environ.get("ORVANE_FIRMA_CA", "")
PROGRAMMI = {
    "console": os.environ["ORVANE_CONSOLE_EXE"],
    "comandi": os.environ["ORVANE_COMANDI_EXE"],
    "installatore": os.environ["ORVANE_INSTALLATORE"],
}
PRODUTTORE = os.environ["ORVANE_MAKER_NAME"]
DOMINIO = os.environ["ORVANE_MAKER_DOMAIN"]


def verifica(percorso, ca=CA):
    return subprocess.run(["osslsigncode", "verify", "-CAfile", ca, "-in", percorso],
                          capture_output=True, text=True, timeout=120)


def cambia_un_byte(percorso, posizione):
    with open(percorso, "r+b") as f:
        f.seek(posizione)
        vecchio = f.read(1)
        f.seek(posizione)
        f.write(bytes([vecchio[0] ^ 0xFF]))


@unittest.skipUnless(CA, "unsigned build: configure with -DORVANE_FIRMA_PROVA=ON to check signing")
class Firme(unittest.TestCase):
    def test_programmi_e_installatore_firmati(self):
        for nome, percorso in PROGRAMMI.items():
            with self.subTest(nome):
                r = verifica(percorso)
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                self.assertIn("Signature verification: ok", r.stdout)
                self.assertIn("Number of verified signatures: 1", r.stdout)
                self.assertRegex(r.stdout, r"Message digest algorithm\s*: SHA256")
                self.assertIn("Text description: Orvane Console", r.stdout)
                self.assertIn(f"URL description: https://{DOMINIO}/", r.stdout)
                self.assertIn(f"Subject: /CN={PRODUTTORE}", r.stdout)

    def test_un_file_cambiato_dopo_la_firma_non_passa(self):
        with tempfile.TemporaryDirectory() as cartella:
            for nome in ("console", "installatore"):
                with self.subTest(nome):
                    copia = shutil.copy(PROGRAMMI[nome], os.path.join(cartella, nome + ".exe"))
                    self.assertEqual(verifica(copia).returncode, 0)
                    # Halfway: the code of the console, the packed files of
                    # the installer.
                    cambia_un_byte(copia, os.path.getsize(copia) // 2)
                    r = verifica(copia)
                    self.assertNotEqual(r.returncode, 0, r.stdout)

    def test_contro_un_altra_ca_non_passa(self):
        with tempfile.TemporaryDirectory() as cartella:
            altra = os.path.join(cartella, "altra.pem")
            subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                            "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                            os.path.join(cartella, "altra.key"), "-out", altra,
                            "-subj", "/CN=Altra CA"], check=True, capture_output=True)
            r = verifica(PROGRAMMI["console"], ca=altra)
            self.assertNotEqual(r.returncode, 0, r.stdout)


class Impronta(unittest.TestCase):
    def test_sha256sum_c_riconosce_l_installatore(self):
        installatore = PROGRAMMI["installatore"]
        nome = os.path.basename(installatore)
        with open(installatore + ".sha256") as f:
            self.assertRegex(f.read(), rf"^[0-9a-f]{{64}}  {nome}\n$")
        r = subprocess.run(["sha256sum", "-c", nome + ".sha256"],
                           cwd=os.path.dirname(installatore), capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual(r.stdout, f"{nome}: OK\n")
        # A download that differs by one byte is told apart.
        with tempfile.TemporaryDirectory() as cartella:
            shutil.copy(installatore + ".sha256", cartella)
            cambia_un_byte(shutil.copy(installatore, cartella), 1000)
            r = subprocess.run(["sha256sum", "-c", nome + ".sha256"], cwd=cartella,
                               capture_output=True, text=True)
            self.assertNotEqual(r.returncode, 0)


if __name__ == "__main__":
    unittest.main()
