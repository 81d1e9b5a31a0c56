// Device-handle records from a user program: a client process opens a started device by its
// interface path, as the firmware library does, and sends any run of the device-handle codes (and
// codes beside them) with any input and output lengths and any contents: descriptor requests,
// class and vendor control requests in both directions, message-slot counts, message reads that
// stay pending, and their cancellation. The device answers its vendor requests with as many bytes
// as asked for.
//
// Checked for every request: a refused one returns nothing and leaves the caller's output as it
// was; one that succeeds returns no more than the output holds, and nothing is written past it.
// When the handle closes, every pending read has completed and the driver's pool is as it was.
//
// Input: requests until the input ends: selector byte (a code of the table below, else a raw
// function number of the device type), input length byte, output length (16 bits, up to 1 KiB),
// then the input bytes.
// Parser: driver/handle/UsbAudioDeviceDispatch.cpp driver/handle/UsbAudioDeviceClient.cpp driver/handle/MessageQueue.cpp driver/usb/UsbControlRequests.cpp driver/usb/UsbDescriptorRequests.cpp
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzMachine.h"
#include "FuzzTarget.h"
#include "devsim/AudioDevice.h"
#include "devsim/DefaultDevice.h"
#include "framework/PoolTags.h"
#include "platform/kernel/DeviceInterfaces.h"
#include "platform/kernel/Pool.h"
#include "usb/UsbAudioDevice.h"
#include "windows.h"
#include "zelusb/ControlCodes.h"
#include "zelusb/ZelUsb.h"

using namespace fuzzsupport;

