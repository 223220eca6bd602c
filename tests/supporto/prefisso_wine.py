"""Wine prefixes of the tests: the build's own, which its wine.sh makes and
runs every Windows program of the build in, and prefixes a test makes for
itself, quiet and without the Mono and Gecko installers."""

import os
import re
import shutil
import subprocess

WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver64"


def percorso_windows(percorso):
    """A Linux path as a Windows program under Wine names it, on drive Z:."""
    return "Z:" + os.path.abspath(percorso).replace("/", "\\")


def prefisso_della_costruzione(script_wine):
    """The prefix the build's wine.sh runs its programs in."""
    with open(script_wine, encoding="utf-8") as f:
        return re.search(r'^export WINEPREFIX="(.*)"$', f.read(), re.M).group(1)


def dispositivi(prefisso):
    """Wine's drive letters in `prefisso`, links to folders."""
    return os.path.join(prefisso, "dosdevices")


class PrefissoWine:
    """A prefix of the test's own, in `cartella`."""

    def __init__(self, cartella):
        self.cartella = os.path.abspath(cartella)

    def ambiente(self, **altro):
        return dict(os.environ, WINEPREFIX=self.cartella, WINEDEBUG="-all",
                    WINEDLLOVERRIDES="mscoree,mshtml=", **altro)

    def crea(self):
        """A fresh prefix: whatever an earlier run left there goes first."""
        shutil.rmtree(self.cartella, ignore_errors=True)
        self.esegui("wineboot", "-i")

    def esegui(self, *argomenti, env=None, controlla=True):
        """Runs a Windows program in the prefix and waits for every process
        of the prefix to end: an uninstaller, for one, copies itself away and
        goes on after the first process returns."""
        r = subprocess.run([WINE, *argomenti], env=env or self.ambiente(), capture_output=True,
                           timeout=300)
        subprocess.run([WINESERVER, "-w"], env=env or self.ambiente(), timeout=300)
        if controlla:
            assert r.returncode == 0, (argomenti, r.returncode, r.stderr)
        return r

    def termina(self):
        """Ends every process of the prefix."""
        subprocess.run([WINESERVER, "-k"], env=self.ambiente())
