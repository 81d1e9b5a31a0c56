// Control-device records from a user program: a client process opens the control device and sends
// any run of control codes, every declared code and undeclared ones, with input and output
// lengths that are the record's size for this width, the other width's size, or anything, and
// with any contents (pointers and handles either as the input has them or made to point at the
// client's own memory and event, channel ids either as they are or made one of the driver's). The
// driver runs on a plugged device whose streams are configured, with capture, playback, S/PDIF and
// MIDI bundles in its registry, and offers notifications in between.
//
// Checked for every request: a refused one changes nothing (the handle's registration, queue and
// session, the driver's ASIO and stream figures, its pool) and returns nothing; one that succeeds
// returns its whole record. When the handle closes, the driver is as it was before the input.
//
// The fuzz-x86 flavour builds this target for the 32-bit layout: each width takes only its own.
//
// Input: operations until the input ends (see RunOne).
// Parser: driver/control/ControlDispatch.cpp driver/control/StaticDevice.cpp driver/control/StaticDeviceClient.cpp driver/control/StaticDeviceClientAsio.cpp driver/clients/AsioChannelBuffer.cpp driver/util/LockedUserBuffer.cpp driver/util/UserEvent.cpp common/src/ControlCodeTable.cpp
#include <cstring>
#include <string>
#include <vector>

#include "FuzzMachine.h"
#include "FuzzTarget.h"
#include "bundles/BoundleBuilder.h"
#include "bundles/BoundleChannel.h"
#include "control/StaticDevice.h"
#include "control/StaticDeviceClient.h"
#include "devsim/AudioDevice.h"
#include "devsim/DefaultDevice.h"
#include "engine/StreamEngine.h"
#include "framework/PoolTags.h"
#include "platform/kernel/Pool.h"
#include "usb/UsbAudioDevice.h"
#include "windows.h"
#include "zelusb/ControlCodeTable.h"
#include "zelusb/ControlCodes.h"
#include "zelusb/ZelUsb.h"

using namespace fuzzsupport;
using namespace quel_usb;

namespace {

constexpr ULONG kRate = 48000;
constexpr ULONG kTransferMicroframes = 8;
// The client's memory that pointers may be made to point into, and its largest offset there.
constexpr SIZE_T kUserBytes = 0x10000;
constexpr ULONG kPointerOffsetMask = 0x7FFC;

// The operation byte that makes the driver step instead of a request; and the request selector
// that reads a whole code (selectors beyond the table's codes and below it pick a code of the
// device type, declared or not).
constexpr uint8_t kNotifySelector = 0xFD;
constexpr uint8_t kRawCodeSelector = 0xFE;

// Length choices (two bits each for input and output).
enum LengthChoice : uint8_t { kOwnWidth, kOtherWidth, kAnyLength, kNoLength };
// Fix-ups of the input record.
constexpr uint8_t kFixPointers = 0x01;
constexpr uint8_t kFixHandles = 0x02;
constexpr uint8_t kFixChannelId = 0x04;

// The records that carry pointers or handles, with their size in each width and where those
// fields lie in this one.
struct PointerRecord {
    ULONG code;
    ULONG size32;
    ULONG size64;
    std::vector<size_t> pointers;
    std::vector<size_t> handles;
};

const std::vector<PointerRecord>& PointerRecords()
{
    static const std::vector<PointerRecord> records = {
        {IOCTL_ZEL_USB_REGISTER_BUFFER_SWITCH, 12, 20, {offsetof(ZEL_USB_BUFFER_SWITCH, Counters)},
         {offsetof(ZEL_USB_BUFFER_SWITCH, BufferEvent)}},
        {IOCTL_ZEL_USB_MAP_ASIO_CHANNEL_BUFFER, 16, 20, {offsetof(ZEL_USB_CHANNEL_BUFFER, Buffer)}, {}},
        {IOCTL_ZEL_USB_REGISTER_NOTIFICATION_EVENT, 4, 8, {}, {offsetof(ZEL_USB_NOTIFICATION_EVENT, Event)}},
    };
    return records;
}

const PointerRecord* FindPointerRecord(ULONG code)
{
    for (const PointerRecord& r : PointerRecords())
        if (r.code == code)
            return &r;
    return nullptr;
}

// The length a code's rule asks for in this width (0 where it checks none) and in the other.
ULONG OwnLength(uint32_t ruleLength) { return ruleLength == zelusb::kLengthNotChecked ? 0 : ruleLength; }
ULONG OtherWidthLength(ULONG code, uint32_t ruleLength)
{
    if (const PointerRecord* r = FindPointerRecord(code))
        return sizeof(void*) == 8 ? r->size32 : r->size64;
    return OwnLength(ruleLength);
}

ULONG ChooseLength(uint8_t choice, FuzzInput& in, ULONG code, uint32_t ruleLength)
{
    switch (choice & 3) {
    case kOwnWidth:
        return OwnLength(ruleLength);
    case kOtherWidth:
        return OtherWidthLength(code, ruleLength);
    case kAnyLength:
        return in.U16() % 0x1000;
    default:
        return 0;
    }
}

// What a request must not change when it is refused.
struct State {
    ZEL_USB_ASIO_STATISTICS asio;
    ZEL_USB_ISO_STATISTICS iso;
    ULONG clients;
    size_t poolBlocks;
    bool asioClient;
    bool sessionRunning;
    ULONG queued;

