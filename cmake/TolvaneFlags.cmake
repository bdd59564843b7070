# Results are specified to the bit, so the engine's arithmetic must not be
# contracted into FMAs, reassociated or assume the default rounding mode,
# whatever flags the user adds (target options come after CMAKE_CXX_FLAGS).
# WebAssembly has one rounding mode, to nearest, and clang warns that it
# cannot honour -frounding-math there; vectorized with -msimd128, clang 14
# has been seen to give other results, so its SIMD stays off, except in
# the targets of the SIMD module (property TOLVANE_SIMD128), whose SIMD is
# written with intrinsics and which compile without the vectorizers.
function(tolvane_exact_arithmetic target)
    set(_simd "$<IF:$<BOOL:$<TARGET_PROPERTY:TOLVANE_SIMD128>>,-msimd128;-fno-vectorize;-fno-slp-vectorize,-mno-simd128>")
    set(_mode "$<IF:$<PLATFORM_ID:Emscripten>,${_simd},-frounding-math>")
    target_compile_options(${target} PRIVATE
        $<$<COMPILE_LANG_AND_ID:CXX,GNU,Clang,AppleClang>:-ffp-contract=off -fno-fast-math ${_mode}>
        $<$<COMPILE_LANG_AND_ID:C,GNU,Clang,AppleClang>:-ffp-contract=off -fno-fast-math ${_mode}>
        $<$<COMPILE_LANG_AND_ID:CXX,MSVC>:/fp:precise>)
endfunction()

# 32-bit x86, for every target: doubles in SSE2, since the x87 unit's
# extended precision rounds differently from every other platform, and a
# stack realigned on entry, since hosts built by MSVC call with only 4-byte
# alignment.
# (Emscripten calls its target x86 too.)
if(CMAKE_SIZEOF_VOID_P EQUAL 4 AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86|i[3-6]86)$"
   AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" AND NOT EMSCRIPTEN)
    set(TOLVANE_X86_32_FLAGS -msse2 -mfpmath=sse -mstackrealign)
    add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:${TOLVANE_X86_32_FLAGS}>")
endif()

# For what a host loads (our shared libraries and plugin modules): with
# -ffast-math among the user's flags GCC links crtfastmath.o, whose
# constructor switches on flush-to-zero for the whole host process.
function(tolvane_no_fast_math_at_load target)
    target_link_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU,Clang>:-fno-fast-math>)
endfunction()

# A DLL of ours: named without "lib" (tolvane.dll) while the import library
# keeps the MinGW name (libtolvane.dll.a) so -ltolvane finds it. With any
# MinGW toolchain (the toolchain files set the same) it imports only system
# DLLs.
function(tolvane_windows_dll target)
    if(NOT WIN32)
        return()
    endif()
    set_target_properties(${target} PROPERTIES PREFIX "")
    if(MINGW)
        target_link_options(${target} PRIVATE -static)
    endif()
endfunction()

# Sanitizers for every target, from one cache variable: address;undefined,
# thread, or fuzzer (libFuzzer's instrumentation, with address and
# undefined). Each name stands for its -fsanitize checks; any check that
# fires ends the run.
set(TOLVANE_SANITIZE "" CACHE STRING "Sanitizers for every target: address;undefined, thread or fuzzer")
set(TOLVANE_SANITIZE_FLAGS "")
if(TOLVANE_SANITIZE)
    set(_checks_address address)
    set(_checks_undefined undefined float-cast-overflow)
    set(_checks_thread thread)
    set(_checks_fuzzer fuzzer-no-link address undefined)
    set(_checks "")
    foreach(_name IN LISTS TOLVANE_SANITIZE)
        if(NOT DEFINED _checks_${_name})
            message(FATAL_ERROR "TOLVANE_SANITIZE: unknown sanitizer '${_name}' (address, undefined, thread, fuzzer)")
        endif()
        list(APPEND _checks ${_checks_${_name}})
    endforeach()
    list(REMOVE_DUPLICATES _checks)
    list(JOIN _checks "," _checks)
    set(TOLVANE_SANITIZE_FLAGS -fsanitize=${_checks} -fno-omit-frame-pointer -g)
    if(NOT _checks STREQUAL "thread")
        list(APPEND TOLVANE_SANITIZE_FLAGS -fno-sanitize-recover=all)
    endif()
    add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:${TOLVANE_SANITIZE_FLAGS}>")
    add_link_options(${TOLVANE_SANITIZE_FLAGS})
endif()
