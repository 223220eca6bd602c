# The console for Windows: the WebView2 backend, the executable's resources
# (icon group, manifest, version record) made at build time, the local front
# end packed compressed, and the SDK's loader DLL beside the program.
find_program(CONVERT convert REQUIRED)

set(cartella_piattaforma "${CMAKE_CURRENT_LIST_DIR}")
file(GLOB sorgenti_piattaforma CONFIGURE_DEPENDS "${cartella_piattaforma}/*.cpp")
add_library(orvane_shell STATIC ${sorgenti_piattaforma})
target_link_libraries(orvane_shell PUBLIC orvane_shell_core orvane_webview2_sdk
    ole32 oleaut32 shell32 shlwapi user32 gdi32 dwmapi shcore uuid)
orvane_interfaccia(webview2)
orvane_incorpora(orvane_shell script_interfaccia "orvane::shell" "${ORVANE_INTERFACCIA_webview2}")
# The runtime version the SDK was made for, as its own options header says.
file(STRINGS "${ORVANE_WEBVIEW2_SDK}/build/native/include/WebView2EnvironmentOptions.h"
    riga_versione REGEX "define CORE_WEBVIEW_TARGET_PRODUCT_VERSION")
string(REGEX MATCH "L\"([0-9.]+)\"" _ "${riga_versione}")
# On the one source that reads it: a definition of the whole target would be
# baked into its precompiled header, which the shell's users then could not
# take.
set_property(SOURCE "${cartella_piattaforma}/motore_webview2.cpp" APPEND PROPERTY
    COMPILE_DEFINITIONS ORVANE_WEBVIEW2_VERSIONE_BROWSER=L"${CMAKE_MATCH_1}")
# The oldest runtime the console starts on, checked by the console and the
# installer alike: the first that has every interface the console queries.
# The newest of them, ICoreWebView2WebMessageReceivedEventArgs2 (the files of
# a drop), came with SDK 1.0.1774.30, for runtime 113.0.1774.30; the others
# are older (ICoreWebView2_14: SDK 1.0.1245.22; ICoreWebView2Controller2:
# SDK 1.0.774.44; the environment options: SDK 1.0.622.22).
set(ORVANE_WEBVIEW2_MINIMA "113.0.1774.30" CACHE INTERNAL "")
set_property(SOURCE "${cartella_piattaforma}/applicazione.cpp" APPEND PROPERTY
    COMPILE_DEFINITIONS ORVANE_WEBVIEW2_VERSIONE_MINIMA="${ORVANE_WEBVIEW2_MINIMA}")

set(dati_risorse "${CMAKE_CURRENT_BINARY_DIR}/risorse-windows")
set(ORVANE_ICO "${dati_risorse}/orvane.ico")
file(GLOB immagini_icona CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/icons/*.png")
add_custom_command(
    OUTPUT "${ORVANE_ICO}"
    COMMAND ${CMAKE_COMMAND} -DCONVERT=${CONVERT} -DCARTELLA=${PROJECT_SOURCE_DIR}/icons
            -DUSCITA=${ORVANE_ICO} -P "${PROJECT_SOURCE_DIR}/packaging/windows/icona.cmake"
    DEPENDS ${immagini_icona} "${PROJECT_SOURCE_DIR}/packaging/windows/icona.cmake"
    COMMENT "Creo l'icona della console"
    VERBATIM)
set(ORVANE_IDENTIFICATIVO "${ORVANE_DOMINIO_ROVESCIATO}.orvane.console" CACHE INTERNAL "")
set(ORVANE_MANIFEST "${dati_risorse}/orvane-console.manifest")
configure_file("${PROJECT_SOURCE_DIR}/packaging/windows/orvane-console.manifest.in" "${ORVANE_MANIFEST}" @ONLY)
# A resource script's strings escape a double quote by doubling it.
string(REPLACE "\"" "\"\"" ORVANE_MAKER_NAME_RC "${ORVANE_MAKER_NAME}")
configure_file("${PROJECT_SOURCE_DIR}/packaging/windows/risorse.rc.in" "${dati_risorse}/risorse.rc" @ONLY)
set_source_files_properties("${dati_risorse}/risorse.rc" PROPERTIES
    OBJECT_DEPENDS "${ORVANE_ICO};${ORVANE_MANIFEST}")

# orvane_console(<name> RADICI <pem file or empty> PAGINE <files...>)
# As on Linux: the product and its test builds differ only in these. Each page
# is stored gzip-compressed and served at https://orvane.localhost/<file name>.
# RADICI is accepted for the same calls but changes nothing here: the web
# view checks the console page against Windows' own certificate store.
function(orvane_console nome)
    cmake_parse_arguments(ARG "" "RADICI" "PAGINE" ${ARGN})
    set(cartella "${CMAKE_CURRENT_BINARY_DIR}/${nome}.dati")
    add_executable(${nome} WIN32 "${ORVANE_CONSOLE_MAIN}" "${dati_risorse}/risorse.rc")
    target_link_libraries(${nome} PRIVATE orvane_shell orvane_nativo orvane_radici)
    set(elenco "")
    set(dichiarazioni "")
    set(indice 0)
    foreach(pagina IN LISTS ARG_PAGINE)
        get_filename_component(base "${pagina}" NAME)
        set(compressa "${cartella}/${base}.gz")
        add_custom_command(
            OUTPUT "${compressa}"
            COMMAND ${CMAKE_COMMAND} -DINGRESSO=${pagina} -DUSCITA=${compressa}
                    -P "${cartella_piattaforma}/comprimi.cmake"
            DEPENDS "${pagina}" "${cartella_piattaforma}/comprimi.cmake"
            COMMENT "Comprimo ${base} per ${nome}"
            VERBATIM)
        orvane_incorpora(${nome} pagina_${indice} "orvane::shell::pagine" "${compressa}")
        string(APPEND elenco "    {\"${base}\", pagine::pagina_${indice}},\n")
        string(APPEND dichiarazioni "extern const std::string_view pagina_${indice};\n")
        math(EXPR indice "${indice} + 1")
    endforeach()
    file(CONFIGURE OUTPUT "${cartella}/pagine.cpp" CONTENT
"// Generated at build time: the packed local front end.
#include \"shell/webview2/pagine.hpp\"
namespace orvane::shell::pagine {
${dichiarazioni}}
namespace orvane::shell {
const std::vector<PaginaPacchettata> pagine_locali{
${elenco}};
}
")
    target_sources(${nome} PRIVATE "${cartella}/pagine.cpp")
    add_custom_command(TARGET ${nome} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E copy_if_different "${ORVANE_WEBVIEW2_LOADER}"
                "$<TARGET_FILE_DIR:${nome}>/WebView2Loader.dll")
endfunction()

orvane_console(orvane-console RADICI "${ORVANE_EXTRA_ROOT_CA}" PAGINE "${ORVANE_PAGINE_UI}")
orvane_firma(orvane-console)
