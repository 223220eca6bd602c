# Stores one file gzip-compressed (a raw archive: the file's bytes alone).
# Inputs: INGRESSO, USCITA.
file(ARCHIVE_CREATE OUTPUT "${USCITA}" PATHS "${INGRESSO}" FORMAT raw COMPRESSION GZip)
