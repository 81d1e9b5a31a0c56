// A user-mode client of the control device in a simulated process: it opens the device by its
// link and sends control codes through the Win32 stand-in, as the ASIO driver and the panels do.
// The fixture part enables the device where a USB audio device's start would, and offers events
// as the driver's notifications do.
#pragma once

#include <string>
#include <vector>

#include "control/StaticDevice.h"
#include "core/UsbAudioDriver.h"
#include "platform/machine/Machine.h"
#include "windows.h"
#include "zelusb/ZelUsb.h"

namespace controltest {

// Appended to a string made large enough first: gcc 12 at -O1 takes the inlined `std::string(...)
// + name` for an overrun (-Warray-bounds) when a source using it is compiled on its own.
inline std::string ControlPath()
{
    static constexpr char kPrefix[] = "\\\\.\\";
    std::string path;
    path.reserve(sizeof(kPrefix) + sizeof(ZEL_USB_INTERFACE_STRING));
    path.append(kPrefix).append(ZEL_USB_INTERFACE_STRING);
    return path;
}

// One request's outcome as its caller sees it.
struct Result {
    bool ok;
    DWORD error;  // GetLastError after a failure, 0 after success
    DWORD bytes;
};

inline Result Ioctl(HANDLE handle, ULONG code, const void* input = nullptr, ULONG inputLength = 0, void* output = nullptr,
                    ULONG outputLength = 0)
{
    DWORD bytes = 0xFFFFFFFF;
    const BOOL ok = DeviceIoControl(handle, code, const_cast<void*>(input), inputLength, output, outputLength, &bytes,
                                    nullptr);
    return Result{ok != FALSE, ok ? 0u : GetLastError(), bytes};
}

template <class Record>
Result Send(HANDLE handle, ULONG code, const Record& record)
{
    return Ioctl(handle, code, &record, sizeof(record));
}

template <class Record>
Result Get(HANDLE handle, ULONG code, Record* record)
{
    return Ioctl(handle, code, nullptr, 0, record, sizeof(*record));
}

inline Result SendId(HANDLE handle, ULONG code, ULONG id) { return Send(handle, code, ZEL_USB_CHANNEL_ID{id}); }

inline HANDLE OpenControl(const std::string& suffix = "")
{
    return CreateFileA((ControlPath() + suffix).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                       nullptr);
}

// A fixture part: the application process, and the driver-side steps of the tests.
template <class Base>
class ControlClientTest : public Base {
protected:
    void SetUp() override
    {
        Base::SetUp();
        app = &this->machine.CreateProcess("client.exe");
    }

    template <class F>
    void InApp(F body)
    {
        this->machine.RunInProcess(*app, "client", body);
    }

    quel_usb::StaticDevice& Control() { return quel_usb::gUsbAudioDriver->ControlDevice(); }

    NTSTATUS Enable()
    {
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        this->AsDriver([&] { status = Control().Enable(); });
        return status;
    }
    void Disable()
    {
        this->AsDriver([&] { Control().Disable(); });
    }
    NTSTATUS Notify(ULONG code, ULONG mask = quel_usb::StaticDevice::kNotifyAllClients)
    {
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        this->AsDriver([&] { status = Control().NotifyClients(code, 0, 0, mask); });
        return status;
    }
    // A handle on the control device that takes events from now on.
    HANDLE OpenListeningHandle()
    {
        HANDLE handle = nullptr;
        InApp([&] {
            handle = OpenControl();
            ZEL_USB_EVENT event{};
            Get(handle, IOCTL_ZEL_USB_GET_NOTIFICATION, &event);
        });
        return handle;
    }
    // The codes of the events queued on the handle since the last call.
    std::vector<ULONG> TakeEvents(HANDLE handle)
    {
        std::vector<ULONG> codes;
        InApp([&] {
            ZEL_USB_EVENT event{};
            while (Get(handle, IOCTL_ZEL_USB_GET_NOTIFICATION, &event).ok)
                codes.push_back(event.Code);
        });
        return codes;
    }
    void Close(HANDLE handle)
    {
        InApp([&] { CloseHandle(handle); });
    }
    ZEL_USB_ASIO_STATISTICS Figures()
    {
        ZEL_USB_ASIO_STATISTICS figures{};
        this->AsDriver([&] { quel_usb::gUsbAudioDriver->GetAsioStatistics(&figures); });
        return figures;
    }

    platform::Process* app = nullptr;
};

}  // namespace controltest
