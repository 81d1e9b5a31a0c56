/*
 * Machine time is one atomic counter that AdvanceTo moves forward and never back; WallTimeOf maps
 * it onto the wall clock, counted from construction.
 */
#include "platform/machine/Clock.h"

namespace platform {

Clock::Clock(Mode mode) : mode_(mode), start_(std::chrono::steady_clock::now()) {}

Time Clock::Now() const { return virtualNow_.load(std::memory_order_acquire); }

void Clock::AdvanceTo(Time t)
{
    if (t > virtualNow_.load(std::memory_order_relaxed))
        virtualNow_.store(t, std::memory_order_release);
}

std::chrono::steady_clock::time_point Clock::WallTimeOf(Time t) const
{
    // kNever times 100 would overflow.
    if (t == kNever)
        return std::chrono::steady_clock::time_point::max();
    return start_ + std::chrono::nanoseconds(t * 100);
}

}  // namespace platform
