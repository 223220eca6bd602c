# The installer, OrvaneConsole-<version>-setup.exe in the build folder: NSIS
# (makensis runs on Linux) packs orvane-console.exe and the WebView2 loader
# beside it, with the program's icon and version. In a signed build makensis
# signs the uninstaller before packing it and the installer once written;
# the installer's SHA-256 goes beside it, as `sha256sum -c` reads it.
find_program(MAKENSIS makensis REQUIRED)
set(ORVANE_INSTALLATORE "${PROJECT_BINARY_DIR}/OrvaneConsole-${PROJECT_VERSION}-setup.exe"
    CACHE INTERNAL "")
set(script_installatore "${CMAKE_CURRENT_LIST_DIR}/orvane-console.nsi")
set(opzioni_firma "")
if(ORVANE_FIRMA_COMANDO)
    set(comando "")
    foreach(parte IN LISTS ORVANE_FIRMA_COMANDO)
        string(APPEND comando "\"${parte}\" ")
    endforeach()
    set(opzioni_firma "-DFIRMA=${comando}")
endif()
add_custom_command(
    OUTPUT "${ORVANE_INSTALLATORE}"
    COMMAND ${MAKENSIS} -INPUTCHARSET UTF8 -V2
            -DVERSIONE=${PROJECT_VERSION}
            "-DPRODUTTORE=${ORVANE_MAKER_NAME}"
            -DIDENTIFICATIVO=${ORVANE_IDENTIFICATIVO}
            -DESEGUIBILE=$<TARGET_FILE:orvane-console>
            -DCARICATORE=$<TARGET_FILE_DIR:orvane-console>/WebView2Loader.dll
            -DICONA=${ORVANE_ICO}
            -DUSCITA=${ORVANE_INSTALLATORE}
            -DWEBVIEW2_MINIMA=${ORVANE_WEBVIEW2_MINIMA}
            ${opzioni_firma}
            "${script_installatore}"
    COMMAND ${CMAKE_COMMAND} -DFILE=${ORVANE_INSTALLATORE}
            -P "${CMAKE_CURRENT_LIST_DIR}/impronta.cmake"
    BYPRODUCTS "${ORVANE_INSTALLATORE}.sha256"
    DEPENDS orvane-console "${script_installatore}" "${ORVANE_ICO}"
            "${CMAKE_CURRENT_LIST_DIR}/impronta.cmake" "${ORVANE_FIRMA_SCRIPT}"
    COMMENT "Creo l'installatore"
    VERBATIM)
add_custom_target(installatore ALL DEPENDS "${ORVANE_INSTALLATORE}")
# The tests compare the installer's icon with the program's.
set(ORVANE_ICONA "${ORVANE_ICO}" CACHE INTERNAL "")
