# Makes the test CA and the relay certificates (see ca_prova.cmake).
# Inputs: OPENSSL (program), CARTELLA (output folder).
include("${CMAKE_CURRENT_LIST_DIR}/openssl_prova.cmake")
set(nomi "subjectAltName=IP:127.0.0.1,DNS:localhost")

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
