// Device-change notification: windows registered for a device-interface class receive
// WM_DEVICECHANGE with DBT_DEVICEARRIVAL when the Plug and Play manager enables an interface of
// the class and DBT_DEVICEREMOVECOMPLETE when it disables one. The broadcast (a
// DEV_BROADCAST_DEVICEINTERFACE_A with the interface's path) is sent to the window's thread
// without the Plug and Play manager waiting for it, and lives until the window procedure returns.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <vector>

#include "Win32System.h"
#include "dbt.h"
#include "platform/gui/WindowStation.h"
#include "platform/kernel/Kernel.h"
#include "platform/kernel/PnpManager.h"
#include "platform/machine/Machine.h"
#include "platform/win32/DeviceNotifications.h"
#include "platform/win32/Win32Errors.h"
#include "windows.h"

using platform::win32::DeviceNotification;
using platform::win32::FailWithError;
using platform::win32::Win32System;

namespace {

std::vector<uint8_t> Broadcast(const platform::DeviceInterface& entry)
{
    std::string path;
    for (char16_t c : platform::DeviceInterfaceList::UserModePath(entry.symbolicLink))
        path.push_back(static_cast<char>(c & 0xFF));
    const size_t size = offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name) + path.size() + 1;
    std::vector<uint8_t> data(std::max(size, sizeof(DEV_BROADCAST_DEVICEINTERFACE_A)));
    auto* record = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_A*>(data.data());
    record->dbcc_size = static_cast<DWORD>(size);
    record->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    record->dbcc_classguid = entry.classGuid;
    std::memcpy(record->dbcc_name, path.c_str(), path.size() + 1);
    return data;
}

void OnInterfaceChange(const platform::DeviceInterface& entry, bool enabled)
{
    Win32System& system = Win32System::Current();
    std::vector<HWND> windows;
    {
        std::lock_guard lock(system.mutex);
        for (const DeviceNotification& n : system.notifications)
            if (n.classGuid == entry.classGuid && std::find(windows.begin(), windows.end(), n.window) == windows.end())
                windows.push_back(n.window);
    }
    // A registration whose window has gone receives nothing.
    for (HWND window : windows)
        platform::gui::core::SendNotify(window, WM_DEVICECHANGE, enabled ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE,
                                        Broadcast(entry));
}

}  // namespace

HDEVNOTIFY RegisterDeviceNotificationA(HANDLE hRecipient, LPVOID NotificationFilter, DWORD Flags)
{
    // Only window recipients and device-interface filters are served.
    const auto* filter = static_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(NotificationFilter);
    if (Flags != DEVICE_NOTIFY_WINDOW_HANDLE || !filter || filter->dbcc_devicetype != DBT_DEVTYP_DEVICEINTERFACE ||
        filter->dbcc_size < sizeof(DEV_BROADCAST_DEVICEINTERFACE_A)) {
        FailWithError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HWND window = static_cast<HWND>(hRecipient);
    if (!IsWindow(window)) {
        FailWithError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    Win32System& system = Win32System::Current();
    bool listen;
    HDEVNOTIFY handle;
    {
        std::lock_guard lock(system.mutex);
        handle = reinterpret_cast<HDEVNOTIFY>(system.nextNotification);
        system.nextNotification += 4;
        system.notifications.push_back(DeviceNotification{handle, window, filter->dbcc_classguid});
        listen = !system.listening;
        system.listening = true;
    }
    if (listen)
        platform::Kernel::Current().Pnp().Interfaces().Watch(&OnInterfaceChange);
    SetLastError(ERROR_SUCCESS);
    return handle;
}

BOOL UnregisterDeviceNotification(HDEVNOTIFY Handle)
{
    Win32System& system = Win32System::Current();
    std::lock_guard lock(system.mutex);
    const size_t removed = std::erase_if(system.notifications, [&](const DeviceNotification& n) { return n.handle == Handle; });
    return removed ? TRUE : FailWithError(ERROR_INVALID_HANDLE);
}

namespace platform::win32 {

size_t DeviceNotificationsOf(HWND window)
{
    Win32System& system = Win32System::Current();
    std::lock_guard lock(system.mutex);
    return static_cast<size_t>(
        std::count_if(system.notifications.begin(), system.notifications.end(),
                      [&](const DeviceNotification& n) { return n.window == window; }));
}

}  // namespace platform::win32
