# The export lists of our shared objects, from one rule:
#
#   tolvane_export_list(<target> (LIST <file> | SYMBOLS <name>...) [ORDINALS]
#                       [DEF_FILE <variable>])
#
# LIST names a file with one name a line (`NAME [DATA]`, # comments);
# SYMBOLS gives the names inline. The target's dynamic symbols are then
# exactly those names: a version script on ELF platforms; on Windows a
# module-definition file, which with ORDINALS numbers the names in list
# order and decides the DLL's exports and ordinals, and without them is
# written for other toolchains' import libraries only (the DLL exports its
# dllexport functions). DEF_FILE receives the .def file's path.
function(tolvane_export_list target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "ORDINALS" "LIST;DEF_FILE" "SYMBOLS")
    set(lines ${arg_SYMBOLS})
    if(arg_LIST)
        file(STRINGS "${arg_LIST}" lines REGEX "^[^#]")
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${arg_LIST}")
    endif()
    get_target_property(output_name ${target} OUTPUT_NAME)
    if(NOT output_name)
        set(output_name ${target})
    endif()

    set(map "{\n  global:\n")
    set(def "LIBRARY ${output_name}.dll\nEXPORTS\n")
    set(ordinal 0)
    foreach(line IN LISTS lines)
        string(REGEX REPLACE "[ \t]+" ";" fields "${line}")
        list(GET fields 0 name)
        math(EXPR ordinal "${ordinal} + 1")
        string(APPEND map "    ${name};\n")
        if(NOT arg_ORDINALS)
            string(APPEND def "    ${name}\n")
        elseif(line MATCHES "DATA")
            string(APPEND def "    ${name} @${ordinal} DATA\n")
        else()
            string(APPEND def "    ${name} @${ordinal}\n")
        endif()
    endforeach()
    string(APPEND map "  local:\n    *;\n};\n")

    set(def_file "${CMAKE_CURRENT_BINARY_DIR}/${output_name}.def")
    if(WIN32)
        file(CONFIGURE OUTPUT "${def_file}" CONTENT "${def}")
        if(arg_ORDINALS)
            target_sources(${target} PRIVATE "${def_file}")
        endif()
    elseif(NOT APPLE)
        set(map_file "${CMAKE_CURRENT_BINARY_DIR}/${target}.map")
        file(CONFIGURE OUTPUT "${map_file}" CONTENT "${map}")
        target_link_options(${target} PRIVATE "LINKER:--version-script=${map_file}")
        set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${map_file}")
    endif()
    if(arg_DEF_FILE)
        set(${arg_DEF_FILE} "${def_file}" PARENT_SCOPE)
    endif()
endfunction()
