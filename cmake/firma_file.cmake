# Signs one file in place (see firma.cmake): the file is the argument after
# `--`; the settings come from the generated script that includes this one.
# A failed signature fails the build and leaves the file as it was.
math(EXPR ultimo "${CMAKE_ARGC} - 1")
set(FILE "${CMAKE_ARGV${ultimo}}")
if(NOT EXISTS "${FILE}")
    message(FATAL_ERROR "Nothing to sign at '${FILE}'")
endif()
set(firmato "${FILE}.firmato")
set(marca "")
if(TIMESTAMP)
    set(marca -ts "${TIMESTAMP}")
endif()
file(REMOVE "${firmato}")
execute_process(
    COMMAND "${OSSLSIGNCODE}" sign -pkcs12 "${PFX}" -readpass "${PASSWORD_FILE}" -h sha256
            -n "${DESCRIZIONE}" -i "${INDIRIZZO}" ${marca} -in "${FILE}" -out "${firmato}"
    RESULT_VARIABLE esito OUTPUT_VARIABLE uscita ERROR_VARIABLE uscita)
if(NOT esito EQUAL 0 OR NOT EXISTS "${firmato}")
    file(REMOVE "${firmato}")
    message(FATAL_ERROR "osslsigncode could not sign ${FILE}:\n${uscita}")
endif()
file(RENAME "${firmato}" "${FILE}")
