# Authenticode signatures (SHA-256, Debian's osslsigncode) on every program we
# ship: orvane-console.exe, orvane-comandi.exe, the installer and the
# uninstaller inside it. The maker gives the certificate with
#   ORVANE_FIRMA_PFX            the PKCS#12 file: certificate, its chain, key
#   ORVANE_FIRMA_PASSWORD_FILE  a file holding the PFX's password
#   ORVANE_FIRMA_TIMESTAMP      optional RFC 3161 time-stamping service
# The password is handed to osslsigncode as that file's name (-readpass): it
# never appears on a command line, in the build files or in the build's
# output. ORVANE_FIRMA_PROVA signs with a test certificate made here, so that
# the tests can check the signatures against its CA.
#
# orvane_firma(<target>) signs a program once it is linked, and
# ORVANE_FIRMA_COMANDO is the command that signs the file named after it
# (empty when the build is unsigned).
function(orvane_firma nome)
    set_property(TARGET ${nome} APPEND PROPERTY LINK_DEPENDS "${ORVANE_FIRMA_SCRIPT}")
    if(ORVANE_FIRMA_COMANDO)
        add_custom_command(TARGET ${nome} POST_BUILD
            COMMAND ${ORVANE_FIRMA_COMANDO} "$<TARGET_FILE:${nome}>"
            COMMENT "Firmo ${nome}"
            VERBATIM)
    endif()
endfunction()

set(ORVANE_FIRMA_PFX "" CACHE FILEPATH "PKCS#12 file with the code-signing certificate and key")
set(ORVANE_FIRMA_PASSWORD_FILE "" CACHE FILEPATH "File holding the password of ORVANE_FIRMA_PFX")
set(ORVANE_FIRMA_TIMESTAMP "" CACHE STRING "RFC 3161 time-stamping URL for the signatures")
option(ORVANE_FIRMA_PROVA "Sign with a test certificate made in the build folder (tests)" OFF)

set(ORVANE_FIRMA_CA_PROVA "" CACHE INTERNAL "")
set(ORVANE_FIRMA_COMANDO "" CACHE INTERNAL "")
# Rewritten only when the signing settings change; what is signed depends on
# it, so signing a build that was unsigned (or the reverse) makes it again.
set(ORVANE_FIRMA_SCRIPT "${PROJECT_BINARY_DIR}/firma/firma.cmake" CACHE INTERNAL "")
set(pfx "${ORVANE_FIRMA_PFX}")
set(password "${ORVANE_FIRMA_PASSWORD_FILE}")

if(ORVANE_FIRMA_PROVA)
    if(pfx)
        message(FATAL_ERROR "This build folder signs with the test certificate "
                            "(ORVANE_FIRMA_PROVA): give -DORVANE_FIRMA_PROVA=OFF with ORVANE_FIRMA_PFX")
    endif()
    message(NOTICE "Signed with a test certificate made here: not for release.")
    # Made once per build folder: a new certificate on every configure would
    # leave the programs signed earlier under a CA the tests no longer know.
    find_program(OPENSSL_PROGRAMMA openssl REQUIRED)
    set(cartella "${PROJECT_BINARY_DIR}/firma-prova")
    if(NOT EXISTS "${cartella}/firma.pfx")
        execute_process(COMMAND ${CMAKE_COMMAND} -DOPENSSL=${OPENSSL_PROGRAMMA}
                                -DCARTELLA=${cartella} "-DPRODUTTORE=${ORVANE_MAKER_NAME}"
                                -P "${CMAKE_CURRENT_LIST_DIR}/genera_firma_prova.cmake"
                        COMMAND_ERROR_IS_FATAL ANY)
    endif()
    set(pfx "${cartella}/firma.pfx")
    set(password "${cartella}/password")
    set(ORVANE_FIRMA_CA_PROVA "${cartella}/ca.pem" CACHE INTERNAL "")
endif()

if(NOT pfx)
    if(password OR ORVANE_FIRMA_TIMESTAMP)
        message(FATAL_ERROR "ORVANE_FIRMA_PASSWORD_FILE and ORVANE_FIRMA_TIMESTAMP need ORVANE_FIRMA_PFX")
    endif()
    message(NOTICE "The programs and the installer are not signed: give ORVANE_FIRMA_PFX and "
                   "ORVANE_FIRMA_PASSWORD_FILE to sign them.")
    file(CONFIGURE OUTPUT "${ORVANE_FIRMA_SCRIPT}" CONTENT "# Generated: this build is unsigned.\n")
    return()
endif()

foreach(file IN ITEMS "${pfx}" "${password}")
    if(NOT IS_ABSOLUTE "${file}" OR NOT EXISTS "${file}")
        message(FATAL_ERROR "Signing needs ORVANE_FIRMA_PFX and ORVANE_FIRMA_PASSWORD_FILE as "
                            "absolute paths of existing files; not found: '${file}'")
    endif()
endforeach()
find_program(OSSLSIGNCODE osslsigncode REQUIRED)

# The settings of the signing step, written as a script of their own (bracket
# quoted, so no path is read as CMake syntax): makensis runs it too.
file(CONFIGURE OUTPUT "${ORVANE_FIRMA_SCRIPT}" CONTENT
"# Generated at configure time: signs the file named after `--`.
set(OSSLSIGNCODE [==[${OSSLSIGNCODE}]==])
set(PFX [==[${pfx}]==])
set(PASSWORD_FILE [==[${password}]==])
set(TIMESTAMP [==[${ORVANE_FIRMA_TIMESTAMP}]==])
set(DESCRIZIONE [==[Orvane Console]==])
set(INDIRIZZO [==[https://${ORVANE_MAKER_DOMAIN}/]==])
include([==[${CMAKE_CURRENT_LIST_DIR}/firma_file.cmake]==])
")
set(ORVANE_FIRMA_COMANDO "${CMAKE_COMMAND}" -P "${ORVANE_FIRMA_SCRIPT}" -- CACHE INTERNAL "")
