# The page's script interface of one engine: the façade every engine shares
# and that engine's transport, each a function of its own, put in one scope
# (so that neither name reaches the page) and joined by one call.
# Inputs: FACCIATA, TRASPORTO (the two sources), USCITA (the assembled script).
file(READ "${FACCIATA}" facciata)
file(READ "${TRASPORTO}" trasporto)
file(WRITE "${USCITA}.tmp" "(() => {\n${facciata}\n${trasporto}\ninterfaccia(trasporto);\n})();\n")
file(COPY_FILE "${USCITA}.tmp" "${USCITA}" ONLY_IF_DIFFERENT)
file(REMOVE "${USCITA}.tmp")
