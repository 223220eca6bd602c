# orvane_incorpora(<target> <simbolo> <namespace> <file> [EXTRA <file>...])
# Adds to <target> a generated source defining
#   extern const std::string_view <namespace>::<simbolo>
# with the exact bytes of <file> (and of each EXTRA file, appended in order,
# each after a newline).
function(orvane_incorpora target simbolo ns ingresso)
    cmake_parse_arguments(ARG "" "" "EXTRA" ${ARGN})
    set(uscita "${CMAKE_CURRENT_BINARY_DIR}/incorporati/${target}/${simbolo}.cpp")
    set(dipende "${ingresso}")
    set(extra_arg "")
    if(ARG_EXTRA)
        list(APPEND dipende ${ARG_EXTRA})
        # '|' instead of ';' so the list survives as one command argument.
        list(JOIN ARG_EXTRA "|" extra_unito)
        set(extra_arg "-DINGRESSO_EXTRA=${extra_unito}")
    endif()
    add_custom_command(
        OUTPUT "${uscita}"
        COMMAND ${CMAKE_COMMAND} -DINGRESSO=${ingresso} -DUSCITA=${uscita}
                -DSIMBOLO=${simbolo} -DNAMESPACE=${ns} ${extra_arg}
                -P "${PROJECT_SOURCE_DIR}/cmake/incorpora.cmake"
        DEPENDS ${dipende} "${PROJECT_SOURCE_DIR}/cmake/incorpora.cmake"
        COMMENT "Incorporo ${simbolo} in ${target}"
        VERBATIM)
    target_sources(${target} PRIVATE "${uscita}")
endfunction()

# orvane_percorsi(<target> <sorgente> <NOME=valore>...)
# Definitions that hold paths of this checkout or build (sources, test
# programs, certificates), given to the one source of <target> that reads
# them. On the whole target they would be on every unit's command line, and
# ccache, which takes paths in definitions as they are, would compile every
# unit again in a clone at another path.
function(orvane_percorsi target sorgente)
    set_property(SOURCE "${sorgente}" TARGET_DIRECTORY ${target} APPEND PROPERTY
        COMPILE_DEFINITIONS ${ARGN})
endfunction()

# orvane_programma_iscsi(<programma> <sorgente> <per> <lettore> <definizione>)
# The test bed's iSCSI drivers (tools/, bench/): builds <programma> from
# <sorgente> on libiscsi and gives <lettore>, a source of <per>, its path in
# the compile definition <definizione>, when libiscsi's development files are
# installed; otherwise nothing, and <per> goes without. libiscsi is looked up
# once for the whole build (a global imported target).
function(orvane_programma_iscsi programma sorgente per lettore definizione)
    if(NOT TARGET PkgConfig::LIBISCSI)
        find_package(PkgConfig)
        if(PKG_CONFIG_FOUND)
            pkg_check_modules(LIBISCSI IMPORTED_TARGET GLOBAL libiscsi)
        endif()
    endif()
    if(NOT TARGET PkgConfig::LIBISCSI)
        return()
    endif()
    add_executable(${programma} ${sorgente})
    target_link_libraries(${programma} PRIVATE PkgConfig::LIBISCSI)
    orvane_percorsi(${per} "${lettore}" ${definizione}="$<TARGET_FILE:${programma}>")
    add_dependencies(${per} ${programma})
endfunction()
