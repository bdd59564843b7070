# Writes the tolvane-eq man page from the tool's own --help text, so the two
# never disagree. Run as: cmake -DTOOL=... -DVERSION=... -DOUT=... -P this.
#
# The help text is laid out for this: usage lines first, then paragraphs,
# headings ending in ':' and option lines whose description follows two or
# more spaces (or the next lines, for a long option), continued on lines
# indented to column 22.
cmake_minimum_required(VERSION 3.21)
execute_process(COMMAND ${EMULATOR} "${TOOL}" --help
    OUTPUT_VARIABLE help RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${TOOL} --help failed: ${rc}")
endif()

# roff escapes; list separators are kept out of the way of CMake's lists.
string(REPLACE "\\" "\\e" help "${help}")
string(REPLACE "-" "\\-" help "${help}")
string(REPLACE ";" "@SEMICOLON@" help "${help}")
string(REPLACE "\n" ";" lines "${help}")

set(synopsis "")
set(body "")
set(state "usage")
set(break OFF)
set(in_list OFF)
foreach(line IN LISTS lines)
    string(REPLACE "@SEMICOLON@" ";" line "${line}")
    if(state STREQUAL "usage")
        if(line MATCHES "^usage: (.*)$")
            string(APPEND synopsis "${CMAKE_MATCH_1}\n")
            continue()
        endif()
        if(line MATCHES "^       (.*)$")
            string(APPEND synopsis "${CMAKE_MATCH_1}\n")
            continue()
        endif()
        set(state "text")
        string(APPEND body ".SH DESCRIPTION\n")
    endif()
    # Matched on the unescaped line.
    string(REPLACE "\\-" "-" plain "${line}")
    if(line STREQUAL "")
        # A paragraph break before the next text line; headings and option
        # entries start their own.
        set(break ON)
        continue()
    endif()
    # Text after a blank line, or after a list of options, is a paragraph.
    set(text_line ON)
    if(plain MATCHES "^  " OR line MATCHES ":$" OR line MATCHES "^Exit status")
        set(text_line OFF)
    endif()
    if(text_line AND (break OR in_list))
        string(APPEND body ".PP\n")
    endif()
    set(break OFF)
    set(in_list OFF)
    if(plain MATCHES "^  ")
        set(in_list ON)
    endif()
    if(line MATCHES "^Exit status: (.*)$")
        string(APPEND body ".SH EXIT STATUS\n${CMAKE_MATCH_1}\n")
    elseif(line MATCHES "^([A-Z][^:]*):$")
        string(APPEND body ".SS ${CMAKE_MATCH_1}\n")
    elseif(plain MATCHES "^  -")
        # The description starts after two spaces at least; an option
        # without one stands alone, its description on the lines below.
        if(plain MATCHES "^  ([^ ].*[^ ])   *([^ ].*)$")
            set(option "${CMAKE_MATCH_1}")
            set(text "${CMAKE_MATCH_2}")
        else()
            set(option "${plain}")
            set(text "")
        endif()
        string(STRIP "${option}" option)
        string(STRIP "${text}" text)
        string(REPLACE "-" "\\-" option "${option}")
        string(REPLACE "-" "\\-" text "${text}")
        string(APPEND body ".TP\n.B ${option}\n")
        if(NOT text STREQUAL "")
            string(APPEND body "${text}\n")
        endif()
    elseif(plain MATCHES "^                     (.*)$")
        string(REPLACE "-" "\\-" text "${CMAKE_MATCH_1}")
        string(APPEND body "${text}\n")
    else()
        string(REGEX REPLACE "^[.']" "\\\\&\\0" line "${line}")
        string(APPEND body "${line}\n")
    endif()
endforeach()

file(WRITE "${OUT}"
".TH TOLVANE\\-EQ 1 \"\" \"tolvane ${VERSION}\" \"User Commands\"\n"
".SH NAME\n"
"tolvane\\-eq \\- equalize audio files with the tolvane three\\-band equalizer\n"
".SH SYNOPSIS\n"
".nf\n${synopsis}.fi\n"
"${body}"
".SH SEE ALSO\n"
"sox(1), sndfile\\-info(1)\n")
