// Client and packet memory reused by every input, reached only up to the length in use: under the
// address sanitizer the bytes past it are poisoned, so an access there is reported as it would be
// for a heap block of exactly that length, without an allocation (and its fresh pages) per use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#if defined(__has_include)
#if __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>
#endif
#endif
#ifndef ASAN_POISON_MEMORY_REGION
#define ASAN_POISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#endif

namespace fuzzsupport {

// The reachable part of a block: [0, end) of `capacity` bytes, the rest poisoned. Moving the end
// changes only the shadow between the old and the new end.
class ReachableEnd {
public:
    ReachableEnd(uint8_t* memory, size_t capacity) : memory_(memory), capacity_(capacity), end_(capacity) {}
    ~ReachableEnd() { ASAN_UNPOISON_MEMORY_REGION(memory_, capacity_); }
    ReachableEnd(const ReachableEnd&) = delete;
    ReachableEnd& operator=(const ReachableEnd&) = delete;

    void MoveTo(size_t end)
    {
        if (end > capacity_)
            end = capacity_;
        if (end > end_)
            ASAN_UNPOISON_MEMORY_REGION(memory_ + end_, end - end_);
        else if (end < end_)
            ASAN_POISON_MEMORY_REGION(memory_ + end, end_ - end);
        end_ = end;
    }

private:
    uint8_t* memory_;
    size_t capacity_;
    size_t end_;
};

// Bytes from the input held in a block of exactly their length, as a transfer or packet buffer.
class ExactBuffer {
public:
    explicit ExactBuffer(size_t capacity)
        : memory_(new uint8_t[capacity ? capacity : 1]), reach_(memory_.get(), capacity ? capacity : 1)
    {
    }
    // The bytes, up to the capacity, copied in; nothing after them is reachable.
    uint8_t* Hold(const uint8_t* data, size_t size)
    {
        reach_.MoveTo(size);
        if (size)
            std::memcpy(memory_.get(), data, size);
        return memory_.get();
    }

private:
    std::unique_ptr<uint8_t[]> memory_;
    ReachableEnd reach_;
};

}  // namespace fuzzsupport
