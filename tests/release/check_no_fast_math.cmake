# Fails if any of FILES carries GCC's crtfastmath constructor, which would
# switch on flush-to-zero in every host process that loads it.
# Usage: cmake -DNM=nm "-DFILES=a.so;b.so" -P check_no_fast_math.cmake
foreach(file IN LISTS FILES)
    execute_process(COMMAND "${NM}" "${file}" OUTPUT_VARIABLE symbols ERROR_VARIABLE errors
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${NM} ${file} failed: ${errors}")
    endif()
    if(symbols MATCHES "[ \t]set_fast_math\n")
        message(FATAL_ERROR "${file} switches on flush-to-zero when loaded (crtfastmath.o)")
    endif()
endforeach()