namespace {

// The codes a selector picks; the port cycle is left out (the device would leave the bus and the
// handle with it).
constexpr ULONG kCodes[] = {
    IOCTL_ZEL_USB_GET_DESCRIPTOR,       IOCTL_ZEL_USB_SET_MESSAGE_SLOTS,          IOCTL_ZEL_USB_READ_MESSAGE,
    IOCTL_ZEL_USB_CANCEL_MESSAGE_READS, IOCTL_ZEL_USB_CONTROL_REQUEST,            IOCTL_ZEL_USB_GET_DRIVER_INFO,
    IOCTL_ZEL_USB_GET_THIS_DEVICE_PROPERTIES,
};
constexpr uint8_t kCodeCount = sizeof(kCodes) / sizeof(kCodes[0]);
constexpr ULONG kMaxOutput = 1024;
constexpr ULONG kGuardBytes = 16;
constexpr uint8_t kGuard = 0xEE;
// Pending reads a run may leave before the handle closes.
constexpr size_t kMaxReads = 8;

FuzzMachine* gMachine;
ProcessWorker* gWorker;
std::string gPath;

void SetUp()
{
    gMachine = new FuzzMachine();
    auto* device = new devsim::AudioDevice(devsim::DefaultDevice::Description());
    // Vendor and class requests the device would not know: IN answered in full, OUT taken.
    device->SetRequestHandler(
        [](const devsim::SetupPacket& setup, std::span<uint8_t> data) -> std::optional<devsim::ControlReply> {
            if ((setup.bmRequestType & 0x60) != 0x40)
                return std::nullopt;
            if (devsim::IsIn(setup))
                std::fill(data.begin(), data.end(), uint8_t(setup.bRequest));
            return devsim::ControlReply{devsim::WireStatus::Ok, data.size()};
        });
    quel_usb::UsbAudioDevice* usb = gMachine->PlugDevice(*device, FuzzMachine::AfterPlug::Started);
    gMachine->Machine().RunUntilIdle();
    const GUID interfaceClass = {0x49F4A1FF, 0x55DD, 0x4d45, {0x97, 0x43, 0x7B, 0x62, 0x3E, 0xFF, 0x03, 0x61}};
    for (const platform::DeviceInterface& i : gMachine->Kernel().Pnp().Interfaces().List(&interfaceClass))
        if (i.enabled && i.pdo == usb->PhysicalDeviceObject())
            for (char16_t c : platform::DeviceInterfaceList::UserModePath(i.symbolicLink))
                gPath.push_back(static_cast<char>(c));
    if (gPath.empty())
        FuzzMachine::Fail("the device's interface is not enabled");
    gWorker = new ProcessWorker(gMachine->Machine(), "fwdl.exe");
}

struct Read {
    OVERLAPPED overlapped{};
    std::vector<UCHAR> output;
};

FUZZ_HARNESS void RunOne(FuzzInput& in)
{
    platform::Pool& pool = gMachine->Kernel().GetPool();
    const ULONG tags[] = {quel_usb::kBufferPoolTag, quel_usb::kObjectPoolTag};
    size_t blocksBefore[2];
    for (int i = 0; i < 2; ++i)
        blocksBefore[i] = pool.BlocksInUse(tags[i]);

    HANDLE handle = CreateFileA(gPath.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    FUZZ_CHECK(handle != INVALID_HANDLE_VALUE);
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::vector<Read> reads;
    reads.reserve(kMaxReads);

    while (!in.Empty()) {
        const uint8_t selector = in.U8();
        const ULONG code = selector < kCodeCount ? kCodes[selector] : zelusb::ControlCode(0x800 + selector);
        const ULONG inputLength = in.U8();
        const ULONG outputLength = in.U16() % (kMaxOutput + 1);
        Bytes input = in.Take(inputLength);
        input.resize(inputLength, 0);

        if (code == IOCTL_ZEL_USB_READ_MESSAGE) {
            if (reads.size() == kMaxReads)
                continue;
            Read& read = reads.emplace_back();
            read.overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
            read.output.assign(outputLength, kGuard);
            DWORD bytes = 0;
            // Nothing produces messages: it pends (or fails at once).
            FUZZ_CHECK(!DeviceIoControl(handle, code, input.data(), inputLength, read.output.data(), outputLength,
                                        &bytes, &read.overlapped));
            continue;
        }
        std::vector<UCHAR> output(outputLength + kGuardBytes, kGuard);
        OVERLAPPED overlapped{};
        overlapped.hEvent = event;
        DWORD bytes = 0;
        BOOL ok = DeviceIoControl(handle, code, input.data(), inputLength, output.data(), outputLength, &bytes,
                                  &overlapped);
        // Only reads pend; every other request completes inside its dispatch.
        FUZZ_CHECK(ok || GetLastError() != ERROR_IO_PENDING);
        FUZZ_CHECK(bytes <= outputLength);
        if (!ok)
            FUZZ_CHECK(bytes == 0);
        const size_t untouched = ok ? bytes : 0;
        for (size_t i = untouched; i < output.size(); ++i)
            FUZZ_CHECK(output[i] == kGuard);
    }

    FUZZ_CHECK(CloseHandle(handle));
    // The close completed every read as cancelled, with nothing returned.
    for (Read& read : reads) {
        FUZZ_CHECK(static_cast<NTSTATUS>(read.overlapped.Internal) == STATUS_CANCELLED);
        FUZZ_CHECK(read.overlapped.InternalHigh == 0);
        for (UCHAR b : read.output)
            FUZZ_CHECK(b == kGuard);
        CloseHandle(read.overlapped.hEvent);
    }
    CloseHandle(event);
    for (int i = 0; i < 2; ++i)
        FUZZ_CHECK(pool.BlocksInUse(tags[i]) == blocksBefore[i]);
}

struct RequestWriter {
    InputWriter& w;
    void Code(uint8_t selector, const Bytes& input, uint16_t outputLength)
    {
        w.U8(selector).U8(static_cast<uint8_t>(input.size())).U16(outputLength).Raw(input);
    }
};

Bytes Record(const void* record, size_t size)
{
    const auto* p = static_cast<const uint8_t*>(record);
    return Bytes(p, p + size);
}

// The firmware library's requests: descriptors, a DFU status read and clear, a vendor read, the
// message slots with a read and its cancellation, and the two records.
void WriteSeeds(SeedWriter& out)
{
    InputWriter w;
    RequestWriter r{w};
    for (const ZEL_USB_DESCRIPTOR_REQUEST& d : {ZEL_USB_DESCRIPTOR_REQUEST{ZEL_USB_RECIPIENT_DEVICE, 1, 0, 0},
                                                ZEL_USB_DESCRIPTOR_REQUEST{ZEL_USB_RECIPIENT_DEVICE, 2, 0, 0},
                                                ZEL_USB_DESCRIPTOR_REQUEST{ZEL_USB_RECIPIENT_DEVICE, 3, 1, 0x0409}})
        r.Code(0, Record(&d, sizeof(d)), 255);
    const ZEL_USB_CONTROL_REQUEST status{1, ZEL_USB_REQUEST_TYPE_CLASS, ZEL_USB_RECIPIENT_INTERFACE, 3, 0, 4, 6};
    r.Code(4, Record(&status, sizeof(status)), 6);
    const ZEL_USB_CONTROL_REQUEST clear{0, ZEL_USB_REQUEST_TYPE_CLASS, ZEL_USB_RECIPIENT_INTERFACE, 4, 0, 4, 0};
    r.Code(4, Record(&clear, sizeof(clear)), 0);
    ZEL_USB_CONTROL_REQUEST serial{0, ZEL_USB_REQUEST_TYPE_VENDOR, ZEL_USB_RECIPIENT_INTERFACE, 0x83, 0, 4, 6};
    Bytes withData = Record(&serial, sizeof(serial));
    for (char c : std::string("ZX1234"))
        withData.push_back(static_cast<uint8_t>(c));
    r.Code(4, withData, 0);
    const ZEL_USB_CONTROL_REQUEST vendorIn{1, ZEL_USB_REQUEST_TYPE_VENDOR, ZEL_USB_RECIPIENT_INTERFACE, 0x84, 0, 4, 40};
    r.Code(4, Record(&vendorIn, sizeof(vendorIn)), 40);
    r.Code(1, {10, 0, 0, 0}, 0);
    r.Code(2, {}, 64);
    r.Code(3, {}, 0);
    r.Code(2, {}, 64);
    r.Code(5, {}, sizeof(ZEL_USB_DRIVER_INFO));
    r.Code(6, {}, sizeof(ZEL_USB_DEVICE_PROPERTIES));
    out.Seed("firmware-library", w.Get());

    // Each code with no input and with lengths one short of what it needs.
    InputWriter edges;
    RequestWriter e{edges};
    for (uint8_t selector = 0; selector < kCodeCount; ++selector)
        e.Code(selector, {}, 0);
    const ZEL_USB_CONTROL_REQUEST shortOut{0, ZEL_USB_REQUEST_TYPE_CLASS, ZEL_USB_RECIPIENT_INTERFACE, 1, 0, 1, 6};
    Bytes fiveBytes = Record(&shortOut, sizeof(shortOut));
    fiveBytes.resize(fiveBytes.size() + 5, 0x55);
    e.Code(4, fiveBytes, 0);
    const ZEL_USB_CONTROL_REQUEST longIn{1, ZEL_USB_REQUEST_TYPE_VENDOR, ZEL_USB_RECIPIENT_DEVICE, 0x90, 0, 0, 64};
    e.Code(4, Record(&longIn, sizeof(longIn)), 4);
    e.Code(5, {}, 11);
    e.Code(6, {}, 511);
    e.Code(0xF0, {}, 0);
    out.Seed("refusals", edges.Get());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput in(data, size);
    gWorker->Run([&] { RunOne(in); });
    return 0;
}

QUEL_FUZZ_TARGET(SetUp, WriteSeeds)
