# Results are specified to the bit, so the engine's arithmetic must not be
# contracted into FMAs, reassociated or assume the default rounding mode,
# whatever flags the user adds (target options come after CMAKE_CXX_FLAGS).
function(tolvane_exact_arithmetic target)
    target_compile_options(${target} PRIVATE
        $<$<COMPILE_LANG_AND_ID:CXX,GNU,Clang,AppleClang>:-ffp-contract=off -fno-fast-math -frounding-math>
        $<$<COMPILE_LANG_AND_ID:C,GNU,Clang,AppleClang>:-ffp-contract=off -fno-fast-math -frounding-math>
        $<$<COMPILE_LANG_AND_ID:CXX,MSVC>:/fp:precise>)
endfunction()
