# Makes the test CA and the relay certificates (see ca_prova.cmake).
# Inputs: OPENSSL (program), CARTELLA (output folder).
file(MAKE_DIRECTORY "${CARTELLA}")
set(curva -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 3650)
set(nomi "subjectAltName=IP:127.0.0.1,DNS:localhost")

function(esegui)
    execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${CARTELLA}"
        RESULT_VARIABLE esito OUTPUT_QUIET ERROR_VARIABLE errore)
    if(NOT esito EQUAL 0)
        message(FATAL_ERROR "openssl failed: ${errore}")
    endif()
endfunction()

esegui(${OPENSSL} req -x509 ${curva} -keyout ca.key -out ca.pem
    -subj "/CN=Orvane CA di prova"
    -addext "basicConstraints=critical,CA:TRUE"
    -addext "keyUsage=critical,keyCertSign,cRLSign")
esegui(${OPENSSL} req -x509 -CA ca.pem -CAkey ca.key ${curva}
    -keyout relay.key -out relay.pem -subj "/CN=localhost"
    -addext "${nomi}" -addext "basicConstraints=CA:FALSE"
    -addext "extendedKeyUsage=serverAuth")
esegui(${OPENSSL} req -x509 ${curva} -keyout estraneo.key -out estraneo.pem
    -subj "/CN=localhost" -addext "${nomi}")
esegui(${OPENSSL} req -x509 -CA ca.pem -CAkey ca.key ${curva}
    -keyout altrove.key -out altrove.pem -subj "/CN=altrove.invalid"
    -addext "subjectAltName=DNS:altrove.invalid" -addext "basicConstraints=CA:FALSE"
    -addext "extendedKeyUsage=serverAuth")
