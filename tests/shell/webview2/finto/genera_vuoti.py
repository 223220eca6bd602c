"""Writes, from the SDK's WebView2.h, one class per named interface that
answers E_NOTIMPL to every method of the interface and of its bases (IUnknown
aside): the stand-in engine then overrides only what the console calls.

    genera_vuoti.py <WebView2.h> <output.hpp> <interface>...
"""

import re
import sys

INTERFACCIA = re.compile(
    r"^    (\w+) : public (\w+)\s*\{\s*public:(.*?)^    \};", re.MULTILINE | re.DOTALL)
METODO = re.compile(
    r"virtual\s+(?:/\*.*?\*/\s*)?(\w+)\s+STDMETHODCALLTYPE\s+(\w+)\(\s*(.*?)\)\s*=\s*0;", re.DOTALL)
COMMENTO = re.compile(r"/\*.*?\*/", re.DOTALL)


def leggi(intestazione):
    interfacce = {}
    # Only the C++ halves: each C half follows its own "#else".
    for parte in intestazione.split("#if defined(__cplusplus) && !defined(CINTERFACE)")[1:]:
        parte = parte.split("#else", 1)[0]
        for nome, base, corpo in INTERFACCIA.findall(parte):
            metodi = []
            for ritorno, metodo, parametri in METODO.findall(corpo):
                if ritorno != "HRESULT":
                    sys.exit(f"{nome}::{metodo} returns {ritorno}")
                parametri = " ".join(COMMENTO.sub("", parametri).split())
                metodi.append((metodo, parametri))
            interfacce[nome] = (base, metodi)
    return interfacce


def classe(nome, interfacce):
    metodi, catena = [], nome
    while catena in interfacce:
        base, propri = interfacce[catena]
        metodi = propri + metodi
        catena = base
    if catena != "IUnknown":
        sys.exit(f"{nome}: base {catena} not found")
    righe = [f"class Vuoto_{nome} : public {nome} {{", "public:"]
    righe += [f"    HRESULT STDMETHODCALLTYPE {m}({p}) override {{ return E_NOTIMPL; }}"
              for m, p in metodi]
    righe.append("};")
    return "\n".join(righe)


def main():
    intestazione, uscita, *nomi = sys.argv[1:]
    with open(intestazione, encoding="utf-8", errors="replace") as f:
        interfacce = leggi(f.read())
    parti = ["// Generated at build time from WebView2.h.", "#pragma once", "#include <WebView2.h>",
             '#pragma GCC diagnostic ignored "-Wunused-parameter"',
             "// Released through Release, never deleted through the interface.",
             '#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"']
    parti += [classe(n, interfacce) for n in nomi]
    with open(uscita, "w", encoding="utf-8") as f:
        f.write("\n\n".join(parti) + "\n")


if __name__ == "__main__":
    main()
