"""An Xvfb display of the test's own, and windows looked up on it by title."""

import os
import subprocess
import time


class Xvfb:
    def __enter__(self):
        lettura, scrittura = os.pipe()
        self.processo = subprocess.Popen(
            ["Xvfb", "-displayfd", str(scrittura), "-screen", "0", "1600x1200x24", "-nolisten", "tcp"],
            pass_fds=(scrittura,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(scrittura)
        with os.fdopen(lettura) as f:
            self.display = ":" + f.readline().strip()
        return self

    def __exit__(self, *_):
        self.processo.terminate()
        self.processo.wait()

    def ambiente(self, **altro):
        return dict(os.environ, DISPLAY=self.display, **altro)

    def finestre(self, titolo):
        r = subprocess.run(["xdotool", "search", "--name", titolo], env=self.ambiente(),
                           capture_output=True, text=True)
        return r.stdout.split()

    def aspetta_finestra(self, titolo, secondi=90):
        limite = time.monotonic() + secondi
        while time.monotonic() < limite:
            trovate = self.finestre(titolo)
            if trovate:
                return trovate
            time.sleep(0.3)
        return []

    def premi_invio(self, finestra, secondi=30):
        # A window is found by its title as soon as it exists, before it is
        # shown; X refuses to focus it until then (BadMatch).
        limite = time.monotonic() + secondi
        while subprocess.run(["xdotool", "windowfocus", "--sync", finestra], env=self.ambiente(),
                             stderr=subprocess.DEVNULL).returncode != 0:
            if time.monotonic() > limite:
                raise AssertionError(f"window {finestra} never took the focus in {secondi} s")
            time.sleep(0.2)
        subprocess.run(["xdotool", "key", "--clearmodifiers", "Return"], env=self.ambiente(),
                       check=True)
