# The files every Debian package carries in /usr/share/doc/<package>: the
# license in the machine-readable copyright format, and a Debian changelog
# made from CHANGELOG.md. Both are written at configure time from those two
# files, so they cannot drift apart.

# Maintainer line of the changelog entries ("Name <address>").
set(_tolvane_debian_maintainer "${TOLVANE_PACKAGE_CONTACT}")

# Days since 1970-01-01 of a civil date (proleptic Gregorian calendar).
function(_tolvane_days_from_civil out year month day)
    if(month LESS_EQUAL 2)
        math(EXPR year "${year} - 1")
        math(EXPR shifted_month "${month} + 9")
    else()
        math(EXPR shifted_month "${month} - 3")
    endif()
    math(EXPR era "${year} / 400")
    math(EXPR year_of_era "${year} - ${era} * 400")
    math(EXPR day_of_year "(153 * ${shifted_month} + 2) / 5 + ${day} - 1")
    math(EXPR day_of_era
        "${year_of_era} * 365 + ${year_of_era} / 4 - ${year_of_era} / 100 + ${day_of_year}")
    math(EXPR days "${era} * 146097 + ${day_of_era} - 719468")
    set(${out} ${days} PARENT_SCOPE)
endfunction()

# RFC 5322 date of an ISO date, at midnight UTC.
function(_tolvane_rfc_date out iso_date)
    string(REGEX MATCH "^([0-9]+)-([0-9]+)-([0-9]+)$" _ "${iso_date}")
    # math() reads a leading zero as a decimal digit, so "08" is fine.
    _tolvane_days_from_civil(days ${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${CMAKE_MATCH_3})
    math(EXPR epoch "${days} * 86400")
    set(saved "$ENV{SOURCE_DATE_EPOCH}")
    set(ENV{SOURCE_DATE_EPOCH} ${epoch})
    string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
    set(ENV{SOURCE_DATE_EPOCH} "${saved}")
    set(${out} "${date}" PARENT_SCOPE)
endfunction()

# Debian changelog text: one entry per released version of CHANGELOG.md,
# newest first, its list items as the entry's items.
function(_tolvane_debian_changelog out)
    file(STRINGS "${PROJECT_SOURCE_DIR}/CHANGELOG.md" lines ENCODING UTF-8)
    set(text "")
    set(entry "")
    set(entry_date "")
    foreach(line IN LISTS lines)
        if(line MATCHES "^## \\[([0-9][^]]*)\\] - ([0-9-]+)")
            set(version "${CMAKE_MATCH_1}")
            set(iso_date "${CMAKE_MATCH_2}")
            if(entry_date)
                string(APPEND text "${entry}\n -- ${_tolvane_debian_maintainer}  ${entry_date}\n\n")
            endif()
            _tolvane_rfc_date(entry_date "${iso_date}")
            set(entry "tolvane (${version}) unstable; urgency=medium\n\n")
            set(in_release ON)
        elseif(line MATCHES "^## ")
            set(in_release OFF)
        elseif(in_release AND line MATCHES "^- (.*)")
            string(APPEND entry "  * ${CMAKE_MATCH_1}\n")
        elseif(in_release AND line MATCHES "^  +(.*)")
            string(APPEND entry "    ${CMAKE_MATCH_1}\n")
        endif()
    endforeach()
    if(entry_date)
        string(APPEND text "${entry}\n -- ${_tolvane_debian_maintainer}  ${entry_date}\n")
    endif()
    if(NOT text MATCHES "^tolvane \\(${PROJECT_VERSION}\\)")
        message(FATAL_ERROR "CHANGELOG.md has no \"## [${PROJECT_VERSION}] - YYYY-MM-DD\" section at the top")
    endif()
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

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

_tolvane_debian_changelog(_tolvane_changelog_text)
_tolvane_debian_copyright(_tolvane_copyright_text)
set(_tolvane_debian_doc_dir "${PROJECT_BINARY_DIR}/debian-doc")
file(WRITE "${_tolvane_debian_doc_dir}/copyright" "${_tolvane_copyright_text}")
file(WRITE "${_tolvane_debian_doc_dir}/changelog" "${_tolvane_changelog_text}")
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
    "${PROJECT_SOURCE_DIR}/CHANGELOG.md" "${PROJECT_SOURCE_DIR}/LICENSE")

# Installs the copyright file and the changelog for one component's package.
function(tolvane_debian_docs component package)
    install(FILES "${_tolvane_debian_doc_dir}/copyright" "${_tolvane_debian_doc_dir}/changelog.gz"
        DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}"
        COMPONENT ${component})
endfunction()
