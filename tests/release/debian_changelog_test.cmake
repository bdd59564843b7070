# Checks the CHANGELOG.md to Debian changelog conversion: dates across leap
# days and centuries, and a small changelog with an unreleased section and
# two versions against the expected text, which dpkg-parsechangelog (when
# given) must read without a warning.
# Usage: cmake -DMODULE_DIR=... -DDATA_DIR=... -DSCRATCH=... [-DDPKG_PARSECHANGELOG=...] -P debian_changelog_test.cmake
include("${MODULE_DIR}/TolvaneDebianChangelog.cmake")

set(failures 0)
foreach(case IN ITEMS
        "1970-01-01|Thu, 01 Jan 1970"
        "2000-02-29|Tue, 29 Feb 2000"
        "2000-03-01|Wed, 01 Mar 2000"
        "2024-12-31|Tue, 31 Dec 2024"
        "2026-12-23|Wed, 23 Dec 2026"
        "2038-01-19|Tue, 19 Jan 2038"
        "2100-02-28|Sun, 28 Feb 2100"
        "2100-03-01|Mon, 01 Mar 2100")
    string(REPLACE "|" ";" fields "${case}")
    list(GET fields 0 iso)
    list(GET fields 1 expected)
    tolvane_rfc_date(got "${iso}")
    if(NOT got STREQUAL "${expected} 00:00:00 +0000")
        message(SEND_ERROR "${iso}: got \"${got}\", expected \"${expected} 00:00:00 +0000\"")
        math(EXPR failures "${failures} + 1")
    endif()
endforeach()

tolvane_debian_changelog(text "${DATA_DIR}/CHANGELOG.md" "Test Maintainer <test@example.org>")
file(READ "${DATA_DIR}/changelog.expected" expected)
if(NOT text STREQUAL expected)
    message(SEND_ERROR "Debian changelog differs from changelog.expected:\n${text}")
    math(EXPR failures "${failures} + 1")
endif()

if(DPKG_PARSECHANGELOG)
    file(WRITE "${SCRATCH}/changelog" "${text}")
    execute_process(COMMAND "${DPKG_PARSECHANGELOG}" -l "${SCRATCH}/changelog" --format rfc822 --all
        OUTPUT_VARIABLE parsed ERROR_VARIABLE warnings RESULT_VARIABLE rc)
    string(REGEX MATCHALL "\nVersion: [^\n]+|^Version: [^\n]+" versions "${parsed}")
    string(REGEX REPLACE "\n?Version: " "" versions "${versions}")
    list(JOIN versions " " versions)
    if(NOT rc EQUAL 0 OR warnings OR NOT versions STREQUAL "1.1.0 1.0.0")
        message(SEND_ERROR "dpkg-parsechangelog: status ${rc}, versions \"${versions}\"\n${warnings}")
        math(EXPR failures "${failures} + 1")
    endif()
endif()

if(failures)
    message(FATAL_ERROR "${failures} check(s) failed")
endif()
