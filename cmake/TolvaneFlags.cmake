# Results are specified to the bit, so the engine's arithmetic must not be
# contracted into FMAs, reassociated or assume the default rounding mode,
# whatever flags the user adds (target options come after CMAKE_CXX_FLAGS).
# WebAssembly has one rounding mode, to nearest, and clang warns that it
# cannot honour -frounding-math there; vectorized with -msimd128, clang 14
# has been seen to give other results, so its SIMD stays off.
function(tolvane_exact_arithmetic target)
    set(_mode $<IF:$<PLATFORM_ID:Emscripten>,-mno-simd128,-frounding-math>)
    target_compile_options(${target} PRIVATE
        $<$<COMPILE_LANG_AND_ID:CXX,GNU,Clang,AppleClang>:-ffp-contract=off -fno-fast-math ${_mode}>
        $<$<COMPILE_LANG_AND_ID:C,GNU,Clang,AppleClang>:-ffp-contract=off -fno-fast-math ${_mode}>
        $<$<COMPILE_LANG_AND_ID:CXX,MSVC>:/fp:precise>)
endfunction()

# For what a host loads (our shared libraries and plugin modules): with
# -ffast-math among the user's flags GCC links crtfastmath.o, whose
# constructor switches on flush-to-zero for the whole host process.
function(tolvane_no_fast_math_at_load target)
    target_link_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU,Clang>:-fno-fast-math>)
endfunction()

# A DLL of ours: named without "lib" (tolvane.dll) while the import library
# keeps the MinGW name (libtolvane.dll.a) so -ltolvane finds it. With any
# MinGW toolchain (the toolchain files set the same) it imports only system
# DLLs, computes in SSE2 doubles and accepts 4-byte aligned stacks from its
# callers. The targets after `target` are those whose sources make it.
function(tolvane_windows_dll target)
    if(NOT WIN32)
        return()
    endif()
    set_target_properties(${target} PROPERTIES PREFIX "")
    if(MINGW)
        target_link_options(${target} PRIVATE -static)
        if(CMAKE_SIZEOF_VOID_P EQUAL 4)
            foreach(compiled IN LISTS ARGN)
                target_compile_options(${compiled} PRIVATE -msse2 -mfpmath=sse -mstackrealign)
            endforeach()
        endif()
    endif()
endfunction()
