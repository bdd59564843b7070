// The C++ side of the header: DllClass links and destroys through its
// virtual destructor.
#include <tolvane.h>

#include <cstdio>

int main() {
    DllClass *object = new DllClass();
    delete object;
    tolv3 r{};
    reset(&r, &r);
    std::printf("%s\n", r.lowstage[0] == 1e-9F ? "ok" : "bad");
    return r.lowstage[0] == 1e-9F ? 0 : 1;
}
