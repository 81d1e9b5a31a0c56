// Device-change notification for windows: the registrations of one machine, and the broadcast of
// each device-interface arrival and removal that the Plug and Play manager reports to the windows
// registered for the interface's class.
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "dbt.h"
#include "platform/kernel/Kernel.h"
#include "platform/kernel/PnpManager.h"
#include "platform/machine/Machine.h"
#include "platform/win32/DeviceNotifications.h"
#include "platform/win32/Win32Errors.h"
#include "windows.h"

using platform::win32::FailWithError;

namespace {

const char16_t kRegistryName[] = u"\\Windows\\DeviceNotifications";

struct Registration {
    HWND window;
    GUID classGuid;
};

// The machine's registrations, and the broadcast records posted so far: a receiver reads its
// record when it handles the message, so the records live as long as the machine.
struct Registrations : platform::ObjectHeader {
    Registrations() : ObjectHeader(platform::ObjectKind::Other) { body = this; }
    std::vector<std::unique_ptr<Registration>> entries;
    std::deque<std::vector<unsigned char>> broadcasts;
};

Registrations* Find(bool create)
{
    platform::ObjectManager& objects = platform::Machine::Current().Objects();
    if (platform::ObjectHeader* found = objects.Lookup(kRegistryName)) {
        objects.Dereference(found);  // the namespace keeps its own reference
        return static_cast<Registrations*>(found);
    }
    if (!create)
        return nullptr;
    auto* registrations = new Registrations();
    objects.Register(registrations);
    objects.InsertName(registrations, kRegistryName);
    return registrations;
}

// The user-mode name of the interface (\\?\...), as 8-bit text.
std::string BroadcastName(const platform::DeviceInterface& changed)
{
    std::u16string path = platform::DeviceInterfaceList::UserModePath(changed.symbolicLink);
    std::string name;
    for (char16_t c : path)
        name.push_back(c < 0x100 ? static_cast<char>(c) : '?');
    return name;
}

void Broadcast(const platform::DeviceInterface& changed, bool arrived)
{
    Registrations* registrations = Find(false);
    if (!registrations)
        return;
    const std::string name = BroadcastName(changed);
    for (const auto& entry : registrations->entries) {
        if (std::memcmp(&entry->classGuid, &changed.classGuid, sizeof(GUID)) != 0)
            continue;
        std::vector<unsigned char>& record =
            registrations->broadcasts.emplace_back(offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name) + name.size() + 1);
        auto* data = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_A*>(record.data());
        data->dbcc_size = static_cast<DWORD>(record.size());
        data->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        data->dbcc_classguid = changed.classGuid;
        std::memcpy(data->dbcc_name, name.c_str(), name.size() + 1);
        // A window that is gone simply misses it.
        PostMessageA(entry->window, WM_DEVICECHANGE, arrived ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE,
                     reinterpret_cast<LPARAM>(data));
    }
}

}  // namespace

HDEVNOTIFY RegisterDeviceNotificationA(HANDLE hRecipient, LPVOID NotificationFilter, DWORD Flags)
{
    auto* filter = static_cast<DEV_BROADCAST_DEVICEINTERFACE_A*>(NotificationFilter);
    if (Flags != DEVICE_NOTIFY_WINDOW_HANDLE || !filter || filter->dbcc_size < sizeof(DEV_BROADCAST_DEVICEINTERFACE_A) ||
        filter->dbcc_devicetype != DBT_DEVTYP_DEVICEINTERFACE) {
        FailWithError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HWND window = static_cast<HWND>(hRecipient);
    if (!IsWindow(window)) {
        FailWithError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    platform::DeviceInterfaceList::SetChangeHook(&Broadcast);
    Registrations* registrations = Find(true);
    registrations->entries.push_back(std::make_unique<Registration>(Registration{window, filter->dbcc_classguid}));
    return registrations->entries.back().get();
}

BOOL UnregisterDeviceNotification(HDEVNOTIFY Handle)
{
    Registrations* registrations = Find(false);
    if (registrations) {
        for (auto it = registrations->entries.begin(); it != registrations->entries.end(); ++it) {
            if (it->get() == Handle) {
                registrations->entries.erase(it);
                return TRUE;
            }
        }
    }
    return FailWithError(ERROR_INVALID_HANDLE);
}

size_t platform::win32::DeviceNotificationsOf(HWND window)
{
    Registrations* registrations = Find(false);
    size_t count = 0;
    if (registrations)
        for (const auto& entry : registrations->entries)
            count += entry->window == window;
    return count;
}
