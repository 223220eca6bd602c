# What the scripts that make the test certificates share (included by
# genera_ca_prova.cmake, genera_firma_prova.cmake and the shell tests'
# certificati.cmake, each run with cmake -P).
# Inputs: OPENSSL (program), CARTELLA (output folder, made here).
#   esegui(...)  runs one openssl command in CARTELLA; its failure stops the
#                script with openssl's own text
#   curva        a test certificate's key (EC P-256, unencrypted) and lifetime
file(MAKE_DIRECTORY "${CARTELLA}")
set(curva -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 3650)

function(esegui)
    execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${CARTELLA}"
        RESULT_VARIABLE esito OUTPUT_QUIET ERROR_VARIABLE errore)
    if(NOT esito EQUAL 0)
        message(FATAL_ERROR "openssl failed: ${errore}")
    endif()
endfunction()
