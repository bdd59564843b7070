# Release artifacts made beside the native packages, into TOLVANE_DIST_DIR:
#   tolvane_windows_zips    one zip per Windows DLL architecture, from a
#                           cross build per MinGW-w64 toolchain file in
#                           cmake/ whose compiler is installed
#   tolvane_source_tarball  tolvane-<version>.tar.gz of the committed tree
#   tolvane_wheel           the Python package as a wheel for the Python the
#                           module is built for, made by python3 -m build
#                           through the package's own backend
#   tolvane_web_release     the npm package tolvane-<version>.tgz and the
#                           page as the folder tolvane-web-<version>, from a
#                           WebAssembly build (cmake/wasm32-emscripten.cmake)
#                           when emscripten and npm are installed
if(WIN32 OR CMAKE_CROSSCOMPILING)
    return()
endif()

# Configures and builds the library with a MinGW-w64 toolchain file in its
# own tree, then packs the zip there.
function(tolvane_add_windows_zip arch toolchain)
    set(tree "${PROJECT_BINARY_DIR}/windows/${arch}")
    add_custom_target(tolvane_windows_zip_${arch}
        COMMAND "${CMAKE_COMMAND}" -S "${PROJECT_SOURCE_DIR}" -B "${tree}"
                --toolchain "${toolchain}"
                -DCMAKE_BUILD_TYPE=Release
                -DTOLVANE_BUILD_TESTS=OFF
                -DTOLVANE_BUILD_EXAMPLES=OFF
                -DTOLVANE_BUILD_DOCS=ON
                "-DTOLVANE_DIST_DIR=${TOLVANE_DIST_DIR}"
                "-DTOLVANE_PACKAGE_CONTACT=${TOLVANE_PACKAGE_CONTACT}"
        COMMAND "${CMAKE_COMMAND}" --build "${tree}"
        COMMAND "${CMAKE_CPACK_COMMAND}" --config "${tree}/CPackConfig.cmake" -B "${tree}/packages"
        COMMENT "Windows zip (${arch})"
        VERBATIM)
    add_dependencies(tolvane_windows_zips tolvane_windows_zip_${arch})
endfunction()

add_custom_target(tolvane_windows_zips)
file(GLOB _tolvane_mingw_toolchains "${PROJECT_SOURCE_DIR}/cmake/*-w64-mingw32.cmake")
foreach(_toolchain IN LISTS _tolvane_mingw_toolchains)
    get_filename_component(_triple "${_toolchain}" NAME_WE)
    if(_triple MATCHES "^i686-")
        set(_arch win32)
    elseif(_triple MATCHES "^x86_64-")
        set(_arch win64)
    else()
        continue()
    endif()
    find_program(TOLVANE_${_arch}_CXX NAMES ${_triple}-g++-posix ${_triple}-g++)
    if(TOLVANE_${_arch}_CXX)
        tolvane_add_windows_zip(${_arch} "${_toolchain}")
    else()
        message(STATUS "No ${_triple} compiler: no ${_arch} zip")
    endif()
endforeach()

find_package(Git QUIET)
add_custom_target(tolvane_source_tarball
    COMMAND "${CMAKE_COMMAND}"
            "-DGIT=${GIT_EXECUTABLE}"
            "-DSOURCE_DIR=${PROJECT_SOURCE_DIR}"
            "-DOUTPUT=${TOLVANE_DIST_DIR}/tolvane-${PROJECT_VERSION}.tar.gz"
            "-DPREFIX=tolvane-${PROJECT_VERSION}/"
            -P "${PROJECT_SOURCE_DIR}/cmake/make_source_tarball.cmake"
    COMMENT "Source tarball"
    VERBATIM)

# The wheel is built as pip builds it (its own CMake build of the module in
# wheel/), so it holds what a user's pip install would.
if(TARGET tolvane_python)
    add_custom_target(tolvane_wheel
        COMMAND "${Python_EXECUTABLE}" -m build --wheel --no-isolation --outdir "${TOLVANE_DIST_DIR}"
                "--config-setting=build-dir=${PROJECT_BINARY_DIR}/wheel" "${PROJECT_SOURCE_DIR}"
        COMMENT "Python wheel"
        VERBATIM)
else()
    add_custom_target(tolvane_wheel COMMAND "${CMAKE_COMMAND}" -E echo "No Python module: no wheel")
endif()

find_program(TOLVANE_EMCC NAMES emcc)
find_program(TOLVANE_NPM_FOR_DIST NAMES npm)
if(TOLVANE_EMCC AND TOLVANE_NPM_FOR_DIST)
    set(_wasm_tree "${PROJECT_BINARY_DIR}/wasm")
    set(_web_folder "${TOLVANE_DIST_DIR}/tolvane-web-${PROJECT_VERSION}")
    add_custom_target(tolvane_web_release
        COMMAND "${CMAKE_COMMAND}" -S "${PROJECT_SOURCE_DIR}" -B "${_wasm_tree}"
                --toolchain "${PROJECT_SOURCE_DIR}/cmake/wasm32-emscripten.cmake"
                -DCMAKE_BUILD_TYPE=Release
                -DTOLVANE_BUILD_TESTS=OFF
        COMMAND "${CMAKE_COMMAND}" --build "${_wasm_tree}" --target tolvane_npm_pack
        COMMAND "${CMAKE_COMMAND}" -E make_directory "${TOLVANE_DIST_DIR}"
        COMMAND "${CMAKE_COMMAND}" -E copy "${_wasm_tree}/tolvane-${PROJECT_VERSION}.tgz" "${TOLVANE_DIST_DIR}"
        COMMAND "${CMAKE_COMMAND}" -E remove_directory "${_web_folder}"
        COMMAND "${CMAKE_COMMAND}" -E copy_directory "${_wasm_tree}/web" "${_web_folder}"
        COMMENT "npm package and page"
        VERBATIM)
else()
    message(STATUS "No emscripten or npm: no npm package or page in the release")
    add_custom_target(tolvane_web_release)
endif()
