# Makes the shell tests' private CA and the certificate of the test service,
# valid for the service host, one of its subdomains and an outside host; and
# two the console must refuse for the service host: one of an issuer nobody
# trusts, and one of the private CA for another name.
# Inputs: OPENSSL (program), CARTELLA (output folder), HOST (service host).
include("${CMAKE_CURRENT_LIST_DIR}/../../../cmake/openssl_prova.cmake")

esegui(${OPENSSL} req -x509 ${curva} -keyout ca.key -out ca.pem
    -subj "/CN=Orvane CA di prova della shell"
    -addext "basicConstraints=critical,CA:TRUE"
    -addext "keyUsage=critical,keyCertSign,cRLSign")
esegui(${OPENSSL} req -x509 -CA ca.pem -CAkey ca.key ${curva}
    -keyout servizio.key -out servizio.pem -subj "/CN=${HOST}"
    -addext "subjectAltName=DNS:${HOST},DNS:sotto.${HOST},DNS:estraneo.invalid"
    -addext "basicConstraints=CA:FALSE"
    -addext "extendedKeyUsage=serverAuth")
esegui(${OPENSSL} req -x509 ${curva}
    -keyout estraneo.key -out estraneo.pem -subj "/CN=${HOST}"
    -addext "subjectAltName=DNS:${HOST}"
    -addext "basicConstraints=CA:FALSE"
    -addext "extendedKeyUsage=serverAuth")
esegui(${OPENSSL} req -x509 -CA ca.pem -CAkey ca.key ${curva}
    -keyout altro_nome.key -out altro_nome.pem -subj "/CN=altro.invalid"
    -addext "subjectAltName=DNS:altro.invalid"
    -addext "basicConstraints=CA:FALSE"
    -addext "extendedKeyUsage=serverAuth")
