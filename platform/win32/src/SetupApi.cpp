// setupapi.dll: device-information sets over the Plug and Play manager's device interfaces. A set
// is a snapshot taken by SetupDiGetClassDevs: the devices with interfaces of the class and those
// interfaces, each with the path that opens it. Only interface sets are served (DIGCF_DEVICEINTERFACE).
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstring>
#include <mutex>

#include "SystemLibraries.h"
#include "winprocess.h"
#include "Win32System.h"
#include "platform/kernel/Kernel.h"
#include "platform/kernel/PnpManager.h"
#include "platform/machine/Machine.h"
#include "platform/win32/Win32Errors.h"
#include "setupapi.h"

using platform::win32::DeviceInfoSet;
using platform::win32::FailWithError;
using platform::win32::Win32System;

namespace {

// The system hands interface paths out in lower case; the links keep the case they were made
// with, so a program that compares the two must ignore case.
std::string PathOf(const std::u16string& symbolicLink)
{
    std::string path;
    // tolower is undefined for negative values, so the character goes through unsigned char before
    // it is converted.
    for (char16_t c : platform::DeviceInterfaceList::UserModePath(symbolicLink))
        path.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c & 0xFF))));
    return path;
}

bool StartsWithIgnoringCase(const std::u16string& text, const std::string& prefix)
{
    // A text shorter than the prefix cannot match, and leaving here keeps text[i] in range below.
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i] & 0xFF)) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// The set of the calling process, or null (ERROR_INVALID_HANDLE set). Called with the lock held.
DeviceInfoSet* FindSet(Win32System& system, HDEVINFO set)
{
    auto it = system.infoSets.find(set);
    // The handle is only a map key until it is found, so a destroyed or made-up one is refused
    // without being dereferenced. Another process's set is treated just like an unknown one.
    if (it == system.infoSets.end() || it->second->processId != platform::Machine::Current().CurrentProcess().Id()) {
        FailWithError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return it->second.get();
}

}  // namespace

