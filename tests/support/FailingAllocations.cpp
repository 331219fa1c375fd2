#include "FailingAllocations.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// 0 while no FailingAllocations object lives or once it has refused its allocation.
std::atomic<std::size_t> failFrom { 0 };
std::atomic<unsigned long> refusals { 0 };

} // namespace

FailingAllocations::FailingAllocations(std::size_t fromBytes)
{
    failFrom = fromBytes;
}

FailingAllocations::~FailingAllocations()
{
    failFrom = 0;
}

unsigned long FailingAllocations::refused()
{
    return refusals;
}

// The array forms and the sized delete of the runtime call these.
void* operator new(std::size_t size)
{
    std::size_t limit = failFrom;
    // Only the first such allocation fails; whoever makes it disarms the rest.
    if (limit != 0 && size >= limit && failFrom.compare_exchange_strong(limit, 0)) {
        ++refusals;
        throw std::bad_alloc();
    }
    if (void* block = std::malloc(size == 0 ? 1 : size))
        return block;
    throw std::bad_alloc();
}

void operator delete(void* block) noexcept
{
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept
{
    std::free(block);
}
