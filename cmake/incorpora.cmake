# Turns one file into a C++ source that holds its exact bytes, so resources
# travel inside the program instead of being looked up at run time.
# Inputs: INGRESSO (file), USCITA (generated .cpp), SIMBOLO (C++ name),
#         NAMESPACE (C++ namespace), optional INGRESSO_EXTRA (files to append,
#         separated by '|').
file(READ "${INGRESSO}" esadecimale HEX)
if(INGRESSO_EXTRA)
    string(REPLACE "|" ";" extra_file "${INGRESSO_EXTRA}")
    foreach(f IN LISTS extra_file)
        file(READ "${f}" extra HEX)
        # A newline keeps two PEM bundles from gluing their armour lines together.
        string(APPEND esadecimale "0a${extra}")
    endforeach()
endif()
string(LENGTH "${esadecimale}" cifre)
math(EXPR lunghezza "${cifre} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," byte "${esadecimale}")
string(REGEX REPLACE "(('\\\\x[0-9a-f][0-9a-f]',){32})" "\\1\n" byte "${byte}")
file(WRITE "${USCITA}.tmp"
"// Generated at build time from ${INGRESSO}; do not edit.\n"
"#include <cstddef>\n#include <string_view>\n\n"
"namespace ${NAMESPACE} {\n"
"static const char dati_${SIMBOLO}[] = {\n${byte}'\\0'};\n"
"extern const std::string_view ${SIMBOLO}{dati_${SIMBOLO}, ${lunghezza}};\n"
"}\n")
file(COPY_FILE "${USCITA}.tmp" "${USCITA}" ONLY_IF_DIFFERENT)
file(REMOVE "${USCITA}.tmp")
