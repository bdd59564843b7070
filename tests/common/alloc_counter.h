// Counts every allocation this process makes (C++ and C allocators), so a
// test can prove that a call allocates nothing. Linking alloc_counter.cpp
// into an executable replaces the allocation functions for all of it.
#ifndef TOLVANE_TESTS_ALLOC_COUNTER_H
#define TOLVANE_TESTS_ALLOC_COUNTER_H

namespace alloc_counter {

long count();

}  // namespace alloc_counter

#endif
