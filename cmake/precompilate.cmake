# Precompiled headers. Nearly every translation unit of ours parses the same
# heavy, stable headers again; each build parses them once instead, in the
# target that owns a set, and every target compiled with the same options
# reuses the result:
#   orvane_nativo the standard library's common headers, Asio's core and
#                 coroutines, Boost.JSON, fmt: for every target built on the
#                 bridge's libraries (tests, benchmark, tools, fuzz targets);
#   orvane_shell  the same plus the engine's headers (GTK and WebKitGTK, or
#                 Windows and the WebView2 SDK): for the shell's users.
# Measured: a wider set (Beast, Asio's TLS, GoogleTest) made the light units
# slower than parsing their own headers, because loading a larger header
# image costs more than those units save.

set(ORVANE_INTESTAZIONI_COMUNI
    <algorithm> <array> <chrono> <cstdint> <filesystem> <functional> <map> <memory>
    <optional> <string> <string_view> <utility> <vector>
    <boost/asio/as_tuple.hpp> <boost/asio/awaitable.hpp> <boost/asio/co_spawn.hpp>
    <boost/asio/detached.hpp> <boost/asio/experimental/awaitable_operators.hpp>
    <boost/asio/io_context.hpp> <boost/asio/ip/tcp.hpp> <boost/asio/post.hpp>
    <boost/asio/steady_timer.hpp> <boost/asio/strand.hpp> <boost/asio/this_coro.hpp>
    <boost/asio/use_awaitable.hpp> <boost/asio/write.hpp>
    <boost/json.hpp> <fmt/format.h>)

# The targets defined in <cartella> and the folders below it.
function(orvane_target_sotto cartella uscita)
    get_property(trovati DIRECTORY "${cartella}" PROPERTY BUILDSYSTEM_TARGETS)
    get_property(sotto DIRECTORY "${cartella}" PROPERTY SUBDIRECTORIES)
    foreach(figlia IN LISTS sotto)
        orvane_target_sotto("${figlia}" dalla_figlia)
        list(APPEND trovati ${dalla_figlia})
    endforeach()
    set(${uscita} ${trovati} PARENT_SCOPE)
endfunction()

# Whether <target> is compiled with <libreria>'s usage requirements: it links
# <libreria> itself, or a library whose interface passes it on.
function(orvane_usa target libreria uscita)
    get_target_property(da_vedere ${target} LINK_LIBRARIES)
    set(visti "")
    while(da_vedere)
        list(POP_FRONT da_vedere corrente)
        if(corrente IN_LIST visti OR NOT TARGET "${corrente}")
            continue()
        endif()
        if(corrente STREQUAL libreria)
            set(${uscita} TRUE PARENT_SCOPE)
            return()
        endif()
        list(APPEND visti ${corrente})
        get_target_property(interfaccia ${corrente} INTERFACE_LINK_LIBRARIES)
        if(interfaccia)
            list(APPEND da_vedere ${interfaccia})
        endif()
    endwhile()
    set(${uscita} FALSE PARENT_SCOPE)
endfunction()

# Gives every target of the build the header set it can reuse. Called once,
# after every target is defined.
function(orvane_precompila)
    target_precompile_headers(orvane_nativo PRIVATE ${ORVANE_INTESTAZIONI_COMUNI})
    set(proprietari orvane_nativo)
    if(TARGET orvane_shell)
        if(WIN32)
            set(motore <windows.h> <WebView2.h>)
        else()
            set(motore <gtk/gtk.h> <webkit2/webkit2.h>)
        endif()
        target_precompile_headers(orvane_shell PRIVATE ${ORVANE_INTESTAZIONI_COMUNI} ${motore})
        list(PREPEND proprietari orvane_shell)
    endif()
    orvane_target_sotto("${PROJECT_SOURCE_DIR}" tutti)
    foreach(target IN LISTS tutti)
        get_target_property(tipo ${target} TYPE)
        # orvane_boost compiles Asio's and Beast's own sources: nothing to reuse.
        if(target IN_LIST proprietari OR target STREQUAL "orvane_boost"
           OR NOT tipo MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY)$")
            continue()
        endif()
        # The shell's set for its users; the native library's for whatever is
        # compiled with the definitions of orvane_boost, which its set was.
        foreach(coppia IN ITEMS "orvane_shell:orvane_shell" "orvane_nativo:orvane_boost")
            string(REPLACE ":" ";" coppia "${coppia}")
            list(GET coppia 0 proprietario)
            list(GET coppia 1 libreria)
            if(proprietario IN_LIST proprietari)
                orvane_usa(${target} ${libreria} usa)
                if(usa)
                    target_precompile_headers(${target} REUSE_FROM ${proprietario})
                    break()
                endif()
            endif()
        endforeach()
    endforeach()
endfunction()
