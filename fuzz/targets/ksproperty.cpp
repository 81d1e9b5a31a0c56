// KS property requests from a Windows audio client: a client process opens one of the AVStream
// driver's filters of the default device through its audio interface, and now and then a pin
// under it (the pin's creation name of any length: its KSPIN_CONNECT and data format, as
// KsCreatePin builds it, with any contents), and sends the filter or the pin any run of
// IOCTL_KS_PROPERTY requests: any set (the pin, topology, audio, DRM, connection and clock sets,
// or any GUID), id and flags (get, set, basic support, set support, with or without the topology
// flag, or any value), any request length and contents (pin and node ids, channels, pin states)
// and any value length and contents, with either buffer now and then outside the caller's memory.
//
// Checked for every request: the request record is never written; nothing is written past the
// value's length; a refused request writes nothing at all (a size query reports its size only);
// a get that succeeds reports no more bytes than the value holds and writes no more than it
// reports; a set's value comes back as it went.
//
// Input: the filter selector byte (bit 7: on a pin, whose creation record follows: its length, 16
// bits up to 1 KiB, and its bytes), then requests until the input ends: set selector (a set of the
// table below, else 16 bytes of GUID follow), id byte, flags selector (a type of the table below,
// else 32 bits of flags follow), request length byte, value length (16 bits, up to 4 KiB),
// placement byte (bit 0: the value outside the caller's memory, bit 1: the request), then the
// request bytes after the KSPROPERTY and the value bytes.
// Parser: platform/ks/src/KsPropertyRequest.cpp platform/ks/src/KsFilterProperties.cpp platform/ks/src/KsPinProperties.cpp avstream/AvsNodeTables.cpp
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzMachine.h"
#include "FuzzTarget.h"
#include "KsFormatBuilders.h"
#include "devsim/AudioDevice.h"
#include "devsim/DefaultDevice.h"
#include "ks.h"
#include "ksmedia.h"
#include "platform/kernel/DeviceInterfaces.h"
#include "platform/kernel/UserIo.h"
#include "windows.h"

using namespace fuzzsupport;