// Collects the matching interfaces into a new set, then enters it in the system's map under the
// lock. The other calls only read that set, so a device that arrives later shows up only in a new
// one. Failure gives INVALID_HANDLE_VALUE, not null. No match is not a failure: the caller gets a
// valid, empty set, and enumerating it ends at once with ERROR_NO_MORE_ITEMS.
HDEVINFO WINAPI SetupDiGetClassDevsA(const GUID* ClassGuid, PCSTR Enumerator, HWND, DWORD Flags)
{
    if (!(Flags & DIGCF_DEVICEINTERFACE)) {
        FailWithError(ERROR_INVALID_FLAGS);
        return INVALID_HANDLE_VALUE;
    }
    if (!ClassGuid && !(Flags & DIGCF_ALLCLASSES)) {
        FailWithError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    auto set = std::make_unique<DeviceInfoSet>();
    set->processId = platform::Machine::Current().CurrentProcess().Id();
    // DIGCF_ALLCLASSES wins over a class that is also given; the null filter then stands for no
    // restriction by class.
    const GUID* filter = (Flags & DIGCF_ALLCLASSES) ? nullptr : ClassGuid;
    for (const platform::DeviceInterface& i : platform::Kernel::Current().Pnp().Interfaces().List(filter)) {
        // Without DIGCF_PRESENT, inactive interfaces are listed too, and enumeration reports them
        // without SPINT_ACTIVE.
        const bool active = i.enabled && i.pdo;
        if ((Flags & DIGCF_PRESENT) && !active)
            continue;
        // The added backslash makes the enumerator match a whole path element: "USB" takes
        // "USB\..." but not "USBSTOR\...".
        if (Enumerator && !StartsWithIgnoringCase(i.instancePath, std::string(Enumerator) + "\\"))
            continue;
        // Each device is stored once, however many interfaces it has. Interfaces of devices A, B,
        // A give the devices A, B and the device indexes 0, 1, 0. New devices go at the end, so
        // indexes already stored stay right.
        auto device = std::find(set->devices.begin(), set->devices.end(), i.instancePath);
        if (device == set->devices.end())
            device = set->devices.insert(set->devices.end(), i.instancePath);
        set->interfaces.push_back({PathOf(i.symbolicLink), static_cast<size_t>(device - set->devices.begin()),
                                   i.classGuid, active});
    }
    Win32System& system = Win32System::Current();
    std::lock_guard lock(system.mutex);
    // The set's address serves as the handle and must be taken before the move, which leaves the
    // pointer null.
    HDEVINFO handle = set.get();
    system.infoSets.emplace(handle, std::move(set));
    SetLastError(ERROR_SUCCESS);
    return handle;
}

BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet)
{
    Win32System& system = Win32System::Current();
    std::lock_guard lock(system.mutex);
    if (!FindSet(system, DeviceInfoSet))
        return FALSE;
    // The map owns the set, so erasing the entry frees it; later calls with this handle fail in
    // FindSet.
    system.infoSets.erase(DeviceInfoSet);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// Callers count MemberIndex up from 0 until the call fails with ERROR_NO_MORE_ITEMS.
BOOL WINAPI SetupDiEnumDeviceInfo(HDEVINFO DeviceInfoSet, DWORD MemberIndex, PSP_DEVINFO_DATA DeviceInfoData)
{
    Win32System& system = Win32System::Current();
    std::lock_guard lock(system.mutex);
    ::DeviceInfoSet* set = FindSet(system, DeviceInfoSet);
    if (!set)
        return FALSE;
    // The caller must fill in cbSize beforehand; it shows which layout of the record it was built
    // with.
    if (!DeviceInfoData || DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA))
        return FailWithError(ERROR_INVALID_USER_BUFFER);
    if (MemberIndex >= set->devices.size())
        return FailWithError(ERROR_NO_MORE_ITEMS);
    DeviceInfoData->ClassGuid = GUID{};  // setup classes are not kept
    // DevInst is one above the index, so the first device does not get 0. Reserved holds the index
    // itself, by which SetupDiEnumDeviceInterfaces picks the device's interfaces. The third device
    // gets DevInst 3 and Reserved 2; both have meaning only within this set.
    DeviceInfoData->DevInst = MemberIndex + 1;
    DeviceInfoData->Reserved = MemberIndex;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// Finds the MemberIndex-th interface of one class, narrowed to one device when DeviceInfoData is
// given. The class is required even if the set was made for a single class.
BOOL WINAPI SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                        const GUID* InterfaceClassGuid, DWORD MemberIndex,
                                        PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData)
{
    Win32System& system = Win32System::Current();
    std::lock_guard lock(system.mutex);
    ::DeviceInfoSet* set = FindSet(system, DeviceInfoSet);
    if (!set)
        return FALSE;
    if (!InterfaceClassGuid)
        return FailWithError(ERROR_INVALID_PARAMETER);
    if (!DeviceInterfaceData || DeviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA) ||
        (DeviceInfoData && DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)))
        return FailWithError(ERROR_INVALID_USER_BUFFER);
    DWORD member = 0;
    for (size_t i = 0; i < set->interfaces.size(); ++i) {
        const ::DeviceInfoSet::Interface& entry = set->interfaces[i];
        if (!(entry.classGuid == *InterfaceClassGuid) || (DeviceInfoData && entry.device != DeviceInfoData->Reserved))
            continue;
        // Only matches are counted. For classes X, Y, X and MemberIndex 1 of X, entry 0 is match 0
        // and passed over, entry 1 fails the class test, and entry 2 is match 1 and returned.
        if (member++ != MemberIndex)
            continue;
        DeviceInterfaceData->InterfaceClassGuid = entry.classGuid;
        DeviceInterfaceData->Flags = entry.active ? SPINT_ACTIVE : 0;
        // This is the position in the whole set, not MemberIndex: 2 in the case above.
        // SetupDiGetDeviceInterfaceDetailA finds the entry by it, so the caller must hand the
        // record back unchanged.
        DeviceInterfaceData->Reserved = i;
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    return FailWithError(ERROR_NO_MORE_ITEMS);
}

