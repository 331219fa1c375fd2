#pragma once
// Linked into a program, FailingAllocations.cpp makes the first allocation with new of at least a
// given size, made by any thread while a FailingAllocations object lives, fail with std::bad_alloc:
// memory runs out once, for a large block. It replaces the program's global operator new, so it is
// a source of the test program that needs it, not part of the shared support library.

#include <cstddef>

class FailingAllocations {
public:
    explicit FailingAllocations(std::size_t fromBytes);
    ~FailingAllocations();
    FailingAllocations(const FailingAllocations&) = delete;
    FailingAllocations& operator=(const FailingAllocations&) = delete;

    // How many allocations were refused since the program began.
    static unsigned long refused();
};
