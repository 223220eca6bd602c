"""What a signed build ships: Authenticode SHA-256 signatures on the console,
the command host and the installer, checked with osslsigncode against the CA
of the build's test certificate; a file changed after signing, or checked
against another CA, fails. Beside the installer, its SHA-256 as `sha256sum -c`
reads it. (The uninstaller an install puts on disk: installatore_test.py.)"""

import http.server
import os
import shutil
import subprocess
import tempfile
import threading
import unittest

CA = os.environ.get("ORVANE_FIRMA_CA", "")
PROGRAMMI = {
    "console": os.environ["ORVANE_CONSOLE_EXE"],
    "comandi": os.environ["ORVANE_COMANDI_EXE"],
    "installatore": os.environ["ORVANE_INSTALLATORE"],
}
PRODUTTORE = os.environ["ORVANE_MAKER_NAME"]
DOMINIO = os.environ["ORVANE_MAKER_DOMAIN"]
# The signing step as configure wrote it.
SCRIPT_FIRMA = os.environ["ORVANE_FIRMA_SCRIPT"]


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



def openssl(*argomenti, cartella):
    subprocess.run(["openssl", *argomenti], cwd=cartella, check=True, capture_output=True)


class ServizioMarcaTemporale:
    """An RFC 3161 time-stamping service on loopback: `openssl ts -reply` with
    a TSA certificate of its own, behind a small HTTP server."""

    def __init__(self, cartella):
        self.cartella = cartella
        self.richieste = 0
        openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                "-keyout", "tsa.key", "-out", "tsa.pem", "-subj", "/CN=Marca temporale di prova",
                "-addext", "basicConstraints=CA:FALSE",
                "-addext", "extendedKeyUsage=critical,timeStamping",
                "-addext", "keyUsage=critical,digitalSignature", cartella=cartella)
        with open(os.path.join(cartella, "seriale"), "w") as f:
            f.write("01\n")
        with open(os.path.join(cartella, "tsa.cnf"), "w") as f:
            f.write("[tsa]\ndefault_tsa = prova\n[prova]\nserial = ./seriale\n"
                    "signer_cert = ./tsa.pem\nsigner_key = ./tsa.key\nsigner_digest = sha256\n"
                    "default_policy = 1.2.3.4.1\ndigests = sha256, sha384, sha512\n"
                    "ess_cert_id_alg = sha256\n")
        servizio = self

        class Gestore(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                richiesta = self.rfile.read(int(self.headers["Content-Length"]))
                risposta = subprocess.run(
                    ["openssl", "ts", "-reply", "-config", "tsa.cnf", "-queryfile", "/dev/stdin",
                     "-out", "/dev/stdout"], input=richiesta, cwd=cartella,
                    capture_output=True, timeout=60).stdout
                servizio.richieste += 1
                self.send_response(200)
                self.send_header("Content-Type", "application/timestamp-reply")
                self.send_header("Content-Length", str(len(risposta)))
                self.end_headers()
                self.wfile.write(risposta)

            def log_message(self, *_):
                pass

        self.server = http.server.HTTPServer(("127.0.0.1", 0), Gestore)
        self.indirizzo = f"http://127.0.0.1:{self.server.server_address[1]}/"
        self.filo = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.filo.start()

    def chiudi(self):
        self.server.shutdown()
        self.server.server_close()


@unittest.skipUnless(CA, "unsigned build: configure with -DORVANE_FIRMA_PROVA=ON to check signing")
class MarcaTemporale(unittest.TestCase):
    def test_la_firma_porta_la_marca_del_servizio_dato(self):
        with tempfile.TemporaryDirectory() as cartella:
            servizio = ServizioMarcaTemporale(cartella)
            self.addCleanup(servizio.chiudi)
            # The build's own signing step, with a time-stamping service.
            with open(SCRIPT_FIRMA) as f:
                testo = f.read()
            self.assertIn("set(TIMESTAMP [==[]==])", testo)
            script = os.path.join(cartella, "firma.cmake")
            with open(script, "w") as f:
                f.write(testo.replace("set(TIMESTAMP [==[]==])",
                                      f"set(TIMESTAMP [==[{servizio.indirizzo}]==])"))
            programma = os.path.join(cartella, "comandi.exe")
            subprocess.run(["osslsigncode", "remove-signature", "-in", PROGRAMMI["comandi"],
                            "-out", programma], check=True, capture_output=True)
            r = subprocess.run(["cmake", "-P", script, "--", programma], capture_output=True,
                               text=True, timeout=300)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            self.assertEqual(servizio.richieste, 1)

            r = subprocess.run(["osslsigncode", "verify", "-CAfile", CA, "-TSA-CAfile",
                                os.path.join(cartella, "tsa.pem"), "-in", programma],
                               capture_output=True, text=True, timeout=120)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            self.assertIn("Timestamp Server Signature verification: ok", r.stdout)
            self.assertIn("Signature verification: ok", r.stdout)
            # The build's own programs carry none.
            self.assertIn("Timestamp is not available", verifica(PROGRAMMI["comandi"]).stdout)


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
