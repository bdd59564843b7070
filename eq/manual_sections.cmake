# Turns the tool's manual (docs/tolvane-eq.md) into a help2man include
# file: every "## " section but the option summary becomes a man page
# section (the OPTIONS come from --help), written by lowdown.
#   cmake -DMANUAL=... -DLOWDOWN=... -DOUTPUT=... -P manual_sections.cmake
cmake_minimum_required(VERSION 3.21)

file(READ "${MANUAL}" manual)
string(FIND "${manual}" "\n## " first)
if(first EQUAL -1)
    message(FATAL_ERROR "${MANUAL} has no sections")
endif()
string(SUBSTRING "${manual}" ${first} -1 body)
# The options are the man page's own, from --help.
string(REGEX REPLACE "\n## Options at a glance\n.*(\n## Examples\n)" "\\1" body "${body}")
if(body MATCHES "\n## Options at a glance\n")
    message(FATAL_ERROR "${MANUAL}: the option summary must come just before \"## Examples\"")
endif()
# A picture does not go into a man page.
string(REGEX REPLACE "\n!\\[[^\n]*" "" body "${body}")
# One heading level up, in capitals: lowdown makes "# " a .SH section.
string(REGEX MATCHALL "\n## [^\n]*" headings "${body}")
foreach(heading IN LISTS headings)
    string(SUBSTRING "${heading}" 4 -1 title)
    string(TOUPPER "${title}" title)
    string(REPLACE "${heading}" "\n# ${title}" body "${body}")
endforeach()

get_filename_component(scratch "${OUTPUT}" DIRECTORY)
file(WRITE "${scratch}/manual-sections.md" "${body}")
execute_process(COMMAND "${LOWDOWN}" -Tman --nroff-nolinks --out-no-smarty "${scratch}/manual-sections.md"
    OUTPUT_VARIABLE roff RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "lowdown failed on ${MANUAL}")
endif()
# help2man takes "[SECTION]" lines where lowdown writes .SH and the title.
string(REGEX REPLACE "(^|\n)\\.SH\n([^\n]*)" "\\1[\\2]" roff "${roff}")
# lowdown passes UTF-8 through; the page stays ASCII, with troff's names
# for the signs the manual uses, so every man and groff renders it.
foreach(pair "−=\\-" "×=\\(mu" "±=\\(+-" "≤=\\(<=" "≥=\\(>=" "…=...")
    string(REGEX MATCH "^([^=]+)=(.*)$" _ "${pair}")
    string(REPLACE "${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}" roff "${roff}")
endforeach()
if(roff MATCHES "[^\t\n -~]+")
    message(FATAL_ERROR "${MANUAL} uses a character the man page has no name for here: ${CMAKE_MATCH_0}")
endif()
file(WRITE "${OUTPUT}" "${roff}")