namespace {

constexpr const char* kAvsService = "quel_usb_avs";
constexpr const char16_t* kChildHardwareId = u"ZELUSB_ENUM\\VID_1234&PID_5678&AVS";

const GUID* const kSets[] = {&KSPROPSETID_Pin,           &KSPROPSETID_Topology,   &KSPROPSETID_Audio,
                             &KSPROPSETID_DrmAudioStream, &KSPROPSETID_Connection, &KSPROPSETID_Clock};
constexpr uint8_t kSetCount = sizeof(kSets) / sizeof(kSets[0]);
constexpr ULONG kTypes[] = {
    KSPROPERTY_TYPE_GET,
    KSPROPERTY_TYPE_SET,
    KSPROPERTY_TYPE_BASICSUPPORT,
    KSPROPERTY_TYPE_SETSUPPORT,
    KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY,
    KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_TOPOLOGY,
    KSPROPERTY_TYPE_BASICSUPPORT | KSPROPERTY_TYPE_TOPOLOGY,
};
constexpr uint8_t kTypeCount = sizeof(kTypes) / sizeof(kTypes[0]);

constexpr ULONG kMaxRequest = 255;
constexpr ULONG kMaxValue = 4096;
constexpr ULONG kGuardBytes = 64;
constexpr uint8_t kGuard = 0xEE;
constexpr uint8_t kPlaceValueOutside = 1;
constexpr uint8_t kPlaceRequestOutside = 2;
// The filter selector's bit for a run on a pin.
constexpr uint8_t kOnAPin = 0x80;
// A pin's creation record: KSPIN_CONNECT and a data format with room for any extension.
constexpr ULONG kMaxPinRecord = 1024;

FuzzMachine* gMachine;
ProcessWorker* gWorker;
std::vector<std::string> gFilters;  // user-mode paths of the filters' audio interfaces
// The client's memory: the request, then the value and its guard bytes.
uint8_t* gRequest;
uint8_t* gValue;
// Host memory the client process does not own.
uint8_t gOutside[kMaxRequest + kMaxValue + kGuardBytes];

void SetUp()
{
    gMachine = new FuzzMachine();
    gMachine->Kernel().Pnp().BindDriver(kChildHardwareId, kAvsService);
    auto* device = new devsim::AudioDevice(devsim::DefaultDevice::Description());
    gMachine->PlugDevice(*device, FuzzMachine::AfterPlug::Started);
    gMachine->Machine().RunUntilIdle();
    for (const platform::DeviceInterface& i : gMachine->Kernel().Pnp().Interfaces().List(&KSCATEGORY_AUDIO)) {
        if (!i.enabled)
            continue;
        std::string path;
        for (char16_t c : platform::DeviceInterfaceList::UserModePath(i.symbolicLink))
            path.push_back(static_cast<char>(c));
        gFilters.push_back(path);
    }
    if (gFilters.empty())
        FuzzMachine::Fail("no audio filter of the AVStream driver");
    gWorker = new ProcessWorker(gMachine->Machine(), "audiodg.exe");
    gWorker->Run([] {
        gRequest = static_cast<uint8_t*>(
            VirtualAlloc(nullptr, kMaxRequest + kMaxValue + kGuardBytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    });
    if (!gRequest)
        FuzzMachine::Fail("no user memory");
    gValue = gRequest + kMaxRequest;
}

FUZZ_HARNESS void CheckUnchanged(const uint8_t* bytes, const Bytes& before)
{
    FUZZ_CHECK(std::equal(before.begin(), before.end(), bytes));
}

// The pin under `filter` that `record` (KSPIN_CONNECT and data format) names, or null when the
// filter refuses it.
FUZZ_HARNESS HANDLE OpenPin(HANDLE filter, const Bytes& record)
{
    std::u16string name = std::u16string(KSSTRING_Pin) + u"\\";
    Bytes units = record;
    units.resize((record.size() + 1) & ~size_t(1), 0);  // whole WCHAR units
    for (size_t i = 0; i < units.size(); i += 2)
        name.push_back(static_cast<char16_t>(units[i] | units[i + 1] << 8));
    HANDLE pin = nullptr;
    const NTSTATUS status = platform::IoOpenRelatedFile(filter, name, GENERIC_READ | GENERIC_WRITE, true, &pin);
    return NT_SUCCESS(status) ? pin : nullptr;
}

FUZZ_HARNESS void RunOne(FuzzInput& in)
{
    const uint8_t selector = in.U8();
    const std::string& path = gFilters[(selector & ~kOnAPin) % gFilters.size()];
    HANDLE filter = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    FUZZ_CHECK(filter != INVALID_HANDLE_VALUE);
    // The requests go to the pin when the filter makes it, else to the filter.
    HANDLE pin = nullptr;
    if (selector & kOnAPin) {
        const ULONG length = in.U16() % (kMaxPinRecord + 1);
        Bytes record = in.Take(length);
        record.resize(length, 0);
        pin = OpenPin(filter, record);
    }
    HANDLE target = pin ? pin : filter;
    while (!in.Empty()) {
        KSPROPERTY property{};
        const uint8_t setSelector = in.U8();
        if (setSelector < kSetCount) {
            property.Set = *kSets[setSelector];
        } else {
            Bytes guid = in.Take(sizeof(GUID));
            guid.resize(sizeof(GUID), 0);
            std::memcpy(&property.Set, guid.data(), sizeof(GUID));
        }
        property.Id = in.U8();
        const uint8_t typeSelector = in.U8();
        property.Flags = typeSelector < kTypeCount ? kTypes[typeSelector] : in.U32();
        const ULONG requestLength = in.U8();
        const ULONG valueLength = in.U16() % (kMaxValue + 1);
        const uint8_t placement = in.U8();

        Bytes request(sizeof(property));
        std::memcpy(request.data(), &property, sizeof(property));
        Bytes tail = in.Take(requestLength > sizeof(property) ? requestLength - sizeof(property) : 0);
        request.insert(request.end(), tail.begin(), tail.end());
        request.resize(requestLength, 0);
        Bytes value = in.Take(valueLength);
        value.resize(valueLength, 0);

        uint8_t* requestAt = (placement & kPlaceRequestOutside) ? gOutside : gRequest;
        uint8_t* valueAt = (placement & kPlaceValueOutside) ? gOutside + kMaxRequest : gValue;
        std::copy(request.begin(), request.end(), requestAt);
        std::copy(value.begin(), value.end(), valueAt);
        std::memset(valueAt + valueLength, kGuard, kGuardBytes);
        const Bytes valueBefore(valueAt, valueAt + valueLength + kGuardBytes);

        DWORD bytes = 0xFFFFFFFF;
        const BOOL ok = DeviceIoControl(target, IOCTL_KS_PROPERTY, requestAt, requestLength,
                                        valueLength ? valueAt : nullptr, valueLength, &bytes, nullptr);
        CheckUnchanged(requestAt, request);
        // Nothing past the value, ever.
        for (ULONG i = valueLength; i < valueLength + kGuardBytes; ++i)
            FUZZ_CHECK(valueAt[i] == kGuard);
        const ULONG type = property.Flags & ~ULONG(KSPROPERTY_TYPE_TOPOLOGY);
        if (!ok) {
            // A size query reports a size and nothing else; every other refusal reports nothing.
            if (GetLastError() == ERROR_MORE_DATA)
                FUZZ_CHECK(valueLength == 0 && bytes > 0);
            else
                FUZZ_CHECK(bytes == 0);
            CheckUnchanged(valueAt, valueBefore);
            continue;
        }
        FUZZ_CHECK(bytes <= valueLength);
        if (type == KSPROPERTY_TYPE_SET || type == KSPROPERTY_TYPE_SETSUPPORT) {
            CheckUnchanged(valueAt, valueBefore);
        } else {
            for (ULONG i = bytes; i < valueLength; ++i)
                FUZZ_CHECK(valueAt[i] == valueBefore[i]);
        }
        // Buffers outside the caller's memory never reach a handler that reads or writes them.
        if ((placement & kPlaceRequestOutside) || ((placement & kPlaceValueOutside) && valueLength))
            FUZZ_CHECK(type == KSPROPERTY_TYPE_SETSUPPORT && !(placement & kPlaceRequestOutside));
    }
    // A running pin stops as it closes.
    if (pin)
        FUZZ_CHECK(CloseHandle(pin));
    FUZZ_CHECK(CloseHandle(filter));
}

// ---- seeds: what a Windows audio client reads of a filter ----

struct RequestWriter {
    InputWriter& w;
    // A request of a known set (its selector), with the record after the KSPROPERTY.
    void Send(uint8_t set, uint8_t id, uint8_t type, const Bytes& tail, uint16_t valueLength, const Bytes& value = {})
    {
        w.U8(set).U8(id).U8(type).U8(static_cast<uint8_t>(sizeof(KSPROPERTY) + tail.size())).U16(valueLength).U8(0);
        w.Raw(tail);
        Bytes v = value;
        v.resize(valueLength, 0);
        w.Raw(v);
    }
};

Bytes Ids(ULONG id)
{
    Bytes b(8, 0);
    std::memcpy(b.data(), &id, sizeof(id));
    return b;
}

constexpr uint8_t kPinSet = 0, kTopologySet = 1, kAudioSet = 2, kDrmSet = 3, kConnectionSet = 4, kClockSet = 5;
constexpr uint8_t kGet = 0, kSet = 1, kSupport = 2, kSetSupport = 3, kNodeGet = 4, kNodeSet = 5, kNodeSupport = 6;
// The default device's audio filters: the seeds address each by its selector.
constexpr uint8_t kDefaultDeviceFilters = 6;

// A pin's creation record: `connect` and the data format after it.
Bytes PinRecord(const KSPIN_CONNECT& connect, const void* format, size_t formatBytes)
{
    Bytes record(sizeof(connect));
    std::memcpy(record.data(), &connect, sizeof(connect));
    const auto* bytes = static_cast<const UCHAR*>(format);
    record.insert(record.end(), bytes, bytes + formatBytes);
    return record;
}

void WriteSeeds(SeedWriter& out)
{
    // Each filter as an audio client lists it: pins (every per-pin item, lists sized first), the
    // topology, and the audio properties of its first nodes.
    for (uint8_t filter = 0; filter < kDefaultDeviceFilters; ++filter) {
        InputWriter w;
        w.U8(filter);
        RequestWriter r{w};
        r.Send(kPinSet, KSPROPERTY_PIN_CTYPES, kGet, {}, 4);
        for (ULONG pin = 0; pin < 4; ++pin) {
            for (uint8_t id : {KSPROPERTY_PIN_DATAFLOW, KSPROPERTY_PIN_COMMUNICATION, KSPROPERTY_PIN_NECESSARYINSTANCES})
                r.Send(kPinSet, id, kGet, Ids(pin), 4);
            r.Send(kPinSet, KSPROPERTY_PIN_CINSTANCES, kGet, Ids(pin), 8);
            r.Send(kPinSet, KSPROPERTY_PIN_CATEGORY, kGet, Ids(pin), 16);
            for (uint8_t id : {KSPROPERTY_PIN_DATARANGES, KSPROPERTY_PIN_INTERFACES, KSPROPERTY_PIN_MEDIUMS,
                               KSPROPERTY_PIN_NAME, KSPROPERTY_PIN_CONSTRAINEDDATARANGES}) {
                r.Send(kPinSet, id, kGet, Ids(pin), 0);
                r.Send(kPinSet, id, kGet, Ids(pin), 8);
                r.Send(kPinSet, id, kGet, Ids(pin), 400);
            }
        }
        for (uint8_t id : {KSPROPERTY_TOPOLOGY_CATEGORIES, KSPROPERTY_TOPOLOGY_NODES, KSPROPERTY_TOPOLOGY_CONNECTIONS}) {
            r.Send(kTopologySet, id, kGet, {}, 0);
            r.Send(kTopologySet, id, kGet, {}, 200);
        }
        for (ULONG node = 0; node < 4; ++node) {
            r.Send(kTopologySet, KSPROPERTY_TOPOLOGY_NAME, kGet, Ids(node), 0);
            r.Send(kAudioSet, KSPROPERTY_AUDIO_CPU_RESOURCES, kNodeGet, Ids(node), 4);
            r.Send(kAudioSet, KSPROPERTY_AUDIO_VOLUMELEVEL, kNodeSupport, Ids(node), 0);
            r.Send(kAudioSet, KSPROPERTY_AUDIO_VOLUMELEVEL, kNodeSupport, Ids(node), 72);
            r.Send(kAudioSet, KSPROPERTY_AUDIO_MUTE, kNodeSupport, Ids(node), 4);
        }
        out.Seed("filter" + std::to_string(filter), w.Get());
    }

    // Requests an audio client gets wrong: short records and values, the wrong type, unknown sets
    // and ids, sets of read-only items, node requests past the nodes, level and mute sets with a
    // channel, and the DRM set on a filter.
    InputWriter w;
    w.U8(0);
    RequestWriter r{w};
    r.Send(kPinSet, KSPROPERTY_PIN_DATAFLOW, kGet, {}, 4);
    r.Send(kPinSet, KSPROPERTY_PIN_DATAFLOW, kGet, Ids(9), 4);
    r.Send(kPinSet, KSPROPERTY_PIN_DATAFLOW, kSet, Ids(0), 4, {1, 0, 0, 0});
    r.Send(kPinSet, KSPROPERTY_PIN_DATARANGES, kGet, Ids(0), 3);
    r.Send(kPinSet, 40, kGet, Ids(0), 4);
    r.Send(kPinSet, 0, kSetSupport, {}, 0);
    r.Send(kPinSet, KSPROPERTY_PIN_DATAFLOW, kSupport, Ids(0), 40);
    r.Send(kTopologySet, KSPROPERTY_TOPOLOGY_NAME, kGet, Ids(77), 64);
    Bytes channel = Ids(1);
    channel.insert(channel.end(), {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0});
    r.Send(kAudioSet, KSPROPERTY_AUDIO_VOLUMELEVEL, kNodeGet, channel, 4);
    r.Send(kAudioSet, KSPROPERTY_AUDIO_VOLUMELEVEL, kNodeSet, channel, 4, {0, 0, 0xF0, 0xFF});
    r.Send(kAudioSet, KSPROPERTY_AUDIO_MUTE, kNodeSet, channel, 4, {1, 0, 0, 0});
    r.Send(kAudioSet, KSPROPERTY_AUDIO_CPU_RESOURCES, kNodeGet, Ids(12), 4);
    r.Send(kAudioSet, KSPROPERTY_AUDIO_CPU_RESOURCES, kNodeGet, {}, 4);
    r.Send(kDrmSet, KSPROPERTY_DRMAUDIOSTREAM_CONTENTID, kSet, Bytes(64, 0), 16);
    w.U8(0xF0).Raw(Bytes(16, 0x42)).U8(0).U8(0xFF).U32(0x80000001).U8(24).U16(4).U8(0).Raw(Bytes(4, 0));
    w.U8(kPinSet).U8(KSPROPERTY_PIN_CTYPES).U8(kGet).U8(24).U16(4).U8(kPlaceValueOutside);
    w.U8(kPinSet).U8(KSPROPERTY_PIN_CTYPES).U8(kGet).U8(24).U16(4).U8(kPlaceRequestOutside);
    out.Seed("refusals", w.Get());

    // A pin of each filter as an audio client opens it (2-channel PCM at the device's rate, or
    // MIDI), walked stop -> run and back with its position, clock and content id read and set
    // on the way; the filters refuse the pins whose format they do not take, and the requests
    // then go to the filter.
    KSDATAFORMAT music{};
    music.FormatSize = sizeof(music);
    music.MajorFormat = KSDATAFORMAT_TYPE_MUSIC;
    music.SubFormat = KSDATAFORMAT_SUBTYPE_MIDI;
    music.Specifier = KSDATAFORMAT_SPECIFIER_NONE;
    const ksformat::Block pcm = ksformat::PcmFormat(2, 48000, 32, 24);
    for (uint8_t filter = 0; filter < kDefaultDeviceFilters; ++filter)
        for (ULONG pinId = 0; pinId < 2; ++pinId)
            for (bool midi : {false, true}) {
                KSPIN_CONNECT connect{};
                connect.Interface = KSPIN_INTERFACE{KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_STREAMING, 0};
                connect.Medium = KSPIN_MEDIUM{KSMEDIUMSETID_Standard, KSMEDIUM_TYPE_ANYINSTANCE, 0};
                connect.PinId = pinId;
                connect.Priority = KSPRIORITY{KSPRIORITY_NORMAL, 1};
                const Bytes record =
                    midi ? PinRecord(connect, &music, sizeof(music)) : PinRecord(connect, pcm.data(), pcm.bytes);
                InputWriter pw;
                pw.U8(static_cast<uint8_t>(kOnAPin | filter)).U16(static_cast<uint16_t>(record.size())).Raw(record);
                RequestWriter p{pw};
                for (ULONG state : {KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN}) {
                    p.Send(kConnectionSet, KSPROPERTY_CONNECTION_STATE, kSet, {}, 4, Ids(state));
                    p.Send(kConnectionSet, KSPROPERTY_CONNECTION_STATE, kGet, {}, 4);
                }
                p.Send(kAudioSet, KSPROPERTY_AUDIO_POSITION, kGet, {}, 16);
                p.Send(kAudioSet, KSPROPERTY_AUDIO_POSITION, kSet, {}, 16, Bytes(16, 0));
                p.Send(kClockSet, KSPROPERTY_CLOCK_CORRELATEDTIME, kGet, {}, 16);
                p.Send(kClockSet, KSPROPERTY_CLOCK_RESOLUTION, kGet, {}, 16);
                p.Send(kDrmSet, KSPROPERTY_DRMAUDIOSTREAM_CONTENTID, kSet, Bytes(64, 0), 16);
                p.Send(kConnectionSet, KSPROPERTY_CONNECTION_STATE, kSupport, {}, 0);
                p.Send(kConnectionSet, KSPROPERTY_CONNECTION_STATE, kSet, {}, 4, Ids(7));
                p.Send(kConnectionSet, KSPROPERTY_CONNECTION_STATE, kSet, {}, 4, Ids(KSSTATE_STOP));
                out.Seed("pin-f" + std::to_string(filter) + "-p" + std::to_string(pinId) + (midi ? "-midi" : "-pcm"),
                         pw.Get());
            }
    // Creation records a client gets wrong: too short for a format, a pin id past the pins, a
    // format size past the record.
    for (const auto& [name, bytes] : std::initializer_list<std::pair<const char*, Bytes>>{
             {"pin-short", Bytes(sizeof(KSPIN_CONNECT) + 8, 0)},
             {"pin-noname", Bytes{}},
         }) {
        InputWriter pw;
        pw.U8(kOnAPin).U16(static_cast<uint16_t>(bytes.size())).Raw(bytes);
        RequestWriter{pw}.Send(kConnectionSet, KSPROPERTY_CONNECTION_STATE, kGet, {}, 4);
        out.Seed(name, pw.Get());
    }
    {
        KSPIN_CONNECT connect{};
        connect.PinId = 40;
        KSDATAFORMAT big = music;
        big.FormatSize = 4000;
        const Bytes record = PinRecord(connect, &big, sizeof(big));
        InputWriter pw;
        pw.U8(kOnAPin | 2).U16(static_cast<uint16_t>(record.size())).Raw(record);
        out.Seed("pin-bad-id-and-size", pw.Get());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput in(data, size);
    gWorker->Run([&] { RunOne(in); });
    return 0;
}

QUEL_FUZZ_TARGET(SetUp, WriteSeeds)
