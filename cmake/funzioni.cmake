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

# orvane_trova_libiscsi()
# Makes the imported target PkgConfig::LIBISCSI, for the whole build, when
# libiscsi's development files are installed; the test bed's iSCSI drivers
# (tools/, bench/) are built only then. Called from each folder that wants
# it: the first call looks, the others find the target made.
function(orvane_trova_libiscsi)
    if(TARGET PkgConfig::LIBISCSI)
        return()
    endif()
    find_package(PkgConfig)
    if(PKG_CONFIG_FOUND)
        pkg_check_modules(LIBISCSI IMPORTED_TARGET GLOBAL libiscsi)
    endif()
endfunction()
