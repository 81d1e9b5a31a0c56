// The machine clock: everything that tells time on the machine reads it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace platform {

// Machine time in 100-ns units since boot (the unit of the kernel's time values).
using Time = int64_t;

constexpr Time kTicksPerMicrosecond = 10;
constexpr Time kTicksPerMillisecond = 10'000;
constexpr Time kTicksPerSecond = 10'000'000;
constexpr Time kNever = INT64_MAX;

constexpr Time Microseconds(int64_t us) { return us * kTicksPerMicrosecond; }
constexpr Time Milliseconds(int64_t ms) { return ms * kTicksPerMillisecond; }
constexpr Time Seconds(int64_t s) { return s * kTicksPerSecond; }

class Clock {
public:
    // In both modes machine time moves only when every machine thread waits, to the next due
    // event, so what runs sees the same times either way. Virtual time jumps at once (tests); real
    // time waits for the wall clock to reach the event first (the main job). A machine that falls
    // behind the wall clock (the host did not run it for a while) catches up without waiting,
    // instead of missing its deadlines.
    enum class Mode {
        Virtual,
        Real,
    };

    explicit Clock(Mode mode);

    Mode GetMode() const { return mode_; }
    Time Now() const;

    // The scheduler moves time forward to the next event.
    void AdvanceTo(Time t);

    // Real mode: the wall-clock instant at which machine time reaches t.
    std::chrono::steady_clock::time_point WallTimeOf(Time t) const;

private:
    Mode mode_;
    std::atomic<Time> virtualNow_{0};
    std::chrono::steady_clock::time_point start_;
};

}  // namespace platform
