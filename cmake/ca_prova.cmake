# The certificates of the test relays, made with openssl in the build tree
# when the tests or benchmarks are built (never in the console program):
#   ca.pem / ca.key             a private CA, trusted by orvane_radici_prova
#   relay.pem / relay.key       server certificate for 127.0.0.1 and localhost,
#                               signed by that CA
#   estraneo.pem / estraneo.key self-signed certificate for the same names,
#                               which no build trusts
#   altrove.pem / altrove.key   signed by the CA, but for altrove.invalid only
# and the library orvane_radici_prova: Mozilla's roots, ORVANE_EXTRA_ROOT_CA
# if set, and ca.pem.
find_program(OPENSSL_PROGRAMMA openssl REQUIRED)
set(ORVANE_CA_PROVA_DIR "${PROJECT_BINARY_DIR}/ca-prova")
set(file_ca_prova
    "${ORVANE_CA_PROVA_DIR}/ca.pem" "${ORVANE_CA_PROVA_DIR}/ca.key"
    "${ORVANE_CA_PROVA_DIR}/relay.pem" "${ORVANE_CA_PROVA_DIR}/relay.key"
    "${ORVANE_CA_PROVA_DIR}/estraneo.pem" "${ORVANE_CA_PROVA_DIR}/estraneo.key"
    "${ORVANE_CA_PROVA_DIR}/altrove.pem" "${ORVANE_CA_PROVA_DIR}/altrove.key")
add_custom_command(
    OUTPUT ${file_ca_prova}
    COMMAND ${CMAKE_COMMAND} -DOPENSSL=${OPENSSL_PROGRAMMA} -DCARTELLA=${ORVANE_CA_PROVA_DIR}
            -P "${PROJECT_SOURCE_DIR}/cmake/genera_ca_prova.cmake"
    DEPENDS "${PROJECT_SOURCE_DIR}/cmake/genera_ca_prova.cmake"
            "${PROJECT_SOURCE_DIR}/cmake/openssl_prova.cmake"
    COMMENT "Creo la CA di prova"
    VERBATIM)
add_custom_target(orvane_ca_prova DEPENDS ${file_ca_prova})

add_library(orvane_radici_prova STATIC)
set(extra_prova "")
if(ORVANE_EXTRA_ROOT_CA)
    list(APPEND extra_prova "${ORVANE_EXTRA_ROOT_CA}")
endif()
list(APPEND extra_prova "${ORVANE_CA_PROVA_DIR}/ca.pem")
orvane_incorpora(orvane_radici_prova radici_fidate orvane "${ORVANE_RADICI_MOZILLA}"
    EXTRA ${extra_prova})
add_dependencies(orvane_radici_prova orvane_ca_prova)
