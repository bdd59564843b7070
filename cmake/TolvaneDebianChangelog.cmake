# Turns CHANGELOG.md into a Debian changelog (used for the packages'
# /usr/share/doc/<package>/changelog.gz). Functions only, so the tests can
# run them on their own files.

# Days since 1970-01-01 of a civil date (proleptic Gregorian calendar).
function(tolvane_days_from_civil out year month day)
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
function(tolvane_rfc_date out iso_date)
    string(REGEX MATCH "^([0-9]+)-([0-9]+)-([0-9]+)$" _ "${iso_date}")
    # math() reads a leading zero as a decimal digit, so "08" is fine.
    tolvane_days_from_civil(days ${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${CMAKE_MATCH_3})
    math(EXPR epoch "${days} * 86400")
    set(saved "$ENV{SOURCE_DATE_EPOCH}")
    set(ENV{SOURCE_DATE_EPOCH} ${epoch})
    string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
    set(ENV{SOURCE_DATE_EPOCH} "${saved}")
    set(${out} "${date}" PARENT_SCOPE)
endfunction()

# Debian changelog text from a Keep a Changelog file: one entry per
# released version, newest first, with the version's list items as the
# entry's items; maintainer is "Name <address>".
function(tolvane_debian_changelog out changelog_md maintainer)
    file(STRINGS "${changelog_md}" lines ENCODING UTF-8)
    set(text "")
    set(entry "")
    set(entry_date "")
    set(in_release OFF)
    foreach(line IN LISTS lines)
        if(line MATCHES "^## \\[([0-9][^]]*)\\] - ([0-9-]+)")
            set(version "${CMAKE_MATCH_1}")
            set(iso_date "${CMAKE_MATCH_2}")
            if(entry_date)
                string(APPEND text "${entry}\n -- ${maintainer}  ${entry_date}\n\n")
            endif()
            tolvane_rfc_date(entry_date "${iso_date}")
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
        string(APPEND text "${entry}\n -- ${maintainer}  ${entry_date}\n")
    endif()
    set(${out} "${text}" PARENT_SCOPE)
endfunction()
