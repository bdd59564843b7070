# WebAssembly with Debian's emscripten (apt-get install emscripten): the
# npm package and the page (js/, web/). Only the library, the design and
# what the package adds are built for this target; the tests run the
# package under Node and the page in Chromium, beside a native build of the
# tools they compare with.
find_program(TOLVANE_EM_CONFIG NAMES em-config REQUIRED)
execute_process(COMMAND "${TOLVANE_EM_CONFIG}" EMSCRIPTEN_ROOT
    OUTPUT_VARIABLE TOLVANE_EMSCRIPTEN_ROOT OUTPUT_STRIP_TRAILING_WHITESPACE)
include("${TOLVANE_EMSCRIPTEN_ROOT}/cmake/Modules/Platform/Emscripten.cmake")

# Debian's emscripten optimizes the JavaScript it links (programs that run
# under Node, not the package's standalone modules) with acorn from
# node-acorn, which a Node.js of another origin than Debian's does not look
# for in /usr/share/nodejs: the links are told where it is.
if(EXISTS /usr/share/nodejs/acorn AND NOT "$ENV{NODE_PATH}" MATCHES "/usr/share/nodejs")
    set(CMAKE_C_LINKER_LAUNCHER "${CMAKE_COMMAND}" -E env "NODE_PATH=/usr/share/nodejs")
    set(CMAKE_CXX_LINKER_LAUNCHER "${CMAKE_COMMAND}" -E env "NODE_PATH=/usr/share/nodejs")
endif()
