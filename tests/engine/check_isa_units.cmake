# Checks the engine units compiled for a wider instruction set than the
# build's baseline (block_avx2, block_avx512), which only run where the CPU
# has that set.
#
#   cmake -DMODE=symbols -DNM=... "-DOBJECTS=a.o;b.o" -P check_isa_units.cmake
#     Every external symbol such a unit defines is in its own namespace
#     (tolvane::avx2, tolvane::avx512). An inline function or template the
#     unit shared with others would be merged at link time with their copies,
#     and the linker could keep the one built for the wider set, to run on
#     CPUs without it.
#
#   cmake -DMODE=aligned -DOBJDUMP=... "-DFILES=a.dll;b.exe" -P check_isa_units.cmake
#     No 32- or 64-byte register is moved with an instruction that needs an
#     aligned address: Windows keeps stacks only 16-byte aligned, and GCC
#     spills such registers to the stack with aligned moves unless the
#     assembler rewrites them.
if(MODE STREQUAL "symbols")
    set(checked 0)
    foreach(object IN LISTS OBJECTS)
        get_filename_component(name "${object}" NAME)
        if(NOT name MATCHES "block_(avx2|avx512)")
            continue()
        endif()
        set(isa "${CMAKE_MATCH_1}")
        execute_process(COMMAND "${NM}" -C --defined-only -g "${object}"
            OUTPUT_VARIABLE out RESULT_VARIABLE rc)
        if(NOT rc EQUAL 0)
            message(FATAL_ERROR "${NM} failed on ${object}")
        endif()
        string(REPLACE "\n" ";" lines "${out}")
        foreach(line IN LISTS lines)
            if(NOT line MATCHES "^[0-9a-fA-F]* *[A-Za-z] +(.+)$")
                continue()
            endif()
            set(symbol "${CMAKE_MATCH_1}")
            # Exception-handling data references are data, not code.
            if(symbol MATCHES "^(DW\\.ref\\.|\\.refptr\\.)")
                continue()
            endif()
            if(NOT symbol MATCHES "tolvane::${isa}::")
                message(FATAL_ERROR "${name} defines ${symbol}, outside tolvane::${isa}")
            endif()
        endforeach()
        math(EXPR checked "${checked} + 1")
    endforeach()
    if(checked EQUAL 0)
        message(FATAL_ERROR "no wide engine unit among ${OBJECTS}")
    endif()
elseif(MODE STREQUAL "aligned")
    foreach(file IN LISTS FILES)
        execute_process(COMMAND "${OBJDUMP}" -d --no-show-raw-insn "${file}"
            OUTPUT_VARIABLE out RESULT_VARIABLE rc)
        if(NOT rc EQUAL 0)
            message(FATAL_ERROR "${OBJDUMP} failed on ${file}")
        endif()
        string(REGEX MATCHALL "vmov(aps|apd|dqa|dqa32|dqa64|ntps|ntpd|ntdq)[ \t][^\n]*%[yz]mm[^\n]*" found "${out}")
        if(found)
            list(GET found 0 first)
            list(LENGTH found count)
            message(FATAL_ERROR "${file}: ${count} aligned moves of wide registers, e.g. ${first}")
        endif()
    endforeach()
else()
    message(FATAL_ERROR "MODE must be symbols or aligned")
endif()
