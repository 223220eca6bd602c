#!/usr/bin/env python3
"""Where a build folder's time went, from what ninja and ctest leave behind.

    python3 scripts/misura-tempi.py build build-windows build-asan ...

For each folder: the time of its last build (first start to last end in
.ninja_log), the compile, link and other steps' times per target, and the
tests' times per program (Testing/Temporary/LastTest.log). Step times are
wall times of each step as ninja ran it; with several steps at once on two
processors they add up to more than the build took.
"""
import collections
import pathlib
import re
import sys


def ultimo_build(registro):
    """The steps of the last build in a .ninja_log: (start, end, output)."""
    righe = registro.read_text().splitlines()[1:]
    passi = []
    for riga in righe:
        campi = riga.split("\t")
        if len(campi) < 4:
            continue
        inizio, fine = int(campi[0]), int(campi[1])
        if passi and inizio < passi[-1][0] and inizio == 0:
            passi = []  # a later ninja run starts its clock again
        passi.append((inizio, fine, campi[3]))
    # One step can name several outputs: count each command once.
    unici = {}
    for inizio, fine, uscita in passi:
        unici.setdefault((inizio, fine), uscita)
    return [(i, f, u) for (i, f), u in unici.items()]


def target_di(uscita):
    trovato = re.search(r"CMakeFiles/([^/]+)\.dir/", uscita)
    if trovato:
        genere = "precompiled headers" if uscita.endswith(".gch") else "compile"
        return trovato.group(1), genere
    nome = pathlib.PurePath(uscita).name
    if re.search(r"(\.a|\.so|\.dll|\.exe|^[^.]+)$", nome):
        return nome, "link"
    return nome, "other"


def minuti(secondi):
    return f"{int(secondi // 60)} min {secondi % 60:04.1f} s"


def costruzione(cartella):
    registro = cartella / ".ninja_log"
    if not registro.exists():
        return
    passi = ultimo_build(registro)
    if not passi:
        return
    durata = (max(f for _, f, _ in passi) - min(i for i, _, _ in passi)) / 1000
    per_target = collections.defaultdict(lambda: collections.Counter())
    for inizio, fine, uscita in passi:
        nome, genere = target_di(uscita)
        per_target[nome][genere] += (fine - inizio) / 1000
    totali = collections.Counter()
    for generi in per_target.values():
        totali.update(generi)
    print(f"\n## {cartella.name}: last build {minuti(durata)}, {len(passi)} steps")
    print("step times: " + ", ".join(f"{g} {s:.0f} s" for g, s in totali.most_common()))
    print("\n| target | compile s | precompiled headers s | link s |\n|---|---:|---:|---:|")
    ordine = sorted(per_target.items(), key=lambda v: -sum(v[1].values()))
    for nome, generi in ordine[:25]:
        if sum(generi.values()) < 1:
            continue
        print(f"| {nome} | {generi['compile']:.0f} | {generi['precompiled headers']:.0f} "
              f"| {generi['link']:.0f} |")


def prove(cartella):
    registro = cartella / "Testing" / "Temporary" / "LastTest.log"
    if not registro.exists():
        return
    per_programma = collections.defaultdict(lambda: [0, 0.0])
    programma = None
    for riga in registro.read_text(errors="replace").splitlines():
        comando = re.match(r'Command: "([^"]+)"(?: "([^"]+)")?', riga)
        if comando:
            eseguibile = pathlib.PurePath(comando.group(1)).name
            # Python scripts are named by what they run; cmake runs are
            # configurations.
            if eseguibile.startswith("python") and comando.group(2):
                eseguibile = pathlib.PurePath(comando.group(2)).name
            if eseguibile.startswith("cmake"):
                eseguibile = "cmake (configurations)"
            if eseguibile == "wine.sh" and comando.group(2):
                eseguibile = pathlib.PurePath(comando.group(2)).name
            programma = eseguibile
        tempo = re.match(r"Test time =\s+([0-9.]+) sec", riga)
        if tempo and programma:
            per_programma[programma][0] += 1
            per_programma[programma][1] += float(tempo.group(1))
    totale = sum(s for _, s in per_programma.values())
    print(f"\ntests of {cartella.name}: {totale:.0f} s of test time in all\n")
    print("| program | tests | s |\n|---|---:|---:|")
    for nome, (numero, secondi) in sorted(per_programma.items(), key=lambda v: -v[1][1]):
        print(f"| {nome} | {numero} | {secondi:.0f} |")


for argomento in sys.argv[1:]:
    cartella = pathlib.Path(argomento)
    costruzione(cartella)
    prove(cartella)
