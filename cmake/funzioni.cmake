# orvane_incorpora(<target> <simbolo> <namespace> <file> [EXTRA <file>])
# Adds to <target> a generated source defining
#   extern const std::string_view <namespace>::<simbolo>
# with the exact bytes of <file> (and of EXTRA, appended after a newline).
function(orvane_incorpora target simbolo ns ingresso)
    cmake_parse_arguments(ARG "" "EXTRA" "" ${ARGN})
    set(uscita "${CMAKE_CURRENT_BINARY_DIR}/incorporati/${simbolo}.cpp")
    set(dipende "${ingresso}")
    set(extra_arg "")
    if(ARG_EXTRA)
        list(APPEND dipende "${ARG_EXTRA}")
        set(extra_arg "-DINGRESSO_EXTRA=${ARG_EXTRA}")
    endif()
    add_custom_command(
        OUTPUT "${uscita}"
        COMMAND ${CMAKE_COMMAND} -DINGRESSO=${ingresso} -DUSCITA=${uscita}
                -DSIMBOLO=${simbolo} -DNAMESPACE=${ns} ${extra_arg}
                -P "${PROJECT_SOURCE_DIR}/cmake/incorpora.cmake"
        DEPENDS ${dipende} "${PROJECT_SOURCE_DIR}/cmake/incorpora.cmake"
        COMMENT "Incorporo ${simbolo}"
        VERBATIM)
    target_sources(${target} PRIVATE "${uscita}")
endfunction()
