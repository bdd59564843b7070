// A Windows host of tolvane.dll: loads it by full path, resolves the
// exports by name and by ordinal, and checks that the DLL computes what the
// native build wrote into tests/data/vectors.bin, whatever floating-point
// environment, stack alignment or threads the host uses.
#include <gtest/gtest.h>
#include <malloc.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "host_support.h"
#include "vectors.h"

namespace {

using vectors::functions;

// Parsed once, on first use, and only read afterwards, so the worker threads can share it. A file
// that cannot be read or parsed gives an empty vector, which SetUp turns into a failure.
const std::vector<vectors::stream> &reference() {
    static const std::vector<vectors::stream> streams = [] {
        std::vector<unsigned char> bytes;
        std::vector<vectors::stream> s;
        if (!vectors::read_file(TOLVANE_VECTOR_FILE, bytes) || !vectors::parse(bytes, s)) s.clear();
        return s;
    }();
    return streams;
}

// Cuts each wide character to a char, so only plain ASCII paths come out intact; used for failure
// text alone.
std::string narrow(const std::wstring &w) { return std::string(w.begin(), w.end()); }

class Dll : public ::testing::Test {
protected:
    // A fatal failure here skips the test body, but TearDown still runs, possibly with module_
    // null.
    void SetUp() override {
        ASSERT_FALSE(reference().empty()) << "cannot read " << TOLVANE_VECTOR_FILE;
        DWORD error = 0;
        module_ = host::load_dll(error);
        ASSERT_NE(module_, nullptr) << "LoadLibraryW(" << narrow(host::dll_path()) << ") failed, error "
                                    << error;
    }
    void TearDown() override {
        // Null when the load failed, or when a test has already freed the module itself.
        if (module_ != nullptr) {
            EXPECT_TRUE(FreeLibrary(module_));
        }
    }

    // The returned pointers are valid only while module_ stays loaded.
    functions by_name() const {
        return {host::resolve<vectors::writebuff_fn>(module_, "writebuff"),
                host::resolve<vectors::reset_fn>(module_, "reset")};
    }
    // Same pair as by_name, found through the export numbers that the export table test pins: 7
    // and 6.
    functions by_ordinal() const {
        return {host::resolve<vectors::writebuff_fn>(module_, WORD{7}),
                host::resolve<vectors::reset_fn>(module_, WORD{6})};
    }

