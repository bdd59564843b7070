# The block engines the library is built with.
#
# TOLVANE_ENGINE=auto builds every engine the target can have (x86: SSE2,
# AVX2 and AVX-512F, each wider one in a unit of its own compiled for its
# instruction set) and writebuff picks the best one the CPU runs on every
# call. A name builds that engine alone for writebuff, for users who must
# compare engines: where the CPU cannot run it, writebuff takes the
# per-sample kernels. The portable engine (plain C++) is always built: the
# tests call it beside the others.
set(TOLVANE_ENGINE auto CACHE STRING
    "Block engine for writebuff: auto (chosen per call by CPU feature), portable, sse2, avx2 or avx512")
set_property(CACHE TOLVANE_ENGINE PROPERTY STRINGS auto portable sse2 avx2 avx512)

include(CheckCXXSourceCompiles)
include(CMakePushCheckState)

# The checks compile with the flags every target gets (on 32-bit x86 the
# SSE2 ones, cmake/TolvaneFlags.cmake), which add_compile_options does not
# hand to them.
cmake_push_check_state(RESET)
list(JOIN TOLVANE_X86_32_FLAGS " " CMAKE_REQUIRED_FLAGS)
check_cxx_source_compiles([[
#if !(defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)) || defined(__EMSCRIPTEN__)
#  error "not an x86 target with SSE2"
#endif
int main() { return 0; }]] TOLVANE_TARGET_HAS_SSE2)
cmake_pop_check_state()

# The wider engines need a GCC-compatible compiler: per-unit instruction
# set flags and __builtin_cpu_supports, which reads the CPU model the
# compiler's runtime fills in at load time.
set(TOLVANE_AVX2_FLAGS -mavx2)
set(TOLVANE_AVX512_FLAGS -mavx512f)
if(MINGW)
    # Windows keeps stacks only 16-byte aligned, and GCC can spill 32- and
    # 64-byte registers there with aligned moves (GCC bug 54412; some MinGW
    # builds of GCC are patched, others not). Wine's stacks happen to be
    # aligned, so the tests would not see it. The assembler rewrites such
    # moves as unaligned ones, which cost nothing on aligned data.
    list(APPEND TOLVANE_AVX2_FLAGS -Wa,-muse-unaligned-vector-move)
    list(APPEND TOLVANE_AVX512_FLAGS -Wa,-muse-unaligned-vector-move)
endif()
function(_tolvane_check_isa var flags intrinsic feature)
    if(NOT TOLVANE_TARGET_HAS_SSE2 OR NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
        set(${var} OFF PARENT_SCOPE)
        return()
    endif()
    cmake_push_check_state(RESET)
    list(JOIN flags " " CMAKE_REQUIRED_FLAGS)
    list(JOIN TOLVANE_X86_32_FLAGS " " x86_32_flags)
    string(PREPEND CMAKE_REQUIRED_FLAGS "${x86_32_flags} ")
    check_cxx_source_compiles("
#include <immintrin.h>
int main() {
    volatile double v = 1.0;
    return static_cast<int>(${intrinsic}) + __builtin_cpu_supports(\"${feature}\");
}" ${var})
    cmake_pop_check_state()
endfunction()
_tolvane_check_isa(TOLVANE_COMPILER_HAS_AVX2 "${TOLVANE_AVX2_FLAGS}"
    "_mm256_cvtsd_f64(_mm256_set1_pd(v))" avx2)
_tolvane_check_isa(TOLVANE_COMPILER_HAS_AVX512 "${TOLVANE_AVX512_FLAGS}"
    "_mm512_reduce_add_pd(_mm512_set1_pd(v))" avx512f)

set(_available portable)
if(TOLVANE_TARGET_HAS_SSE2)
    list(APPEND _available sse2)
endif()
if(TOLVANE_COMPILER_HAS_AVX2)
    list(APPEND _available avx2)
endif()
if(TOLVANE_COMPILER_HAS_AVX512)
    list(APPEND _available avx512)
endif()

if(TOLVANE_ENGINE STREQUAL "auto")
    set(TOLVANE_ENGINES ${_available})
elseif(TOLVANE_ENGINE IN_LIST _available)
    set(TOLVANE_ENGINES portable ${TOLVANE_ENGINE})
    list(REMOVE_DUPLICATES TOLVANE_ENGINES)
else()
    message(FATAL_ERROR "TOLVANE_ENGINE=${TOLVANE_ENGINE}: this target and compiler build only: auto;${_available}")
endif()
message(STATUS "tolvane: block engines ${TOLVANE_ENGINES} (TOLVANE_ENGINE=${TOLVANE_ENGINE})")

# Adds the engines' units to the library's object target.
function(tolvane_add_engines target)
    set(source_of_portable ${PROJECT_SOURCE_DIR}/src/block_portable.cpp)
    set(source_of_sse2 ${PROJECT_SOURCE_DIR}/src/block.cpp)
    set(source_of_avx2 ${PROJECT_SOURCE_DIR}/src/block_avx2.cpp)
    set(source_of_avx512 ${PROJECT_SOURCE_DIR}/src/block_avx512.cpp)
    foreach(engine IN LISTS TOLVANE_ENGINES)
        target_sources(${target} PRIVATE ${source_of_${engine}})
        if(NOT engine STREQUAL "portable")
            string(TOUPPER ${engine} upper)
            target_compile_definitions(${target} PRIVATE TOLVANE_WITH_${upper})
        endif()
    endforeach()
    if("avx2" IN_LIST TOLVANE_ENGINES)
        set_source_files_properties(${source_of_avx2} TARGET_DIRECTORY ${target}
            PROPERTIES COMPILE_OPTIONS "${TOLVANE_AVX2_FLAGS}")
    endif()
    if("avx512" IN_LIST TOLVANE_ENGINES)
        set_source_files_properties(${source_of_avx512} TARGET_DIRECTORY ${target}
            PROPERTIES COMPILE_OPTIONS "${TOLVANE_AVX512_FLAGS}")
    endif()
    if(NOT TOLVANE_ENGINE STREQUAL "auto")
        target_compile_definitions(${target} PRIVATE TOLVANE_PINNED_ENGINE=${TOLVANE_ENGINE})
    endif()
endfunction()
