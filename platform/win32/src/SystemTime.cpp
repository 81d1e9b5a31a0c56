// Time and version as user mode reads them: the 32-bit millisecond tick count, Sleep, the
// system and local time from the machine clock, and the system version; the per-machine state of
// the Win32 stand-in.
#include <mutex>

#include "Win32System.h"
#include "platform/kernel/Kernel.h"
#include "platform/machine/Machine.h"
#include "platform/win32/System.h"
#include "windows.h"

namespace platform::win32 {

namespace {
const char16_t kSystemName[] = u"\\Win32\\System";
// The system the machine plays: Windows 7 SP1 (6.1, build 7601).
constexpr DWORD kMajorVersion = 6;
constexpr DWORD kMinorVersion = 1;
constexpr DWORD kBuildNumber = 7601;
constexpr int64_t kTicksPerDay = 24LL * 3600 * kTicksPerSecond;
}  // namespace

Win32System& Win32System::Current()
{
    static std::mutex creation;
    std::lock_guard lock(creation);
    ObjectManager& objects = Machine::Current().Objects();
    if (ObjectHeader* found = objects.Lookup(kSystemName)) {
        objects.Dereference(found);  // the namespace keeps its own reference
        return *static_cast<Win32System*>(found);
    }
    auto* system = new Win32System();
    objects.Register(system);
    objects.InsertName(system, kSystemName);
    return *system;
}

void SetTickCountAtBoot(Machine&, uint32_t milliseconds)
{
    Win32System& system = Win32System::Current();
    std::lock_guard lock(system.mutex);
    system.tickCountAtBoot = milliseconds;
}

void HideLibraryExport(Machine&, const std::string& library, const std::string& function)
{
    Win32System& system = Win32System::Current();
    std::lock_guard lock(system.mutex);
    system.hiddenExports.emplace(library, function);
}

size_t DeviceNotificationCount(Machine&)
{
    Win32System& system = Win32System::Current();
    std::lock_guard lock(system.mutex);
    return system.notifications.size();
}

size_t DeviceInfoSetCount(Machine&)
{
    Win32System& system = Win32System::Current();
    std::lock_guard lock(system.mutex);
    return system.infoSets.size();
}

namespace {

// The civil date of a day count since 1601-01-01 (a Monday), the FILETIME epoch.
void FillSystemTime(int64_t fileTime, SYSTEMTIME* out)
{
    int64_t days = fileTime / kTicksPerDay;
    int64_t rest = fileTime % kTicksPerDay;
    out->wDayOfWeek = static_cast<WORD>((days + 1) % 7);
    // Days since 0000-03-01 in the proleptic Gregorian calendar.
    int64_t z = days + 584694;
    int64_t era = z / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int64_t day = doy - (153 * mp + 2) / 5 + 1;
    int64_t month = mp < 10 ? mp + 3 : mp - 9;
    int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    out->wYear = static_cast<WORD>(year);
    out->wMonth = static_cast<WORD>(month);
    out->wDay = static_cast<WORD>(day);
    out->wHour = static_cast<WORD>(rest / (3600 * kTicksPerSecond));
    out->wMinute = static_cast<WORD>(rest / (60 * kTicksPerSecond) % 60);
    out->wSecond = static_cast<WORD>(rest / kTicksPerSecond % 60);
    out->wMilliseconds = static_cast<WORD>(rest / kTicksPerMillisecond % 1000);
}

}  // namespace

}  // namespace platform::win32

using platform::win32::Win32System;

DWORD GetTickCount()
{
    Win32System& system = Win32System::Current();
    uint32_t boot;
    {
        std::lock_guard lock(system.mutex);
        boot = system.tickCountAtBoot;
    }
    const auto elapsed = static_cast<uint64_t>(platform::Machine::Current().Now() / platform::kTicksPerMillisecond);
    return static_cast<DWORD>(boot + elapsed);  // wraps every 2^32 ms, as the system's does
}

void Sleep(DWORD dwMilliseconds)
{
    platform::Scheduler& scheduler = platform::Machine::Current().GetScheduler();
    if (dwMilliseconds == 0)
        scheduler.Yield();
    else if (dwMilliseconds == INFINITE)
        scheduler.Wait(nullptr, 0, WaitAny, platform::kNever, "Sleep(INFINITE)");
    else
        scheduler.Sleep(platform::Milliseconds(dwMilliseconds));
}

void GetSystemTime(LPSYSTEMTIME lpSystemTime)
{
    if (lpSystemTime)
        platform::win32::FillSystemTime(platform::Kernel::kBootSystemTime + platform::Machine::Current().Now(),
                                        lpSystemTime);
}

// The machine keeps no time zone: local time is the system time.
void GetLocalTime(LPSYSTEMTIME lpSystemTime) { GetSystemTime(lpSystemTime); }

DWORD GetVersion()
{
    using namespace platform::win32;
    return kMajorVersion | (kMinorVersion << 8) | (kBuildNumber << 16);
}
