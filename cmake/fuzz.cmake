# The fuzz build (build-fuzz/, see scripts/fuzz.sh): clang's libFuzzer with
# AddressSanitizer and UndefinedBehaviorSanitizer. The libraries are compiled
# with coverage instrumentation; only the fuzz targets link libFuzzer's main.
# Boost.JSON and Boost.URL are compiled from their sources, as for Windows, so
# that their parsers are instrumented too: the prebuilt Debian libraries would
# be blind spots for the fuzzer.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ORVANE_FUZZ needs clang (CXX=clang++-14)")
endif()
set(ORVANE_TESTS OFF CACHE BOOL "" FORCE)
set(ORVANE_BENCH OFF CACHE BOOL "" FORCE)
set(ORVANE_SHELL OFF CACHE BOOL "" FORCE)
# Undefined behaviour stops the run like a crash, so the fuzzer keeps it.
# clang 14 cannot emit the function-type check (-fsanitize=function) in
# coroutines ("Cannot represent a difference across sections"): left out.
# -O1 with line tables, as libFuzzer's own examples build: what the reports
# need, compiled much faster than -O2 -g.
add_compile_options(-O1 -g1)
# A precompiled header that records no file times, so that ccache can serve it
# to a new build folder (whose generated header is newer).
add_compile_options("SHELL:-Xclang -fno-pch-timestamp")
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function
                    -fno-sanitize-recover=all
                    -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined -fno-sanitize=function)

find_package(Boost 1.81.0 EXACT REQUIRED CONFIG)
add_library(Boost::json INTERFACE IMPORTED)
add_library(Boost::url INTERFACE IMPORTED)