    HMODULE module_ = nullptr;
};

// Gives 0 when the query fails; that has no execute bit, so executable() then answers false.
DWORD protection_of(const void *p) {
    MEMORY_BASIC_INFORMATION info{};
    if (VirtualQuery(p, &info, sizeof info) == 0) return 0;
    return info.Protect;
}

bool executable(DWORD protect) {
    return (protect & (PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY)) !=
           0;
}

TEST_F(Dll, ExportsResolveByNameAndOrdinal) {
    const struct {
        const char *name;
        WORD ordinal;
        bool data;
    } table[] = {
        {"_ZN8DllClassC2Ev", 1, false}, {"_ZN8DllClassD0Ev", 2, false}, {"_ZN8DllClassD1Ev", 3, false},
        {"_ZN8DllClassD2Ev", 4, false}, {"_ZTV8DllClass", 5, true},     {"reset", 6, false},
        {"writebuff", 7, false},        {"_ZN8DllClassC1Ev", 8, false},
    };
    for (const auto &e : table) {
        const FARPROC named = GetProcAddress(module_, e.name);
        ASSERT_NE(named, nullptr) << e.name;
        // MAKEINTRESOURCEA puts the ordinal in the low word of a pointer value, which
        // GetProcAddress takes as a number instead of a string.
        EXPECT_EQ(named, GetProcAddress(module_, MAKEINTRESOURCEA(e.ordinal))) << e.name;
        // The virtual table lives in read-only data, the functions in code.
        EXPECT_EQ(executable(protection_of(reinterpret_cast<const void *>(named))), !e.data) << e.name;
    }
    // The table covers ordinals 1 to 8, so 9 is the first one past the end.
    EXPECT_EQ(GetProcAddress(module_, MAKEINTRESOURCEA(9)), nullptr);
    // Names that must stay hidden, among them stdcall decorations: writebuff takes six 4-byte
    // arguments on 32-bit Windows, hence @24.
    const char *internal[] = {
        "tolvcalcul1",  "_Z11tolvcalcul1P5tolv3s", "DllMain",      "DllMain@12", "_writebuff",
        "writebuff@24", "_ZTI8DllClass",           "_ZTS8DllClass"};
    for (const char *name : internal) EXPECT_EQ(GetProcAddress(module_, name), nullptr) << name;
}

TEST_F(Dll, MatchesNativeBuildByNameAndByOrdinal) {
    const functions ways[] = {by_name(), by_ordinal()};
    for (const functions &f : ways) {
        ASSERT_NE(f.writebuff, nullptr);
        ASSERT_NE(f.reset, nullptr);
        const host::fp_control saved = host::read_control();
        for (size_t i = 0; i < reference().size(); ++i) {
            const auto &s = reference()[i];
            // Built from the saved state each time, so one stream's rounding mode does not carry
            // over into the next.
            host::write_control(host::make_control(saved, 0, s.rounding));
            const std::string diff = vectors::check(s, f);
            // Restored before the expectation, so the test framework runs in the host's own
            // environment.
            host::write_control(saved);
            EXPECT_EQ(diff, "") << "stream " << i;
        }
    }
}

// Wrappers that check the control registers around every call.
functions g_target;
// The wrappers must have the exact signatures of the exports and get no context argument, so their
// target, expected state and counters are globals. They are not synchronized: use the wrappers
// from one thread at a time.
host::fp_control g_expected;
int g_changed = 0;
int g_nonzero = 0;

// Counts instead of asserting, because it runs in the middle of a stream with altered control
// registers; the test looks at the count once they are restored.
void note_control() {
    if (host::read_control() != g_expected) ++g_changed;
}

int g_stack_changed = 0;

int32_t TOLVANE_CALL watched_writebuff(void *b, int32_t frames, int32_t channels, tolv3 *l, tolv3 *r,
                                       int32_t order) {
    note_control();
    // A push or pop on the x87 stack moves its top, so a value left behind, or one popped too
    // many, shows as a different top after the call.
    const unsigned top = host::x87_stack_top();
    const int32_t result = g_target.writebuff(b, frames, channels, l, r, order);
    if (host::x87_stack_top() != top) ++g_stack_changed;
    note_control();
    if (result != 0) ++g_nonzero;
    // The result is passed on unchanged, so vectors::check sees what the DLL returned.
    return result;
}

int32_t TOLVANE_CALL watched_reset(tolv3 *l, tolv3 *r) {
    note_control();
    const unsigned top = host::x87_stack_top();
    const int32_t result = g_target.reset(l, r);
    if (host::x87_stack_top() != top) ++g_stack_changed;
    note_control();
    if (result != 0) ++g_nonzero;
    return result;
}

TEST_F(Dll, LeavesControlRegistersAndMatchesInEveryEnvironment) {
    g_target = by_name();
    const host::fp_control saved = host::read_control();
    // 0: the x87 precision the process started with.
    for (int precision : {0, 24, 53, 64}) {
        for (size_t i = 0; i < reference().size(); ++i) {
            const auto &s = reference()[i];
            // Has to be set before the stream is checked, since the wrappers compare the live
            // registers with it on entry and on return.
            g_expected = host::make_control(saved, precision, s.rounding);
            // Cleared per stream, so a failure message names the stream that caused it.
            g_changed = g_nonzero = g_stack_changed = 0;
            host::write_control(g_expected);
            const std::string diff = vectors::check(s, {watched_writebuff, watched_reset});
            // Read before the restore below, which would otherwise hide a change left by the last
            // call.
            const host::fp_control after = host::read_control();
            host::write_control(saved);
            EXPECT_EQ(diff, "") << "precision " << precision << " stream " << i;
            EXPECT_EQ(g_changed, 0) << "precision " << precision << " stream " << i;
            EXPECT_EQ(g_nonzero, 0);
            EXPECT_EQ(g_stack_changed, 0) << "x87 register stack left changed";
            EXPECT_EQ(after.x87, g_expected.x87);
            EXPECT_EQ(after.mxcsr, g_expected.mxcsr);
        }
    }
}

#ifdef TOLVANE_TESTS_MISALIGNED_CALLS
// Stack offset in bytes for the two wrappers below, whose fixed signatures leave no room to pass
// it.
uint32_t g_misalign = 0;

// One pointer as one 32-bit argument word. It keeps the low 32 bits, so it suits a build with
// 4-byte pointers.
uint32_t word(const void *p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

int32_t TOLVANE_CALL misaligned_writebuff(void *b, int32_t frames, int32_t channels, tolv3 *l, tolv3 *r,
                                          int32_t order) {
    // One word per parameter, in declaration order; the count of 6 passed below must match this
    // array.
    const uint32_t args[] = {word(b), static_cast<uint32_t>(frames), static_cast<uint32_t>(channels), word(l),
                             word(r), static_cast<uint32_t>(order)};
    return static_cast<int32_t>(
        tolvane_call_misaligned(reinterpret_cast<const void *>(g_target.writebuff), args, 6, g_misalign));
}

int32_t TOLVANE_CALL misaligned_reset(tolv3 *l, tolv3 *r) {
    const uint32_t args[] = {word(l), word(r)};
    return static_cast<int32_t>(
        tolvane_call_misaligned(reinterpret_cast<const void *>(g_target.reset), args, 2, g_misalign));
}

TEST_F(Dll, MisalignedStackCallsEqualAlignedCalls) {
    g_target = by_name();
    // The index depends on the order of streams in the reference file.
    const vectors::stream &wild = reference()[2];  // non-finite filter memory
    for (uint32_t misalign : {0U, 4U, 8U, 12U}) {
        g_misalign = misalign;
        // The helper really calls with the stack pointer that far off.
        ASSERT_EQ(tolvane_call_misaligned(reinterpret_cast<const void *>(&tolvane_stack_phase), nullptr, 0,
                                          misalign),
                  (16 - misalign) % 16);

        for (int32_t order = 1; order <= 4; ++order) {
            for (int32_t channels = 1; channels <= 2; ++channels) {
                tolv3 want[2] = {wild.start[0], wild.start[1]};
                // The two records get crossed coefficients and different gains, so exchanging left
                // and right would change the output.
                want[0].lowcoef = want[1].highcoef = 30000;
                want[0].highcoef = want[1].lowcoef = 80000;
                want[0].lowgain = want[0].midgain = want[0].highgain = 110000;
                want[1].lowgain = want[1].midgain = want[1].highgain = 90000;
                // Even orders start from reset memory, odd ones from the non-finite values. This
                // comes before the copy below, so both calls start from identical records.
                if (order % 2 == 0) g_target.reset(&want[0], &want[1]);
                tolv3 got[2] = {want[0], want[1]};
                std::vector<unsigned char> a(256), b;
                // 37 is odd, so the 256 bytes are all different: with order 1, i = 7 gives 260,
                // stored as 4.
                for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<unsigned char>(i * 37 + order);
                b = a;
                ASSERT_EQ(g_target.writebuff(a.data(), 64 / channels, channels, &want[0], &want[1], order),
                          0);
                ASSERT_EQ(misaligned_writebuff(b.data(), 64 / channels, channels, &got[0], &got[1], order),
                          0);
                EXPECT_EQ(a, b) << "misalign " << misalign << " order " << order << " channels " << channels;
                // Compared as bytes, because a NaN in the filter memory would not equal itself as
                // a floating-point value.
                EXPECT_EQ(std::memcmp(want, got, sizeof want), 0) << "misalign " << misalign;
            }
        }

        tolv3 want[2] = {wild.start[0], wild.start[1]};
        tolv3 got[2] = {wild.start[0], wild.start[1]};
        ASSERT_EQ(g_target.reset(&want[0], &want[1]), 0);
        ASSERT_EQ(misaligned_reset(&got[0], &got[1]), 0);
        EXPECT_EQ(std::memcmp(want, got, sizeof want), 0) << "reset, misalign " << misalign;

        // And the whole reference set from that stack.
        const host::fp_control saved = host::read_control();
        for (size_t i = 0; i < reference().size(); ++i) {
            host::write_control(host::make_control(saved, 0, reference()[i].rounding));
            const std::string diff = vectors::check(reference()[i], {misaligned_writebuff, misaligned_reset});
            host::write_control(saved);
            EXPECT_EQ(diff, "") << "misalign " << misalign << " stream " << i;
        }
    }
}

#endif

// Input and result of one thread. The main thread fills f and index before the thread starts and
// reads the results after it has ended, so no lock is needed.
struct worker {
    functions f;
    unsigned index = 0;
    int mismatches = 0;
    std::string first;
};

DWORD WINAPI run_worker(LPVOID param) {
    auto *w = static_cast<worker *>(param);
    const auto &streams = reference();
    // Control registers belong to the thread, so each worker takes its own base and need not
    // restore it before it ends.
    const host::fp_control base = host::read_control();
    for (int round = 0; round < 8; ++round) {
        for (size_t n = 0; n < streams.size(); ++n) {
            // Each thread starts at a different offset, so different streams tend to run at the
            // same time; thread 3 begins with stream 3, modulo the number of streams.
            const auto &s = streams[(n + w->index) % streams.size()];
            host::write_control(host::make_control(base, 0, s.rounding));
            const std::string diff = vectors::check(s, w->f);
            // Counts all mismatches but keeps the text of the first; the post-increment is
            // compared with 0, which holds just once.
            if (!diff.empty() && w->mismatches++ == 0) w->first = diff;
        }
    }
    return 0;
}

TEST_F(Dll, ConcurrentThreadsEqualSerialResultsThenUnloads) {
    constexpr unsigned kThreads = 8;
    // Sized up front and never grown, so the addresses handed to the threads stay valid.
    std::vector<worker> workers(kThreads);
    std::vector<HANDLE> threads;
    for (unsigned i = 0; i < kThreads; ++i) {
        workers[i].f = i % 2 == 0 ? by_name() : by_ordinal();
        workers[i].index = i;
        const HANDLE t = CreateThread(nullptr, 0, run_worker, &workers[i], 0, nullptr);
        ASSERT_NE(t, nullptr);
        threads.push_back(t);
    }
    ASSERT_EQ(WaitForMultipleObjects(kThreads, threads.data(), TRUE, 60000), WAIT_OBJECT_0);
    for (HANDLE t : threads) {
        // Starts at 1, so a failed query cannot pass for the exit code 0 that run_worker returns.
        DWORD code = 1;
        EXPECT_TRUE(GetExitCodeThread(t, &code));
        EXPECT_EQ(code, 0U);
        CloseHandle(t);
    }
    for (const worker &w : workers) EXPECT_EQ(w.mismatches, 0) << "thread " << w.index << ": " << w.first;

    // Every thread has ended (and detached); the module unloads.
    EXPECT_TRUE(FreeLibrary(module_));
    // Keeps TearDown from freeing the module a second time.
    module_ = nullptr;
    EXPECT_EQ(GetModuleHandleW(L"tolvane.dll"), nullptr);
}

// Does not use the Dll fixture: its own reference would keep the module loaded after each
// FreeLibrary here.
TEST(DllModule, LoadsAndUnloadsRepeatedly) {
    for (int i = 0; i < 20; ++i) {
        DWORD error = 0;
        const HMODULE m = host::load_dll(error);
        ASSERT_NE(m, nullptr) << "load " << i << ", error " << error;
        ASSERT_NE(GetProcAddress(m, "writebuff"), nullptr);
        ASSERT_TRUE(FreeLibrary(m)) << "unload " << i;
        ASSERT_EQ(GetModuleHandleW(L"tolvane.dll"), nullptr) << "still loaded after unload " << i;
    }
}

// Member functions of 32-bit MinGW and MSVC code take `this` in ecx; on
// x64 it is the first argument of the one calling convention.
#if !defined(__i386__) && !defined(_M_IX86)
using member_fn = void (*)(void *);
#elif defined(_MSC_VER) && !defined(__clang__)
using member_fn = void(__thiscall *)(void *);
#else
using member_fn = void(__attribute__((thiscall)) *)(void *);
#endif

// The vtable member is the exported symbol, the start of the table, and not the address that
// objects store.
struct class_exports {
    member_fn c1, c2, d0, d1, d2;
    void *const *vtable;
};

// Initializers follow the member order c1, c2, d0, d1, d2, vtable, so the ordinals read 8, 1, 2,
// 3, 4, 5.
class_exports class_of(HMODULE m) {
    return {host::resolve<member_fn>(m, WORD{8}), host::resolve<member_fn>(m, WORD{1}),
            host::resolve<member_fn>(m, WORD{2}), host::resolve<member_fn>(m, WORD{3}),
            host::resolve<member_fn>(m, WORD{4}), host::resolve<void *const *>(m, WORD{5})};
}

// Blocks in use on the C runtime heap that both this program and the DLL
// allocate from; SIZE_MAX if it cannot be walked.
size_t heap_blocks_in_use() {
    _HEAPINFO info{};
    // A null entry makes _heapwalk start at the first block; each call then advances info.
    info._pentry = nullptr;
    size_t used = 0;
    int status = 0;
    while ((status = _heapwalk(&info)) == _HEAPOK) {
        if (info._useflag == _USEDENTRY) ++used;
    }
    // Only _HEAPEND means a complete walk; another status makes the count meaningless.
    return status == _HEAPEND ? used : SIZE_MAX;
}

TEST_F(Dll, ClassLayoutAndVirtualTable) {
    const class_exports e = class_of(module_);
    ASSERT_NE(e.vtable, nullptr);
    // offset to top, type information, then the two destructor slots.
    EXPECT_EQ(e.vtable[0], nullptr);
    ASSERT_NE(e.vtable[1], nullptr);
    // A type information object holds its own dispatch pointer first and the name pointer second,
    // hence index 1.
    const auto *type_name = static_cast<const char *const *>(e.vtable[1])[1];
    EXPECT_STREQ(type_name, "8DllClass");
    EXPECT_EQ(e.vtable[2], reinterpret_cast<void *>(e.d1));
    EXPECT_EQ(e.vtable[3], reinterpret_cast<void *>(e.d0));
}

TEST_F(Dll, ConstructorsAndDestructorsTouchOnlyTheDispatchPointer) {
    const class_exports e = class_of(module_);
    // The tail behind the one-pointer object catches writes past its end.
    struct {
        void *const *vptr;
        unsigned char tail[28];
    } object;
    unsigned char untouched[sizeof object.tail];
    std::memset(untouched, 0xA5, sizeof untouched);
    const member_fn constructors[] = {e.c1, e.c2};
    // d0 is left out because it would release the memory, and this object is on the stack.
    const member_fn destructors[] = {e.d1, e.d2};
    for (member_fn construct : constructors) {
        for (member_fn destroy : destructors) {
            // Filled again for each pair, so a dispatch pointer left by an earlier constructor
            // cannot pass the check.
            std::memset(&object, 0xA5, sizeof object);
            construct(&object);
            // Objects point past the two header words, straight at the first destructor slot.
            EXPECT_EQ(object.vptr, e.vtable + 2);
            EXPECT_EQ(std::memcmp(object.tail, untouched, sizeof untouched), 0);
            const auto before = object;
            destroy(&object);
            EXPECT_EQ(std::memcmp(&object, &before, sizeof object), 0);
        }
    }
}

TEST_F(Dll, HeapObjectIsReleasedThroughDeletingDestructor) {
    const class_exports e = class_of(module_);
    const size_t before = heap_blocks_in_use();
    ASSERT_NE(before, SIZE_MAX) << "the C runtime heap cannot be walked";
    // Raw storage for one dispatch pointer; the exported constructor turns it into an object.
    void *object = ::operator new(sizeof(void *));
    e.c1(object);
    const size_t during = heap_blocks_in_use();
    // Slot 2 of the dispatch table: the deleting destructor.
    const auto slot2 =
        reinterpret_cast<member_fn>(static_cast<void *const *>(*static_cast<void **>(object))[1]);
    // The stored pointer already skips the two header words, so index 1 from it is vtable[3].
    EXPECT_EQ(slot2, e.d0);
    // This destroys and frees the object, so there is no operator delete here and the pointer must
    // not be used again.
    slot2(object);
    const size_t after = heap_blocks_in_use();
    // The counts are compared only after the last walk, so text built for a failure here cannot
    // disturb them.
    EXPECT_EQ(during, before + 1);
    EXPECT_EQ(after, before);
}

}  // namespace
