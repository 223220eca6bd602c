# The dependencies of the Windows build, none of them from the Linux system:
#   Boost 1.81 and fmt: Debian's headers, seen through a folder that holds only
#     them (Boost.JSON and Boost.URL are compiled from their own sources, fmt
#     is header-only);
#   OpenSSL 3: built for mingw64 by scripts/openssl-windows.sh
#     (ORVANE_OPENSSL_WINDOWS names its install prefix);
#   GoogleTest: compiled from the sources Debian's googletest package installs.
# Every program links libgcc, libstdc++ and winpthread statically, so it
# needs no DLL beyond Windows' own.
set(ORVANE_OPENSSL_WINDOWS "" CACHE PATH "OpenSSL 3 built for mingw64 (scripts/openssl-windows.sh)")
if(NOT EXISTS "${ORVANE_OPENSSL_WINDOWS}/lib64/libssl.a")
    message(FATAL_ERROR "ORVANE_OPENSSL_WINDOWS does not hold OpenSSL for mingw64: "
                        "build through scripts/costruisci-windows.sh")
endif()

add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 NOMINMAX WIN32_LEAN_AND_MEAN
    UNICODE _UNICODE
    # System error texts in UTF-8, as everywhere else, not in the ANSI code page.
    BOOST_SYSTEM_USE_UTF8)
add_link_options(-static)

set(intestazioni "${PROJECT_BINARY_DIR}/intestazioni")
file(MAKE_DIRECTORY "${intestazioni}")
foreach(cartella boost fmt)
    file(CREATE_LINK "/usr/include/${cartella}" "${intestazioni}/${cartella}" SYMBOLIC)
endforeach()

add_library(Boost::headers INTERFACE IMPORTED)
target_include_directories(Boost::headers SYSTEM INTERFACE "${intestazioni}")
# Compiled into orvane_boost (src/comune/boost_librerie.cpp).
add_library(Boost::json INTERFACE IMPORTED)
add_library(Boost::url INTERFACE IMPORTED)

add_library(fmt::fmt INTERFACE IMPORTED)
target_include_directories(fmt::fmt SYSTEM INTERFACE "${intestazioni}")
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY)

add_library(OpenSSL::Crypto STATIC IMPORTED)
set_target_properties(OpenSSL::Crypto PROPERTIES
    IMPORTED_LOCATION "${ORVANE_OPENSSL_WINDOWS}/lib64/libcrypto.a"
    INTERFACE_INCLUDE_DIRECTORIES "${ORVANE_OPENSSL_WINDOWS}/include"
    INTERFACE_LINK_LIBRARIES "ws2_32;crypt32;bcrypt;user32;advapi32")
add_library(OpenSSL::SSL STATIC IMPORTED)
set_target_properties(OpenSSL::SSL PROPERTIES
    IMPORTED_LOCATION "${ORVANE_OPENSSL_WINDOWS}/lib64/libssl.a"
    INTERFACE_INCLUDE_DIRECTORIES "${ORVANE_OPENSSL_WINDOWS}/include"
    INTERFACE_LINK_LIBRARIES OpenSSL::Crypto)

find_package(Threads REQUIRED)

if(ORVANE_TESTS)
    set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest "${PROJECT_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
endif()

# ctest starts the test programs through Wine, in a prefix inside the build
# folder, headless and quiet.
set(ORVANE_WINEPREFIX "${PROJECT_BINARY_DIR}/wine" CACHE PATH "Wine prefix of the tests")
set(ORVANE_FINTO_POWERSHELL "${PROJECT_BINARY_DIR}/tests/attacca/finto_powershell.exe")
configure_file("${CMAKE_CURRENT_LIST_DIR}/wine.sh.in" "${PROJECT_BINARY_DIR}/wine.sh" @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                     WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${PROJECT_BINARY_DIR}/wine.sh")

# The WebView2 SDK of the desktop shell: the NuGet package's native headers,
# and its loader DLL, which goes beside the console (the package's .lib files
# are MSVC's; the console loads the DLL at run time). Its WebView2.h includes
# "EventToken.h", which mingw-w64 spells in lower case.
if(ORVANE_SHELL)
    set(ORVANE_WEBVIEW2_SDK "" CACHE PATH
        "Microsoft.Web.WebView2 NuGet package folder (scripts/webview2-sdk.sh)")
    set(sdk_nativo "${ORVANE_WEBVIEW2_SDK}/build/native")
    if(NOT EXISTS "${sdk_nativo}/include/WebView2.h")
        message(FATAL_ERROR "ORVANE_WEBVIEW2_SDK does not hold the WebView2 SDK: "
                            "build through scripts/costruisci-windows.sh")
    endif()
    find_file(ORVANE_EVENTTOKEN_H eventtoken.h REQUIRED)
    set(ponte_sdk "${PROJECT_BINARY_DIR}/webview2-intestazioni")
    file(MAKE_DIRECTORY "${ponte_sdk}")
    file(CREATE_LINK "${ORVANE_EVENTTOKEN_H}" "${ponte_sdk}/EventToken.h" SYMBOLIC)
    add_library(orvane_webview2_sdk INTERFACE)
    target_include_directories(orvane_webview2_sdk SYSTEM INTERFACE
        "${sdk_nativo}/include" "${ponte_sdk}")
    set(ORVANE_WEBVIEW2_LOADER "${sdk_nativo}/x64/WebView2Loader.dll" CACHE INTERNAL "")
endif()

include("${CMAKE_CURRENT_LIST_DIR}/firma.cmake")
