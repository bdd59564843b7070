/*
 * A host built the way an MSVC project builds one: compiled for the
 * *-pc-windows-msvc ABI (on x86 that means a stack aligned to 4 bytes
 * only), linked against an import library made from tolvane.def, and
 * without the MinGW runtime or headers. It calls the functions through the
 * import library, then through LoadLibraryA/GetProcAddress by name and by
 * ordinal, and checks each against results of the native build.
 *
 * There is no C runtime, so the exit code tells what failed (0: nothing).
 */
#include <tolvane.h>

/* The compiler references this symbol in any object that uses floats. */
int _fltused = 0; /* NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp) */

__declspec(dllimport) void *__stdcall LoadLibraryA(const char *name);
__declspec(dllimport) void *__stdcall GetProcAddress(void *module, const char *name);
__declspec(dllimport) int __stdcall FreeLibrary(void *module);
__declspec(dllimport) void __stdcall ExitProcess(unsigned code);

typedef int32_t(TOLVANE_CALL *writebuff_fn)(void *, int32_t, int32_t, tolv3 *, tolv3 *, int32_t);
typedef int32_t(TOLVANE_CALL *reset_fn)(tolv3 *, tolv3 *);

/* Written by the native build for the same settings and input. */
static const int16_t stereo_expected[48] = {
    0,      -8617,  -2289,  -18666, 12549,  -2762,  32700,  12371,  -21104, 4064,   -4056,  -22592,
    10882,  -6628,  32700,  8769,   -23283, 687,    -6589,  -25807, 7996,   -9736,  31620,  5732,
    -26806, 20255,  -10387, 11477,  3956,   -15500, 27367,  252,    -31245, 15516,  -14986, 7350,
    -780,   -19196, 12813,  -3156,  32700,  12293,  -21662, 4244,   -4618,  -22229, 10424,  -6144};
static const int16_t mono_expected[20] = {955,    -6583, 5515,   1320,   -23664, 10350, -8202,
                                          -12193, 8278,  -17091, 16522,  -2382,  -6664, 13581,
                                          -11961, 21529, 2533,   -22503, 11566,  -6890};
/* FNV-1a of the 84 record bytes: left and right after the stereo block,
 * then after the mono block (which runs through the right record only). */
static const uint32_t records_after_stereo[2] = {0xCE13E15BU, 0xC940B23CU};
static const uint32_t records_after_mono[2] = {0xCE13E15BU, 0x23E01454U};

static int16_t sample_at(unsigned i) { return (int16_t)(((i * 2654435761U) >> 16) & 0xFFFFU); }

static void settings(tolv3 *r, int32_t lowcoef, int32_t highcoef, int32_t low, int32_t mid, int32_t high) {
    unsigned char *bytes = (unsigned char *)r;
    for (unsigned i = 0; i < sizeof *r; ++i) bytes[i] = 0;
    r->lowcoef = lowcoef;
    r->highcoef = highcoef;
    r->lowgain = low;
    r->midgain = mid;
    r->highgain = high;
}

static uint32_t fnv1a(const void *p, unsigned n) {
    const unsigned char *b = (const unsigned char *)p;
    uint32_t h = 2166136261U;
    for (unsigned i = 0; i < n; ++i) {
        h ^= b[i];
        h *= 16777619U;
    }
    return h;
}

static int same(const int16_t *a, const int16_t *b, unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
        if (a[i] != b[i]) return 0;
    }
    return 1;
}

/* 0 when both blocks and all records match; otherwise the first failed
 * check, 1 to 6. */
static unsigned run(writebuff_fn eq, reset_fn rst) {
    tolv3 rec[2];
    int16_t stereo[48];
    int16_t mono[20];
    if (eq == 0 || rst == 0) return 1;
    for (unsigned i = 0; i < 48; ++i) stereo[i] = sample_at(i);
    for (unsigned i = 0; i < 20; ++i) mono[i] = sample_at(1000 + i);
    settings(&rec[0], 20000, 60000, 150000, 70000, 120000);
    settings(&rec[1], 45000, 90000, 80000, 110000, 60000);
    if (rst(&rec[0], &rec[1]) != 0) return 2;
    if (eq(stereo, 24, 2, &rec[0], &rec[1], 2) != 0 || !same(stereo, stereo_expected, 48)) return 3;
    if (fnv1a(&rec[0], 84) != records_after_stereo[0] || fnv1a(&rec[1], 84) != records_after_stereo[1])
        return 4;
    if (eq(mono, 20, 1, &rec[1], &rec[0], 4) != 0 || !same(mono, mono_expected, 20)) return 5;
    if (fnv1a(&rec[0], 84) != records_after_mono[0] || fnv1a(&rec[1], 84) != records_after_mono[1]) return 6;
    return 0;
}

/* The process entry point (there is no C runtime to call main). Exit
 * codes: 10 + n through the import library, 20 + n by name, 30 + n by
 * ordinal, 40 when the DLL does not load. */
void host_main(void) {
    unsigned failed = run(writebuff, reset);
    if (failed != 0) ExitProcess(10 + failed);

    void *dll = LoadLibraryA("tolvane.dll");
    if (dll == 0) ExitProcess(40);
    failed = run((writebuff_fn)GetProcAddress(dll, "writebuff"), (reset_fn)GetProcAddress(dll, "reset"));
    if (failed != 0) ExitProcess(20 + failed);
    failed = run((writebuff_fn)GetProcAddress(dll, (const char *)7),
                 (reset_fn)GetProcAddress(dll, (const char *)6));
    if (failed != 0) ExitProcess(30 + failed);
    FreeLibrary(dll);
    ExitProcess(0);
}
