# Makes the test code-signing certificate (see firma.cmake).
# Inputs: OPENSSL (program), CARTELLA (output folder), PRODUTTORE (its name).
#   ca.pem / ca.key   a private CA that issues only this certificate
#   firma.pfx         the certificate (RSA, extendedKeyUsage=codeSigning), its
#                     key and the CA, as a maker's PFX would hold them
#   password          the PFX's password, random
include("${CMAKE_CURRENT_LIST_DIR}/openssl_prova.cmake")

esegui(${OPENSSL} rand -hex -out password 24)
esegui(${OPENSSL} req -x509 ${curva}
    -keyout ca.key -out ca.pem -subj "/CN=Orvane CA di firma di prova"
    -addext "basicConstraints=critical,CA:TRUE"
    -addext "keyUsage=critical,keyCertSign,cRLSign")
esegui(${OPENSSL} req -x509 -CA ca.pem -CAkey ca.key -newkey rsa:3072 -nodes -days 3650
    -keyout firma.key -out firma.pem -subj "/CN=${PRODUTTORE}/O=${PRODUTTORE}"
    -addext "basicConstraints=CA:FALSE" -addext "keyUsage=critical,digitalSignature"
    -addext "extendedKeyUsage=codeSigning")
esegui(${OPENSSL} pkcs12 -export -inkey firma.key -in firma.pem -certfile ca.pem
    -passout file:password -out firma.pfx)
file(REMOVE "${CARTELLA}/firma.key")
file(CHMOD "${CARTELLA}/password" "${CARTELLA}/firma.pfx" "${CARTELLA}/ca.key"
    PERMISSIONS OWNER_READ OWNER_WRITE)
