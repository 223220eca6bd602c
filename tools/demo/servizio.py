#!/usr/bin/python3
"""The demo service's web side: the console page over HTTPS.

Serves /console/ (the page), /console/impostazioni.json (relay, credential,
customer PC and disk, as the real service would hand them to its page),
takes the page's reports at /console/rapporto and tells an automatic page
when to go on (/console/ordine). Reports and the go-on flag live as files in
the state folder, so the demo script can follow along without another port.
"""
import argparse
import http.server
import json
import pathlib
import ssl
import sys


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--porta", type=int, default=443)
    p.add_argument("--cert", required=True)
    p.add_argument("--chiave", required=True)
    p.add_argument("--stato", required=True, help="folder for reports and flags")
    p.add_argument("--impostazioni", required=True, help="JSON handed to the page")
    a = p.parse_args()

    stato = pathlib.Path(a.stato)
    pagina = (pathlib.Path(__file__).parent / "console.html").read_bytes()
    impostazioni = pathlib.Path(a.impostazioni).read_bytes()

    class Gestore(http.server.BaseHTTPRequestHandler):
        def rispondi(self, codice, corpo, tipo):
            self.send_response(codice)
            self.send_header("Content-Type", tipo)
            self.send_header("Content-Length", str(len(corpo)))
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
            self.wfile.write(corpo)

        def do_GET(self):
            percorso = self.path.split("?", 1)[0]
            if percorso == "/console/":
                self.rispondi(200, pagina, "text/html; charset=utf-8")
            elif percorso == "/console/impostazioni.json":
                self.rispondi(200, impostazioni, "application/json")
            elif percorso == "/console/ordine":
                fai = "continua" if (stato / "continua").exists() else "aspetta"
                self.rispondi(200, json.dumps({"fai": fai}).encode(), "application/json")
            elif percorso == "/":
                self.send_response(302)
                self.send_header("Location", "/console/")
                self.end_headers()
            else:
                self.rispondi(404, b"non trovato", "text/plain")

        def do_POST(self):
            if self.path != "/console/rapporto":
                self.rispondi(404, b"non trovato", "text/plain")
                return
            lunghezza = int(self.headers.get("Content-Length", "0"))
            dati = json.loads(self.rfile.read(lunghezza) or b"{}")
            fase = "".join(c for c in str(dati.get("fase", "x")) if c.isalnum())
            (stato / f"rapporto-{fase}.json").write_text(json.dumps(dati, indent=1))
            self.rispondi(204, b"", "text/plain")

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", a.porta), Gestore)
    contesto = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    contesto.load_cert_chain(a.cert, a.chiave)
    server.socket = contesto.wrap_socket(server.socket, server_side=True)
    print(f"servizio in ascolto su https://127.0.0.1:{a.porta}/console/", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        sys.exit(0)


if __name__ == "__main__":
    main()
