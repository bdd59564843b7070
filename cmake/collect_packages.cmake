# CPack post-build script: copies the packages just made into the dist
# folder (CPACK_TOLVANE_DIST_DIR) and lists them with their sizes.
file(MAKE_DIRECTORY "${CPACK_TOLVANE_DIST_DIR}")
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    file(COPY "${package}" DESTINATION "${CPACK_TOLVANE_DIST_DIR}")
    get_filename_component(name "${package}" NAME)
    file(SIZE "${package}" size)
    message(STATUS "dist: ${name} (${size} bytes)")
endforeach()
