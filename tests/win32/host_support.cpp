/*
 * Finds tolvane.dll beside the running program and loads it, and reads or builds floating-point
 * control state. load_dll gets its path from dll_path and hands back the Windows error.
 * make_control only computes a new value from the one passed in; nothing here writes it to the
 * processor.
 */
#include "host_support.h"

#include <vector>

namespace host {

std::wstring dll_path() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        // On truncation the call returns the full buffer size, so only a smaller count proves that
        // the path fitted; otherwise the buffer doubles, 260 to 520 and so on.
        if (n < buffer.size()) break;
        buffer.resize(buffer.size() * 2);
    }
    std::wstring path(buffer.data());
    const size_t slash = path.find_last_of(L"\\/");
    // Keeps the slash itself: "C:\t\host.exe" becomes "C:\t\". With no slash all is erased,
    // leaving the bare DLL name.
    path.erase(slash == std::wstring::npos ? 0 : slash + 1);
    return path + L"tolvane.dll";
}

HMODULE load_dll(DWORD &error) {
    const HMODULE module = LoadLibraryW(dll_path().c_str());
    error = module == nullptr ? GetLastError() : 0;
    return module;
}

unsigned x87_stack_top() {
    uint16_t status = 0;
    __asm__ __volatile__("fnstsw %0" : "=m"(status));
    // The top-of-stack field is bits 11 to 13, so a status of 0x3800 gives 7.
    return (status >> 11) & 7U;
}

fp_control make_control(fp_control base, int precision_bits, uint32_t rounding) {
    // Rounding-control encodings, the same in both units: 0 nearest,
    // 1 down, 2 up, 3 toward zero.
    static const uint32_t rc[] = {0, 2, 1, 3};
    // The index order differs from the encoding: upward (1) maps to 2, which sets 0x0800 in x87
    // and 0x4000 in mxcsr.
    const uint32_t mode = rc[rounding % 4];
    base.x87 = static_cast<uint16_t>((base.x87 & ~0x0C00U) | (mode << 10));
    base.mxcsr = (base.mxcsr & ~0x6000U) | (mode << 13);
    if (precision_bits != 0) {
        // Any other nonzero width selects 3, the 64-bit setting.
        const uint32_t pc = precision_bits == 24 ? 0U : precision_bits == 53 ? 2U : 3U;
        base.x87 = static_cast<uint16_t>((base.x87 & ~0x0300U) | (pc << 8));
    }
    return base;
}

}  // namespace host

#ifdef __i386__
// Both routines keep to the cdecl convention: arguments on the stack,
// result in eax, ebx/esi/edi/ebp preserved.
__asm__(
    "    .text\n"
    "    .globl _tolvane_call_misaligned\n"
    "_tolvane_call_misaligned:\n"
    "    pushl %ebp\n"
    "    movl %esp, %ebp\n"
    "    pushl %esi\n"
    "    pushl %edi\n"
    "    movl 12(%ebp), %esi\n"  // args
    "    movl 16(%ebp), %ecx\n"  // count
    "    leal -128(%esp), %eax\n"
    "    andl $-16, %eax\n"
    "    subl 20(%ebp), %eax\n"  // misalign
    "    movl %eax, %esp\n"
    "    xorl %edx, %edx\n"
    "1:  cmpl %ecx, %edx\n"
    "    jae 2f\n"
    "    movl (%esi,%edx,4), %edi\n"
    "    movl %edi, (%esp,%edx,4)\n"
    "    incl %edx\n"
    "    jmp 1b\n"
    "2:  call *8(%ebp)\n"
    "    leal -8(%ebp), %esp\n"
    "    popl %edi\n"
    "    popl %esi\n"
    "    popl %ebp\n"
    "    ret\n"
    "    .globl _tolvane_stack_phase\n"
    "_tolvane_stack_phase:\n"
    "    leal 4(%esp), %eax\n"
    "    andl $15, %eax\n"
    "    ret\n");
#endif
