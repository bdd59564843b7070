// Helpers for the Windows host program: loading tolvane.dll by full path,
// the x87 and SSE control registers, and (32-bit) calls from a misaligned
// stack.
#ifndef TOLVANE_TESTS_WIN32_HOST_SUPPORT_H
#define TOLVANE_TESTS_WIN32_HOST_SUPPORT_H

#include <windows.h>

#include <cstdint>
#include <string>

#include "fp_control.h"

namespace host {

// The full path of tolvane.dll, which sits next to this program.
std::wstring dll_path();

// LoadLibraryW on dll_path(); null on failure with the error in `error`.
HMODULE load_dll(DWORD &error);

template <typename Fn>
Fn resolve(HMODULE module, const char *name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void *>(GetProcAddress(module, name)));
}
template <typename Fn>
Fn resolve(HMODULE module, WORD ordinal) {
    return reinterpret_cast<Fn>(reinterpret_cast<void *>(GetProcAddress(module, MAKEINTRESOURCEA(ordinal))));
}

using fpenv::fp_control;
using fpenv::read_control;
using fpenv::write_control;

// The x87 register-stack top: a call that leaves values on the stack
// changes it.
unsigned x87_stack_top();

// x87 precision control: 24, 53 or 64 bits; 0 keeps what is set.
// `rounding` is an index as in vectors::rounding_mode (nearest, upward,
// downward, toward zero) and is applied to both units.
fp_control make_control(fp_control base, int precision_bits, uint32_t rounding);

}  // namespace host

#ifdef __i386__
// 32-bit callers may keep only 4-byte stack alignment; x64 has one calling
// convention and its stack is always 16-byte aligned at a call.
#  define TOLVANE_TESTS_MISALIGNED_CALLS 1
extern "C" {
// Calls the cdecl function `fn` with `count` 32-bit arguments from a stack
// whose pointer at the call is `misalign` bytes short of a 16-byte
// boundary; returns its result.
uint32_t tolvane_call_misaligned(const void *fn, const uint32_t *args, uint32_t count, uint32_t misalign);
// Returns the stack pointer at its call modulo 16.
uint32_t tolvane_stack_phase(void);
}
#endif

#endif
