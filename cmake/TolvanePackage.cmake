# Install rules, the exported CMake package and the pkg-config file.
#
# Every rule names its component, and the packages are made per component:
#   runtime  the shared library libtolvane
#   design   the shared library libtolvane_design
#   dev      headers, import and static libraries, CMake package, pkg-config
#   tools    tolvane-eq and its manual
#   ladspa   the LADSPA module
#   lv2      the LV2 bundle and the PipeWire example
#   plugins  (Debian) a package that depends on the two above
#   python   the Python module
include(CMakePackageConfigHelpers)

install(TARGETS tolvane EXPORT tolvaneTargets
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
if(WIN32)
    # With it an MSVC host makes its own import library:
    # lib /def:tolvane.def /machine:x64 (or x86) /out:tolvane.lib
    install(FILES "${TOLVANE_DEF_FILE}" DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
endif()
install(FILES
    "${PROJECT_SOURCE_DIR}/include/tolvane.h"
    "${PROJECT_BINARY_DIR}/include/tolvane_version.h"
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)

set(TOLVANE_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/tolvane")
install(EXPORT tolvaneTargets
    NAMESPACE tolvane::
    DESTINATION "${TOLVANE_CMAKE_DIR}"
    COMPONENT dev)
configure_package_config_file(
    "${PROJECT_SOURCE_DIR}/cmake/tolvaneConfig.cmake.in"
    "${PROJECT_BINARY_DIR}/tolvaneConfig.cmake"
    INSTALL_DESTINATION "${TOLVANE_CMAKE_DIR}")
# Compatibility follows the C interface, not the project's major version
# (which also counts the Python module): its ABI has been the same since
# 1.0, so find_package(tolvane 1.0) accepts 2.x. Once TOLVANE_SOVERSION
# moves, this becomes SameMajorVersion against that version.
write_basic_package_version_file(
    "${PROJECT_BINARY_DIR}/tolvaneConfigVersion.cmake"
    COMPATIBILITY AnyNewerVersion)
install(FILES
    "${PROJECT_BINARY_DIR}/tolvaneConfig.cmake"
    "${PROJECT_BINARY_DIR}/tolvaneConfigVersion.cmake"
    DESTINATION "${TOLVANE_CMAKE_DIR}"
    COMPONENT dev)

# The .pc file finds its prefix from its own location, so the package can be
# installed with any --prefix or moved as a whole.
file(RELATIVE_PATH TOLVANE_PC_TO_PREFIX "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
string(REGEX REPLACE "/$" "" TOLVANE_PC_TO_PREFIX "${TOLVANE_PC_TO_PREFIX}")
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(TOLVANE_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
    set(TOLVANE_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
    set(TOLVANE_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
    set(TOLVANE_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file("${PROJECT_SOURCE_DIR}/cmake/tolvane.pc.in" "${PROJECT_BINARY_DIR}/tolvane.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/tolvane.pc" DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig" COMPONENT dev)
