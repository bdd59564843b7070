# The files every Debian package carries in /usr/share/doc/<package>: the
# license in the machine-readable copyright format, and a Debian changelog
# made from CHANGELOG.md. Both are written at configure time from those two
# files, so they cannot drift apart.

find_program(TOLVANE_PYTHON3 python3 REQUIRED)

# The copyright file: the MIT license under its Debian name, Expat, with
# the license text indented and its empty lines written as " .".
function(_tolvane_debian_copyright out)
    file(READ "${PROJECT_SOURCE_DIR}/LICENSE" license)
    if(NOT license MATCHES "Copyright \\(c\\) ([^\n]*)\n+(.*[^\n])\n*$")
        message(FATAL_ERROR "LICENSE has no \"Copyright (c) ...\" line")
    endif()
    set(holder "${CMAKE_MATCH_1}")
    set(body "${CMAKE_MATCH_2}")
    string(REPLACE "\n\n" "\n.\n" body "${body}")
    string(REPLACE "\n" "\n " body "${body}")
    string(CONCAT text
        "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
        "Upstream-Name: tolvane\n"
        "\n"
        "Files: *\n"
        "Copyright: ${holder}\n"
        "License: Expat\n"
        " ${body}\n")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(_tolvane_debian_doc_dir "${PROJECT_BINARY_DIR}/debian-doc")
file(MAKE_DIRECTORY "${_tolvane_debian_doc_dir}")
execute_process(COMMAND "${TOLVANE_PYTHON3}" "${CMAKE_CURRENT_LIST_DIR}/debian_changelog.py"
        "${PROJECT_SOURCE_DIR}/CHANGELOG.md" "${TOLVANE_PACKAGE_CONTACT}" "${_tolvane_debian_doc_dir}/changelog"
    RESULT_VARIABLE _tolvane_changelog_result)
if(NOT _tolvane_changelog_result EQUAL 0)
    message(FATAL_ERROR "cmake/debian_changelog.py failed on CHANGELOG.md")
endif()
file(READ "${_tolvane_debian_doc_dir}/changelog" _tolvane_changelog_text)
if(NOT _tolvane_changelog_text MATCHES "^tolvane \\(${PROJECT_VERSION}\\)")
    message(FATAL_ERROR "CHANGELOG.md has no \"## [${PROJECT_VERSION}] - YYYY-MM-DD\" section at the top")
endif()
_tolvane_debian_copyright(_tolvane_copyright_text)
file(WRITE "${_tolvane_debian_doc_dir}/copyright" "${_tolvane_copyright_text}")
# Debian wants the changelog compressed with gzip -9n (no name, no time
# stamp), so the package is reproducible.
find_program(TOLVANE_GZIP gzip REQUIRED)
execute_process(COMMAND "${TOLVANE_GZIP}" -9nc "${_tolvane_debian_doc_dir}/changelog"
    OUTPUT_FILE "${_tolvane_debian_doc_dir}/changelog.gz"
    RESULT_VARIABLE _tolvane_gzip_result)
if(NOT _tolvane_gzip_result EQUAL 0)
    message(FATAL_ERROR "gzip failed on the Debian changelog")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    "${PROJECT_SOURCE_DIR}/CHANGELOG.md" "${PROJECT_SOURCE_DIR}/LICENSE" "${CMAKE_CURRENT_LIST_DIR}/debian_changelog.py")

# Installs the copyright file and the changelog for one component's package.
function(tolvane_debian_docs component package)
    install(FILES "${_tolvane_debian_doc_dir}/copyright" "${_tolvane_debian_doc_dir}/changelog.gz"
        DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}"
        COMPONENT ${component})
endfunction()