    bool operator==(const State& o) const
    {
        return std::memcmp(&asio, &o.asio, sizeof(asio)) == 0 && std::memcmp(&iso, &o.iso, sizeof(iso)) == 0 &&
               clients == o.clients && poolBlocks == o.poolBlocks && asioClient == o.asioClient &&
               sessionRunning == o.sessionRunning && queued == o.queued;
    }
};

FuzzMachine* gMachine = nullptr;
ProcessWorker* gWorker = nullptr;
const platform::Module* gModule = nullptr;
devsim::AudioDevice* gDevice = nullptr;
std::vector<ULONG> gChannelIds;
PUCHAR gUserMemory = nullptr;
HANDLE gUserEvent = nullptr;

StaticDeviceClient* ClientOf(HANDLE handle)
{
    PVOID object = nullptr;
    if (!NT_SUCCESS(ObReferenceObjectByHandle(handle, 0, *IoFileObjectType, KernelMode, &object, nullptr)))
        return nullptr;
    auto* client = static_cast<StaticDeviceClient*>(static_cast<PFILE_OBJECT>(object)->FsContext);
    ObDereferenceObject(object);
    return client;
}

State Snapshot(StaticDeviceClient* client)
{
    State s{};
    gMachine->AsDriver([&] {
        gUsbAudioDriver->GetAsioStatistics(&s.asio);
        gUsbAudioDriver->GetIsoStatistics(&s.iso);
        s.clients = gUsbAudioDriver->ControlDevice().ClientCount();
        if (client) {
            s.asioClient = client->IsAsioClient();
            s.sessionRunning = client->IsSessionRunning();
            s.queued = client->QueuedCount();
        }
    });
    // The driver's objects and buffers (counting them is cheap; listing every block is not).
    platform::Pool& pool = gMachine->Kernel().GetPool();
    s.poolBlocks = pool.BlocksInUse(kObjectPoolTag) + pool.BlocksInUse(kBufferPoolTag);
    return s;
}

void Put(std::vector<uint8_t>& record, size_t offset, const void* value, size_t bytes)
{
    if (offset + bytes <= record.size())
        std::memcpy(record.data() + offset, value, bytes);
}

// One request of the input: selector, length choices, contents, fix-ups.
void Request(FuzzInput& in, HANDLE handle, StaticDeviceClient* client)
{
    const auto codes = zelusb::ControlCodes();
    const uint8_t selector = in.U8();
    ULONG code;
    if (selector < codes.size())
        code = codes[selector].code;
    else if (selector == kRawCodeSelector)
        code = in.U32();
    else
        code = zelusb::ControlCode(zelusb::kFirstFunction + in.U16() % (zelusb::kLastFunction - zelusb::kFirstFunction + 16));
    const zelusb::ControlCodeInfo* info = zelusb::FindControlCode(code);
    const zelusb::ControlDeviceRule rule = info ? info->controlDevice : zelusb::ControlDeviceRule{};

    const uint8_t lengths = in.U8();
    const ULONG inputLength = ChooseLength(lengths, in, code, rule.inputLength);
    const ULONG outputLength = ChooseLength(lengths >> 2, in, code, rule.outputLength);
    std::vector<uint8_t> input = in.Take(inputLength);
    input.resize(inputLength);
    const uint8_t fixes = in.U8();
    if (const PointerRecord* r = FindPointerRecord(code)) {
        if (fixes & kFixPointers) {
            for (size_t offset : r->pointers) {
                PVOID p = gUserMemory + (in.U16() & kPointerOffsetMask);
                Put(input, offset, &p, sizeof(p));
            }
        }
        if (fixes & kFixHandles)
            for (size_t offset : r->handles)
                Put(input, offset, &gUserEvent, sizeof(gUserEvent));
    }
    if ((fixes & kFixChannelId) && !gChannelIds.empty()) {
        const ULONG id = gChannelIds[in.Below(static_cast<uint32_t>(gChannelIds.size()))];
        Put(input, 0, &id, sizeof(id));
    }

    constexpr uint8_t kUntouched = 0x5A;
    std::vector<uint8_t> output(outputLength + 1, kUntouched);
    const State before = Snapshot(client);
    DWORD bytes = 0xFFFFFFFF;
    const BOOL ok = DeviceIoControl(handle, code, inputLength ? input.data() : nullptr, inputLength,
                                    outputLength ? output.data() : nullptr, outputLength, &bytes, nullptr);
    const State after = Snapshot(client);
    FUZZ_CHECK(after.clients == before.clients);
    FUZZ_CHECK(output[outputLength] == kUntouched);
    if (!ok) {
        // Refused: nothing changed, nothing returned.
        FUZZ_CHECK(after == before);
        for (ULONG i = 0; i < outputLength; ++i)
            FUZZ_CHECK(output[i] == kUntouched);
        FUZZ_CHECK(GetLastError() != 0);
    } else {
        // Answered by its rule: a code of neither table nor this device never succeeds, and a
        // record comes back whole.
        FUZZ_CHECK(info && rule.answered);
        FUZZ_CHECK(rule.LengthsMatch(inputLength, outputLength));
        FUZZ_CHECK(bytes == (rule.outputLength == zelusb::kLengthNotChecked ? 0 : rule.outputLength));
    }
}

// The driver as the period processor and the start and configuration paths leave the handles:
// an event offered to every handle, or a period of samples on the notifier.
void DriverStep(FuzzInput& in)
{
    const uint8_t what = in.U8();
    gMachine->AsDriver([&] {
        if (what & 1) {
            SpinLockGuard lock(gUsbAudioDriver->SpinLock());
            gUsbAudioDriver->Notifier().Advance(in.U16());
        } else {
            const ULONG code = in.U8();
            const ULONG value1 = in.U8();
            const ULONG value2 = in.U8();
            const ULONG mask = 1 + in.Below(3);
            gUsbAudioDriver->ControlDevice().NotifyClients(code, value1, value2, mask);
        }
    });
}

void RunOne(FuzzInput& in)
{
    const State start = Snapshot(nullptr);
    const size_t driverBlocks = gMachine->Kernel().GetPool().BlocksOf(gModule).size();
    HANDLE handle = CreateFileA((std::string("\\\\.\\") + ZEL_USB_INTERFACE_STRING).c_str(), GENERIC_READ,
                                FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        FuzzMachine::Fail("the control device did not open");
    StaticDeviceClient* client = ClientOf(handle);
    FUZZ_CHECK(client != nullptr);
    while (!in.Empty()) {
        if (in.U8() == kNotifySelector)
            DriverStep(in);
        else
            Request(in, handle, client);
    }
    CloseHandle(handle);
    // Everything of the handle went with it.
    const State end = Snapshot(nullptr);
    FUZZ_CHECK(end.poolBlocks == start.poolBlocks);
    FUZZ_CHECK(gMachine->Kernel().GetPool().BlocksOf(gModule).size() == driverBlocks);
    FUZZ_CHECK(end.clients == start.clients);
    FUZZ_CHECK(end.asio.AsioChannelOpens == 0 && end.asio.AttachedAsioChannelBuffers == 0);
}

// A device configured for 48 kHz with both streams registered with the engine, as the driver's
// start leaves it before streaming, and bundles of every kind on it.
void SetUp()
{
    gMachine = new FuzzMachine();
    gDevice = new devsim::AudioDevice(devsim::DefaultDevice::Description());
    UsbAudioDevice* usb = gMachine->PlugDevice(*gDevice);
    gModule = static_cast<const platform::Module*>(gMachine->Kernel().FindDriver(kDriverService)->PlatformModule);
    // The plug started every device; the target builds its own configuration from an idle one.
    gMachine->AsDriver([&] { gUsbAudioDriver->StopAllDevices(UsbAudioDriver::kFullStart); });
    gMachine->Machine().RunUntilIdle();

    NTSTATUS status = STATUS_UNSUCCESSFUL;
    gMachine->AsDriver([&] {
        UsbAudioDriver* driver = gUsbAudioDriver;
        if (!NT_SUCCESS(status = usb->SetConfiguration(UsbAudioDevice::kConfigurationIndex)) ||
            !NT_SUCCESS(status = usb->Function().BuildAudioFunction()) ||
            !NT_SUCCESS(status = driver->SetSampleRateGeometry(kRate)) ||
            !NT_SUCCESS(status = usb->Function().SetCurrentSampleRate(kRate)) ||
            !NT_SUCCESS(status = usb->ConfigureForSampleRate(kRate)))
            return;
        const AudioFunction& f = usb->Function();
        if (!NT_SUCCESS(status = usb->CaptureStream().Configure(kRate, f.CaptureInterface()->ChannelCount(),
                                                                kTransferMicroframes)) ||
            !NT_SUCCESS(status = usb->PlaybackStream().Configure(kRate, f.PlaybackInterface()->ChannelCount(),
                                                                 kTransferMicroframes)) ||
            !NT_SUCCESS(status = usb->CaptureStream().AllocateTransfers()) ||
            !NT_SUCCESS(status = usb->PlaybackStream().AllocateTransfers()))
            return;
        driver->Engine().AddInStream(&usb->CaptureStream());
        driver->Engine().AddOutStream(&usb->PlaybackStream());
        {
            SpinLockGuard lock(driver->SpinLock());
            driver->Engine().SetCallbackMaster(&usb->PlaybackStream());
            driver->Engine().SetSampleClockMaster(&usb->PlaybackStream());
        }
        std::vector<Boundle*> boundles = {
            bundletest::MakeBoundle<InBoundle>(ZEL_USB_BUNDLE_TYPE_PCM_STEREO, usb, bundletest::Names("In", 2), 0),
            bundletest::MakeBoundle<OutBoundle>(ZEL_USB_BUNDLE_TYPE_PCM_STEREO, usb, bundletest::Names("Out", 2), 0),
            bundletest::MakeBoundle<OutBoundle>(ZEL_USB_BUNDLE_TYPE_SPDIF_TRANSPARENT, usb, {"S/PDIF L", "S/PDIF R"}, 8),
            bundletest::MakeBoundle<InBoundle>(ZEL_USB_BUNDLE_TYPE_PCM_MONO, usb, {"Beyond"}, 40),
            bundletest::MakeBoundle<InBoundle>(ZEL_USB_BUNDLE_TYPE_MIDI, usb, {"Midi IN 1"}, 0),
        };
        for (Boundle* b : boundles) {
            driver->Boundles().AddBoundle(b);
            for (BoundleChannel* c = b->FirstChannel(); c; c = b->NextChannel(c))
                gChannelIds.push_back(c->ChannelId());
        }
        status = driver->ControlDevice().Enable();
    });
    if (!NT_SUCCESS(status))
        FuzzMachine::Fail("the device did not configure");

    gWorker = new ProcessWorker(gMachine->Machine(), "client.exe");
    gWorker->Run([] {
        gUserMemory = static_cast<PUCHAR>(VirtualAlloc(nullptr, kUserBytes, MEM_COMMIT, PAGE_READWRITE));
        gUserEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    });
    if (!gUserMemory || !gUserEvent)
        FuzzMachine::Fail("the client's memory and event");
}

// Builds one request as Request reads it.
struct RequestWriter {
    InputWriter& w;
    void Code(uint8_t index, uint8_t lengths, const std::vector<uint8_t>& input, uint8_t fixes = 0,
              std::vector<uint16_t> pointerOffsets = {}, uint8_t channel = 0)
    {
        w.U8(0).U8(index).U8(lengths).Raw(input).U8(fixes);
        for (uint16_t o : pointerOffsets)
            w.U16(o);
        if (fixes & kFixChannelId)
            w.U8(channel);
    }
};

uint8_t IndexOf(ULONG code)
{
    const auto codes = zelusb::ControlCodes();
    for (size_t i = 0; i < codes.size(); ++i)
        if (codes[i].code == code)
            return static_cast<uint8_t>(i);
    return 0;
}

// The seeds of each width carry its record sizes and layout: scripts/fuzz --seeds and
// scripts/fuzz --x86 --seeds write both sets.
constexpr const char* kWidthSuffix = sizeof(void*) == 8 ? "-64" : "-32";

// Every code of the table once with its own width's lengths and once with the other width's,
// and a whole ASIO session as the ASIO driver runs it: register, buffer switch, open and map two
// channels, start, a few periods and notifications, stop, unmap, close, unregister.
void WriteSeeds(SeedWriter& out)
{
    const auto codes = zelusb::ControlCodes();
    for (uint8_t width : {kOwnWidth, kOtherWidth}) {
        InputWriter w;
        RequestWriter r{w};
        for (size_t i = 0; i < codes.size(); ++i) {
            const zelusb::ControlDeviceRule& rule = codes[i].controlDevice;
            const ULONG in = width == kOwnWidth ? OwnLength(rule.inputLength)
                                                : OtherWidthLength(codes[i].code, rule.inputLength);
            r.Code(static_cast<uint8_t>(i), static_cast<uint8_t>(width | width << 2), std::vector<uint8_t>(in, 0));
        }
        out.Seed(std::string(width == kOwnWidth ? "every-code-own-width" : "every-code-other-width") + kWidthSuffix,
                 w.Get());
    }

    InputWriter w;
    RequestWriter r{w};
    auto word = [](uint32_t v) {
        return std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    };
    const size_t ptr = sizeof(void*);
    r.Code(IndexOf(IOCTL_ZEL_USB_REGISTER_ASIO_CLIENT), 0, {});
    r.Code(IndexOf(IOCTL_ZEL_USB_REGISTER_NOTIFICATION_EVENT), 0, std::vector<uint8_t>(ptr, 0), kFixHandles);
    std::vector<uint8_t> bufferSwitch(2 * ptr, 0);
    for (uint8_t b : word(256))
        bufferSwitch.push_back(b);
    r.Code(IndexOf(IOCTL_ZEL_USB_REGISTER_BUFFER_SWITCH), 0, bufferSwitch, kFixPointers | kFixHandles, {0});
    for (uint8_t channel : {0, 2}) {
        r.Code(IndexOf(IOCTL_ZEL_USB_OPEN_ASIO_CHANNEL), 0, word(0), kFixChannelId, {}, channel);
        std::vector<uint8_t> map = word(0);
        for (uint32_t v : {1024u, 4u})
            for (uint8_t b : word(v))
                map.push_back(b);
        map.resize(map.size() + ptr, 0);
        r.Code(IndexOf(IOCTL_ZEL_USB_MAP_ASIO_CHANNEL_BUFFER), 0, map, kFixPointers | kFixChannelId,
               {static_cast<uint16_t>(0x1000 + channel * 0x800)}, channel);
    }
    r.Code(IndexOf(IOCTL_ZEL_USB_START_ASIO_STREAMING), 0, {});
    for (int period = 0; period < 8; ++period)
        w.U8(kNotifySelector).U8(1).U16(48);
    w.U8(kNotifySelector).U8(0).U8(2).U8(0).U8(0).U8(2);
    r.Code(IndexOf(IOCTL_ZEL_USB_GET_NOTIFICATION), 0, {});
    r.Code(IndexOf(IOCTL_ZEL_USB_GET_ASIO_STATISTICS), 0, {});
    r.Code(IndexOf(IOCTL_ZEL_USB_STOP_ASIO_STREAMING), 0, {});
    r.Code(IndexOf(IOCTL_ZEL_USB_UNMAP_ASIO_CHANNEL_BUFFER), 0, word(0), kFixChannelId, {}, 0);
    r.Code(IndexOf(IOCTL_ZEL_USB_CLOSE_ASIO_CHANNEL), 0, word(0), kFixChannelId, {}, 2);
    r.Code(IndexOf(IOCTL_ZEL_USB_UNREGISTER_BUFFER_SWITCH), 0, {});
    out.Seed(std::string("asio-session") + kWidthSuffix, w.Get());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput in(data, size);
    gWorker->Run([&] { RunOne(in); });
    return 0;
}

QUEL_FUZZ_TARGET(SetUp, WriteSeeds)
