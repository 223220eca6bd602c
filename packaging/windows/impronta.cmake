# Writes <FILE>.sha256 beside FILE in the format `sha256sum -c` reads: the
# digest, two spaces, the file's name (relative, so the check runs in the
# folder where both were downloaded).
file(SHA256 "${FILE}" impronta)
get_filename_component(nome "${FILE}" NAME)
file(WRITE "${FILE}.sha256" "${impronta}  ${nome}\n")