// Meant to be called twice: first with no record and size 0, which fails with
// ERROR_INSUFFICIENT_BUFFER but reports the size, then with a record of that size and its cbSize
// set.
BOOL WINAPI SetupDiGetDeviceInterfaceDetailA(HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
                                             PSP_DEVICE_INTERFACE_DETAIL_DATA_A DeviceInterfaceDetailData,
                                             DWORD DeviceInterfaceDetailDataSize, LPDWORD RequiredSize,
                                             PSP_DEVINFO_DATA DeviceInfoData)
{
    Win32System& system = Win32System::Current();
    std::lock_guard lock(system.mutex);
    ::DeviceInfoSet* set = FindSet(system, DeviceInfoSet);
    if (!set)
        return FALSE;
    // Reserved comes back from the caller, so its range is checked before it is used as an index.
    if (!DeviceInterfaceData || DeviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA) ||
        DeviceInterfaceData->Reserved >= set->interfaces.size())
        return FailWithError(ERROR_INVALID_PARAMETER);
    // Without a record only the size is asked for; a record must carry the fixed part's size.
    if ((!DeviceInterfaceDetailData && DeviceInterfaceDetailDataSize != 0) ||
        (DeviceInterfaceDetailData && DeviceInterfaceDetailData->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) ||
        (DeviceInfoData && DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)))
        return FailWithError(ERROR_INVALID_USER_BUFFER);
    const ::DeviceInfoSet::Interface& entry = set->interfaces[DeviceInterfaceData->Reserved];
    // Counted from the offset of DevicePath, because sizeof would also include the array's
    // declared character and any padding. With the path at offset 4, a path of 60 characters needs
    // 4 + 60 + 1 = 65 bytes.
    const DWORD required = static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + entry.path.size() + 1);
    // Written before the buffer test, so the call that fails for lack of room still tells the
    // size.
    if (RequiredSize)
        *RequiredSize = required;
    if (!DeviceInterfaceDetailData || DeviceInterfaceDetailDataSize < required)
        return FailWithError(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(DeviceInterfaceDetailData->DevicePath, entry.path.c_str(), entry.path.size() + 1);
    // Filled just as SetupDiEnumDeviceInfo does, so the record can serve as the device filter in
    // SetupDiEnumDeviceInterfaces.
    if (DeviceInfoData) {
        DeviceInfoData->ClassGuid = GUID{};
        DeviceInfoData->DevInst = static_cast<DWORD>(entry.device + 1);
        DeviceInfoData->Reserved = entry.device;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

namespace platform::win32 {

const ModuleImage* FindSystemLibrary(const std::string& baseName)
{
    // Static, so each call returns the same address; IsLoadedInEveryProcess relies on that when it
    // compares pointers.
    static const ModuleImage setupApi{
        "setupapi",
        ModuleKind::Library,
        nullptr,
        {
            {"SetupDiGetClassDevsA", reinterpret_cast<void*>(&SetupDiGetClassDevsA)},
            {"SetupDiDestroyDeviceInfoList", reinterpret_cast<void*>(&SetupDiDestroyDeviceInfoList)},
            {"SetupDiEnumDeviceInfo", reinterpret_cast<void*>(&SetupDiEnumDeviceInfo)},
            {"SetupDiEnumDeviceInterfaces", reinterpret_cast<void*>(&SetupDiEnumDeviceInterfaces)},
            {"SetupDiGetDeviceInterfaceDetailA", reinterpret_cast<void*>(&SetupDiGetDeviceInterfaceDetailA)},
        }};
    // Loaded in every process: found without a load of its own.
    static const ModuleImage kernel32{
        "kernel32",
        ModuleKind::Library,
        nullptr,
        {
            {"IsWow64Process", reinterpret_cast<void*>(&IsWow64Process)},
        }};
    // The comparison is exact, so the caller must already have lowered the case and removed the
    // extension. Any name but these two gives null.
    if (baseName == kernel32.name)
        return &kernel32;
    return baseName == setupApi.name ? &setupApi : nullptr;
}

bool IsLoadedInEveryProcess(const ModuleImage* image) { return image && image == FindSystemLibrary("kernel32"); }

}  // namespace platform::win32
