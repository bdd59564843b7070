# CPack pre-build script for the Debian packages: Debian wants every manual
# page compressed with gzip -9n (no name, no time stamp), so each one in the
# staging tree is replaced by its .gz before the packages are made.
find_program(GZIP gzip REQUIRED)
file(GLOB_RECURSE files LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
set(pages ${files})
list(FILTER pages INCLUDE REGEX "/share/man/([a-z_A-Z]+/)?man[^/]*/[^/]+$")
list(FILTER pages EXCLUDE REGEX "\\.gz$")
foreach(page IN LISTS pages)
    if(IS_SYMLINK "${page}")
        message(FATAL_ERROR "${page}: a link to a manual page would need pointing at the .gz")
    endif()
    execute_process(COMMAND "${GZIP}" -9nf "${page}" RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "gzip failed on ${page}")
    endif()
endforeach()
