#!/usr/bin/python3
"""A real HTTP proxy for tests: Debian's squid, one instance of its own.

    /usr/bin/python3 squid_prova.py [--basic USER:PASSWORD] [--ntlm]
                                    [--negoziazione] [--solo-porta N]

Starts `squid -N -n <name> -f <conf>` in a temporary folder, on a port of
127.0.0.1 the system had free a moment before (tried again on another port if
squid cannot bind it), and prints "PORTA <squid> <controllo>" once squid
accepts connections. It ends squid and removes the folder when its standard
input reaches end of file (the test went away) or on SIGTERM.

    --basic U:P      CONNECT only with Basic credentials U:P (basic_ncsa_auth
                     over an htpasswd file)
    --ntlm           CONNECT only after an NTLM exchange (ntlm_fake_auth,
                     which accepts any user: enough to see the messages pass);
                     the access log then holds each request's headers
    --negoziazione   with --ntlm, Negotiate offered first as well
                     (negotiate_kerberos_auth without a keytab: no Negotiate
                     token passes, so a client gets through only by falling
                     back to NTLM)
    --solo-porta N   CONNECT only to port N; other ports get 403, as with the
                     usual SSL_ports rule

Without --basic or --ntlm any client on loopback may CONNECT to any port.

Control, over plain HTTP on 127.0.0.1:<controllo>:
    GET /accessi     squid's access log as it stands
    GET /proxy.pac   a PAC file: "DIRECT" for hosts named "diretto*",
                     "PROXY 127.0.0.1:<squid>" for all others
"""

import argparse
import ctypes
import http.server
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

SQUID = "/usr/sbin/squid"
AIUTANTI = "/usr/lib/squid"


def porta_libera():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def configurazione(cartella, porta, opzioni):
    righe = [
        f"http_port 127.0.0.1:{porta}",
        f"pid_filename {cartella}/squid.pid",
        f"access_log stdio:{cartella}/log/access.log squid",
        f"cache_log {cartella}/log/cache.log",
        f"coredump_dir {cartella}",
        "cache deny all",
        "cache_mem 8 MB",
        "visible_hostname prova",
        "shutdown_lifetime 0 seconds",
        "pinger_enable off",
        "netdb_filename none",
        "logfile_rotate 0",
        "acl CONNECT method CONNECT",
    ]
    if opzioni.solo_porta:
        righe += [f"acl porta_relay port {opzioni.solo_porta}",
                  "http_access deny CONNECT !porta_relay"]
    if opzioni.basic:
        righe += [f"auth_param basic program {AIUTANTI}/basic_ncsa_auth {cartella}/htpasswd",
                  "auth_param basic realm prova"]
    if opzioni.ntlm and opzioni.negoziazione:
        # Listed first, so its challenge comes first, as from a domain proxy.
        righe += [f"auth_param negotiate program {AIUTANTI}/negotiate_kerberos_auth",
                  "auth_param negotiate children 2 startup=0 idle=1"]
    if opzioni.ntlm:
        righe += [f"auth_param ntlm program {AIUTANTI}/ntlm_fake_auth",
                  "auth_param ntlm children 2",
                  # The log shows each request's headers: the tokens sent.
                  "log_mime_hdrs on"]
    if opzioni.basic or opzioni.ntlm:
        righe += ["acl autenticato proxy_auth REQUIRED",
                  "http_access allow localhost autenticato"]
    else:
        righe += ["http_access allow localhost"]
    righe += ["http_access deny all"]
    return "\n".join(righe) + "\n"


def prepara(cartella, opzioni):
    os.chmod(cartella, 0o755)
    os.mkdir(f"{cartella}/log")
    if opzioni.basic:
        utente, password = opzioni.basic.split(":", 1)
        subprocess.run(["/usr/bin/htpasswd", "-b", "-c", "-m", f"{cartella}/htpasswd", utente,
                        password], check=True, capture_output=True)
        os.chmod(f"{cartella}/htpasswd", 0o644)
    if os.geteuid() == 0:
        # squid drops to the user proxy, which must write its logs.
        shutil.chown(f"{cartella}/log", "proxy", "proxy")


def accetta(porta, limite):
    scadenza = time.monotonic() + limite
    while time.monotonic() < scadenza:
        try:
            socket.create_connection(("127.0.0.1", porta), 0.5).close()
            return True
        except OSError:
            time.sleep(0.1)
    return False


def avvia(cartella, opzioni):
    for tentativo in range(5):
        porta = porta_libera()
        with open(f"{cartella}/squid.conf", "w") as f:
            f.write(configurazione(cartella, porta, opzioni))
        nome = f"prova{os.getpid()}x{tentativo}"
        squid = subprocess.Popen([SQUID, "-N", "-n", nome, "-f", f"{cartella}/squid.conf"],
                                 stdin=subprocess.DEVNULL, stdout=sys.stderr,
                                 preexec_fn=muore_col_genitore)
        scadenza = time.monotonic() + 30
        while time.monotonic() < scadenza and squid.poll() is None:
            if accetta(porta, 0.5):
                return squid, porta
        ferma(squid)
    sys.exit("squid non parte: " + open(f"{cartella}/log/cache.log").read()[-2000:])


def muore_col_genitore():
    # A test killed outright must not leave its squid behind.
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def ferma(squid):
    if squid.poll() is None:
        squid.terminate()
        try:
            squid.wait(3)
        except subprocess.TimeoutExpired:
            squid.kill()
            squid.wait()


def controllo(cartella, porta_squid):
    class Gestore(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_GET(self):
            if self.path == "/accessi":
                try:
                    corpo = open(f"{cartella}/log/access.log", "rb").read()
                except FileNotFoundError:
                    corpo = b""
                tipo = "text/plain"
            elif self.path == "/proxy.pac":
                corpo = ("function FindProxyForURL(url, host) {\n"
                         "  if (shExpMatch(host, \"diretto*\")) return \"DIRECT\";\n"
                         f"  return \"PROXY 127.0.0.1:{porta_squid}\";\n}}\n").encode()
                tipo = "application/x-ns-proxy-autoconfig"
            else:
                self.send_error(404)
                return
            self.send_response(200)
            self.send_header("Content-Type", tipo)
            self.send_header("Content-Length", str(len(corpo)))
            self.end_headers()
            self.wfile.write(corpo)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Gestore)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


def main():
    argomenti = argparse.ArgumentParser()
    argomenti.add_argument("--basic")
    argomenti.add_argument("--ntlm", action="store_true")
    argomenti.add_argument("--negoziazione", action="store_true")
    argomenti.add_argument("--solo-porta", type=int)
    opzioni = argomenti.parse_args()
    cartella = tempfile.mkdtemp(prefix="squid-prova-")
    squid = None
    try:
        prepara(cartella, opzioni)
        squid, porta = avvia(cartella, opzioni)
        signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
        print(f"PORTA {porta} {controllo(cartella, porta)}", flush=True)
        sys.stdin.read()
    finally:
        # The test's end may come as input closing and SIGTERM at once: the
        # cleanup is not cut short by the second.
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        if squid:
            ferma(squid)
        shutil.rmtree(cartella, ignore_errors=True)


if __name__ == "__main__":
    main()
