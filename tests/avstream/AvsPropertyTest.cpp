// The filters as a Windows audio client reads them: opened through their audio interface in a
// client process, pins, data ranges, nodes and connections read back with property requests and
// held against the same table the descriptors are checked against; size queries, refusals of
// malformed requests, and the volume and mute nodes' tables.
#include <memory>

#include "AvsTopologyTable.h"
#include "KsAudioClient.h"
#include "platform/kernel/DeviceInterfaces.h"
#include "windows.h"

using namespace avstest;

namespace {

// Opens filters by device interface from a client process and holds what property requests return
// against the expected topology table. A test first calls MakeEveryKind, then OpenFilter, then
// sends requests through the client that Client() creates on first use. CheckThroughRequests
// compares a whole filter; the other tests send single requests and look at the reply's status,
// byte count and data. One test goes through CreateFileW and DeviceIoControl instead, to see the
// answers as Win32 errors.
class AvsPropertyTest : public AvsEveryKindFixture {
protected:
    KsAudioClient& Client()
    {
        // Made on first use and kept for later calls. The DeviceIoControl test makes its own
        // process instead and leaves this one unmade.
        if (!client) {
            process = &machine.CreateProcess("audiodg.exe");
            client = std::make_unique<KsAudioClient>(machine, *process);
        }
        return *client;
    }
    void OpenFilter(const std::u16string& reference)
    {
        ASSERT_EQ(Client().Open(LinkOf(KSCATEGORY_AUDIO, reference)), STATUS_SUCCESS);
    }
    void TearDown() override
    {
        // The client was built on the machine and one of its processes, so it has to go before the
        // base fixture takes its own state down.
        client.reset();
        AvsEveryKindFixture::TearDown();
    }

    // One filter read through property requests against its row.
    void CheckThroughRequests(const Filter& e, const ZEL_USB_SOUND_DEVICE& entry)
    {
        KsAudioClient& c = Client();
        EXPECT_EQ(c.Categories(), (std::vector<GUID>{KSCATEGORY_AUDIO, *e.second}));
        ASSERT_EQ(c.PinCount(), ULONG(e.pins.size()));
        for (ULONG i = 0; i < e.pins.size(); ++i) {
            SCOPED_TRACE("pin " + std::to_string(i));
            const Pin& pin = e.pins[i];
            EXPECT_EQ(c.PinValue<KSPIN_DATAFLOW>(KSPROPERTY_PIN_DATAFLOW, i), pin.flow);
            EXPECT_EQ(c.PinValue<KSPIN_COMMUNICATION>(KSPROPERTY_PIN_COMMUNICATION, i), pin.communication);
            EXPECT_EQ(c.PinValue<GUID>(KSPROPERTY_PIN_CATEGORY, i), *pin.category);
            EXPECT_EQ(c.PinValue<ULONG>(KSPROPERTY_PIN_NECESSARYINSTANCES, i), 0u);
            auto instances = c.PinValue<KSPIN_CINSTANCES>(KSPROPERTY_PIN_CINSTANCES, i);
            ASSERT_TRUE(instances.has_value());
            // A bridge pin offers a client no instance, a MIDI pin states no fixed limit, and the
            // other streaming pins take one at a time.
            const ULONG possible =
                pin.range == Range::Bridge ? 0 : pin.range == Range::Midi ? KSINSTANCE_INDETERMINATE : 1;
            EXPECT_EQ(instances->PossibleCount, possible);
            EXPECT_EQ(instances->CurrentCount, 0u);

            // The vectors own the bytes and ranges holds pointers into them, so bytes must stay
            // alive and unchanged until CheckRanges is done.
            std::vector<std::vector<uint8_t>> bytes = c.DataRanges(i);
            std::vector<const KSDATARANGE*> ranges;
            for (const auto& r : bytes)
                ranges.push_back(reinterpret_cast<const KSDATARANGE*>(r.data()));
            CheckRanges(pin.range, ranges, entry, kRate);

            // A pin that lists no interface streams by the standard interface; none lists mediums.
            std::vector<KSPIN_INTERFACE> interfaces = InterfacesOf(pin.range);
            if (interfaces.empty())
                interfaces.push_back({KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_STREAMING, 0});
            CheckInterfaces(c.Interfaces(i), interfaces);
            CheckInterfaces(c.Mediums(i), {{KSMEDIUMSETID_Standard, KSMEDIUM_TYPE_ANYINSTANCE, 0}});
        }
        CheckNodeTypes(c.Nodes(), e.nodes);
        CheckConnections(c.Connections(), e.connections);
    }

    // Hands back the whole reply, so that a caller can check a refusal as well as a value. An
    // outLength of 0 makes it a size query.
    KsAudioClient::Reply SendPin(ULONG id, ULONG pin, ULONG outLength, ULONG flags = KSPROPERTY_TYPE_GET)
    {
        KSP_PIN p = KsAudioClient::PinProperty(id, pin, flags);
        return Client().Send(&p, sizeof(p), outLength);
    }

    platform::Process* process = nullptr;
    std::unique_ptr<KsAudioClient> client;
};

TEST_F(AvsPropertyTest, EveryKindReadThroughPropertyRequestsShowsThePinsRangesNodesAndConnectionsOfItsTable)
{
    MakeEveryKind();
    const std::vector<Filter> filters = EveryKindFilters();
    // The loop pairs filter i with soundDevices.Devices[i], so the table has to list the filters
    // in the order of the devices.
    ASSERT_EQ(Factories().size(), filters.size());
    for (size_t i = 0; i < filters.size(); ++i) {
        SCOPED_TRACE(testsupport::Narrow(filters[i].reference));
        OpenFilter(filters[i].reference);
        CheckThroughRequests(filters[i], soundDevices.Devices[i]);
        Client().Close();
    }
}

TEST_F(AvsPropertyTest, ASizeQueryGetsTheSizeAndAShortBufferIsRefused)
{
    MakeEveryKind();
    OpenFilter(u"Pcm2In01");
    // The PCM pin's two 88-byte ranges after the list header.
    constexpr ULONG kRangesSize = sizeof(KSMULTIPLE_ITEM) + 2 * sizeof(KSDATARANGE_AUDIO);
    // The list is 8 + 2 * 88 = 184 bytes. No buffer gives an overflow status and the 184 to
    // allocate, 183 bytes are refused with 0, and 284 succeed with 184 returned. Two partial reads
    // are accepted as well: 4 bytes for the Size field and 8 for the header. A fixed value has no
    // partial form, so 2 bytes are refused.
    struct Case {
        const char* what;
        ULONG id;
        ULONG outLength;
        NTSTATUS status;
        ULONG_PTR information;
    } cases[] = {
        {"fixed size, no buffer", KSPROPERTY_PIN_DATAFLOW, 0, STATUS_BUFFER_OVERFLOW, sizeof(KSPIN_DATAFLOW)},
        {"fixed size, short", KSPROPERTY_PIN_DATAFLOW, 2, STATUS_BUFFER_TOO_SMALL, 0},
        {"fixed size, longer", KSPROPERTY_PIN_DATAFLOW, 64, STATUS_SUCCESS, sizeof(KSPIN_DATAFLOW)},
        {"list, no buffer", KSPROPERTY_PIN_DATARANGES, 0, STATUS_BUFFER_OVERFLOW, kRangesSize},
        {"list, its size only", KSPROPERTY_PIN_DATARANGES, sizeof(ULONG), STATUS_SUCCESS, sizeof(ULONG)},
        {"list, its header", KSPROPERTY_PIN_DATARANGES, sizeof(KSMULTIPLE_ITEM), STATUS_SUCCESS,
         sizeof(KSMULTIPLE_ITEM)},
        {"list, short", KSPROPERTY_PIN_DATARANGES, kRangesSize - 1, STATUS_BUFFER_TOO_SMALL, 0},
        {"list, whole", KSPROPERTY_PIN_DATARANGES, kRangesSize + 100, STATUS_SUCCESS, kRangesSize},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KsAudioClient::Reply reply = SendPin(c.id, 1, c.outLength);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.information, c.information);
    }
    // The header read alone tells the whole list.
    KsAudioClient::Reply header = SendPin(KSPROPERTY_PIN_DATARANGES, 1, sizeof(KSMULTIPLE_ITEM));
    ASSERT_EQ(header.data.size(), sizeof(KSMULTIPLE_ITEM));
    KSMULTIPLE_ITEM item;
    std::memcpy(&item, header.data.data(), sizeof(item));
    // Size counts the header along with the ranges, 184 in all, though this reply carried 8 bytes.
    EXPECT_EQ(item.Size, kRangesSize);
    EXPECT_EQ(item.Count, 2u);
}

TEST_F(AvsPropertyTest, MalformedRequestsAreRefusedWithTheirOwnStatus)
{
    MakeEveryKind();
    OpenFilter(u"Pcm2In01");  // 2 pins, 4 nodes
    KsAudioClient& c = Client();
    const GUID unknownSet = {0x12345678, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
    // KSP_PIN and KSP_NODE both put their number right after the KSPROPERTY, so one record serves
    // for both, its node field read as the pin in pin requests. The length decides what the filter
    // sees: 20 bytes cut into the 24-byte KSPROPERTY, 24 leave out the number, 32 send it. Numbers
    // start at 0, so pin 2 of 2 and node 4 of 4 are the first out of range.
    struct Case {
        const char* what;
        KSP_NODE request;  // the longest record; `length` bytes of it are sent
        ULONG length;
        ULONG outLength;
        NTSTATUS status;
    } cases[] = {
        {"shorter than a property", {KsAudioClient::Property(KSPROPSETID_Pin, KSPROPERTY_PIN_CTYPES), 0, 0}, 20, 4,
         STATUS_INVALID_BUFFER_SIZE},
        {"pin property without its pin", {KsAudioClient::Property(KSPROPSETID_Pin, KSPROPERTY_PIN_DATAFLOW), 0, 0},
         sizeof(KSPROPERTY), 4, STATUS_INVALID_BUFFER_SIZE},
        {"pin past the last", {KsAudioClient::Property(KSPROPSETID_Pin, KSPROPERTY_PIN_DATAFLOW), 2, 0},
         sizeof(KSP_PIN), 4, STATUS_INVALID_PARAMETER},
        {"unknown set", {KsAudioClient::Property(unknownSet, 0), 0, 0}, sizeof(KSPROPERTY), 4,
         STATUS_PROPSET_NOT_FOUND},
        {"unknown item", {KsAudioClient::Property(KSPROPSETID_Pin, 99), 0, 0}, sizeof(KSP_PIN), 4, STATUS_NOT_FOUND},
        {"set of a read-only item",
         {KsAudioClient::Property(KSPROPSETID_Pin, KSPROPERTY_PIN_DATAFLOW, KSPROPERTY_TYPE_SET), 0, 0},
         sizeof(KSP_PIN), 4, STATUS_INVALID_DEVICE_REQUEST},
        {"no request type", {KsAudioClient::Property(KSPROPSETID_Pin, KSPROPERTY_PIN_CTYPES, 0), 0, 0},
         sizeof(KSPROPERTY), 4, STATUS_INVALID_PARAMETER},
        {"get and set at once",
         {KsAudioClient::Property(KSPROPSETID_Pin, KSPROPERTY_PIN_CTYPES, KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET),
          0, 0},
         sizeof(KSPROPERTY), 4, STATUS_INVALID_PARAMETER},
        {"node request without its node",
         {KsAudioClient::Property(KSPROPSETID_Audio, KSPROPERTY_AUDIO_CPU_RESOURCES,
                                  KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY),
          1, 0},
         sizeof(KSPROPERTY), 4, STATUS_INVALID_BUFFER_SIZE},
        {"node past the last",
         KsAudioClient::NodeProperty(KSPROPSETID_Audio, KSPROPERTY_AUDIO_CPU_RESOURCES, 4,
                                     KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY),
         sizeof(KSP_NODE), 4, STATUS_INVALID_DEVICE_REQUEST},
        {"set support of a known set",
         {KsAudioClient::Property(KSPROPSETID_Topology, 0, KSPROPERTY_TYPE_SETSUPPORT), 0, 0}, sizeof(KSPROPERTY), 0,
         STATUS_SUCCESS},
        {"set support of an unknown set", {KsAudioClient::Property(unknownSet, 0, KSPROPERTY_TYPE_SETSUPPORT), 0, 0},
         sizeof(KSPROPERTY), 0, STATUS_PROPSET_NOT_FOUND},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        KsAudioClient::Reply reply = c.Send(&k.request, k.length, k.outLength);
        EXPECT_EQ(reply.status, k.status);
        if (!NT_SUCCESS(reply.status)) {
            EXPECT_EQ(reply.information, 0u);
        }
    }
}

TEST_F(AvsPropertyTest, BuffersOutsideTheCallersMemoryAndOtherControlCodesReachNoHandler)
{
    MakeEveryKind();
    OpenFilter(u"MidiOut01");
    KsAudioClient& c = Client();
    KSP_PIN p = KsAudioClient::PinProperty(KSPROPERTY_PIN_DATAFLOW, 0);
    // SendAt takes the addresses as given, so the request is first placed in the client's own
    // memory. The reply goes to memory + 64, clear of the 32-byte request.
    uint8_t* memory = c.Memory();
    std::memcpy(memory, &p, sizeof(p));
    ULONG notTheClients = 0;  // on the test's own stack
    // Here the request lies on the test's stack and the reply address is a good one; the next line
    // turns that round.
    EXPECT_EQ(c.SendAt(&p, sizeof(p), memory + 64, 4).status, STATUS_ACCESS_VIOLATION);
    EXPECT_EQ(c.SendAt(memory, sizeof(p), &notTheClients, sizeof(notTheClients)).status, STATUS_ACCESS_VIOLATION);
    // A null address with a length of 4 is a bad parameter, not a size query, which has length 0
    // too.
    EXPECT_EQ(c.SendAt(memory, sizeof(p), nullptr, 4).status, STATUS_INVALID_PARAMETER);
    // A request that runs past the end of the client's memory.
    uint8_t* end = memory + KsAudioClient::kRequestRoom + KsAudioClient::kValueRoom;
    // Four bytes from end - 2 leave the last two outside, so a check of the start address alone
    // would miss this.
    EXPECT_EQ(c.SendAt(memory, sizeof(p), end - 2, 4).status, STATUS_ACCESS_VIOLATION);
    // The same request with both addresses inside succeeds, so the refusals above came from the
    // addresses and not from the request.
    EXPECT_EQ(c.SendAt(memory, sizeof(p), memory + 64, 4).status, STATUS_SUCCESS);
}

TEST_F(AvsPropertyTest, ThroughDeviceIoControlASizeQueryFailsWithMoreDataAndTheSize)
{
    MakeEveryKind();
    const std::u16string path = platform::DeviceInterfaceList::UserModePath(LinkOf(KSCATEGORY_AUDIO, u"MidiIn01"));
    platform::Process& program = machine.CreateProcess("sndvol.exe");
    machine.RunInProcess(program, "main", [&] {
        HANDLE filter = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(filter, INVALID_HANDLE_VALUE);
        // Request and reply have to lie in the calling process's memory, so they share one page:
        // the request at its start, the reply 1024 bytes in.
        auto* memory = static_cast<uint8_t*>(VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        ASSERT_NE(memory, nullptr);
        KSP_PIN ranges = KsAudioClient::PinProperty(KSPROPERTY_PIN_DATARANGES, 1);
        std::memcpy(memory, &ranges, sizeof(ranges));
        DWORD bytes = 0;
        // A null buffer of length 0 asks for the size. The call counts as failed, yet bytes is
        // filled in: 8 for the header plus 96 for the one music range, 104.
        EXPECT_FALSE(DeviceIoControl(filter, IOCTL_KS_PROPERTY, memory, sizeof(ranges), nullptr, 0, &bytes, nullptr));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_MORE_DATA));
        EXPECT_EQ(bytes, sizeof(KSMULTIPLE_ITEM) + sizeof(KSDATARANGE_MUSIC));
        // bytes goes in by value as the buffer length, the 104 just learned, and is overwritten
        // through the pointer with the count returned.
        EXPECT_TRUE(DeviceIoControl(filter, IOCTL_KS_PROPERTY, memory, sizeof(ranges), memory + 1024, bytes, &bytes,
                                    nullptr));
        EXPECT_EQ(bytes, sizeof(KSMULTIPLE_ITEM) + sizeof(KSDATARANGE_MUSIC));
        // A set the filter does not know, as the client's error.
        KSPROPERTY unknown = KsAudioClient::Property({0x1, 0x2, 0x3, {4}}, 0);
        std::memcpy(memory, &unknown, sizeof(unknown));
        EXPECT_FALSE(DeviceIoControl(filter, IOCTL_KS_PROPERTY, memory, sizeof(unknown), memory + 1024, 4, &bytes,
                                     nullptr));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_SET_NOT_FOUND));
        EXPECT_EQ(bytes, 0u);
        VirtualFree(memory, 0, MEM_RELEASE);
        CloseHandle(filter);
    });
}

TEST_F(AvsPropertyTest, TheVolumeNodeDescribesItsSteppedRangeAndBothNodesRunOnTheDevice)
{
    MakeEveryKind();
    OpenFilter(u"Pcm2In01");  // N0 mute, N1 volume
    KsAudioClient& c = Client();
    const ULONG support = KSPROPERTY_TYPE_BASICSUPPORT | KSPROPERTY_TYPE_TOPOLOGY;
    // Asked per channel, as the level itself is.
    KSNODEPROPERTY_AUDIO_CHANNEL volume{};
    const KSP_NODE node = KsAudioClient::NodeProperty(KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, 1, support);
    std::memcpy(&volume.NodeProperty, &node, sizeof(node));
    volume.Channel = -1;
    // The plain node record is 32 bytes and lacks the channel, so it is refused for its own size;
    // the 40-byte record with the channel gets the size answer below.
    EXPECT_EQ(c.Send(&node, sizeof(node), 0).status, STATUS_INVALID_BUFFER_SIZE);
    // 40 bytes of description, 16 of members header and 16 of stepping range make 72. They lie in
    // that order, so the copies below read at offsets 0, 40 and 56.
    constexpr ULONG kWhole = sizeof(KSPROPERTY_DESCRIPTION) + sizeof(KSPROPERTY_MEMBERSHEADER) +
                             sizeof(KSPROPERTY_STEPPING_LONG);
    KsAudioClient::Reply size = c.Send(&volume, sizeof(volume), 0);
    EXPECT_EQ(size.status, STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(size.information, kWhole);
    KsAudioClient::Reply whole = c.Send(&volume, sizeof(volume), kWhole);
    ASSERT_EQ(whole.status, STATUS_SUCCESS);
    ASSERT_EQ(whole.data.size(), kWhole);
    KSPROPERTY_DESCRIPTION description;
    KSPROPERTY_MEMBERSHEADER header;
    KSPROPERTY_STEPPING_LONG stepping;
    std::memcpy(&description, whole.data.data(), sizeof(description));
    std::memcpy(&header, whole.data.data() + sizeof(description), sizeof(header));
    std::memcpy(&stepping, whole.data.data() + sizeof(description) + sizeof(header), sizeof(stepping));
    // Counts the members too, so a caller that fetched the first 40 bytes alone can tell from it
    // how much to allocate.
    EXPECT_EQ(description.DescriptionSize, kWhole);
    EXPECT_EQ(description.PropTypeSet.Set, KSPROPTYPESETID_General);
    EXPECT_EQ(description.PropTypeSet.Id, ULONG(KSPROPTYPE_I4));
    EXPECT_EQ(description.MembersListCount, 1u);
    EXPECT_EQ(header.MembersFlags, ULONG(KSPROPERTY_MEMBER_STEPPEDRANGES));
    EXPECT_EQ(header.MembersSize, sizeof(KSPROPERTY_STEPPING_LONG));
    EXPECT_EQ(header.MembersCount, 1u);
    EXPECT_EQ(stepping.SteppingDelta, 1u);
    // Volume levels are in units of 1/65536 dB, so the range runs from -128 dB to 0 dB.
    EXPECT_EQ(stepping.Bounds.SignedMinimum, -8388608);
    EXPECT_EQ(stepping.Bounds.SignedMaximum, 0);
    // The description's header alone, and the access flags alone.
    KsAudioClient::Reply head = c.Send(&volume, sizeof(volume), sizeof(KSPROPERTY_DESCRIPTION));
    EXPECT_EQ(head.status, STATUS_SUCCESS);
    EXPECT_EQ(head.information, sizeof(KSPROPERTY_DESCRIPTION));
    EXPECT_EQ(c.Send(&volume, sizeof(volume), sizeof(ULONG)).status, STATUS_SUCCESS);
    // 12 bytes lie between the accepted lengths of 4 and 40, and are refused instead of being
    // filled in part.
    EXPECT_EQ(c.Send(&volume, sizeof(volume), 12).status, STATUS_BUFFER_TOO_SMALL);

    // CPU resources on either node: not the host's processor.
    for (ULONG node : {0u, 1u}) {
        KSP_NODE cpu = KsAudioClient::NodeProperty(KSPROPSETID_Audio, KSPROPERTY_AUDIO_CPU_RESOURCES, node,
                                                   KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY);
        EXPECT_EQ(c.GetValue<ULONG>(&cpu, sizeof(cpu)), ULONG(KSAUDIO_CPU_RESOURCES_NOT_HOST_CPU)) << node;
    }
    // The mute item states no values: its description is the header alone. A filter whose only
    // node is its converter has no audio node properties at all.
    KSNODEPROPERTY_AUDIO_CHANNEL mute = volume;
    // The copy keeps the basic-support flags and channel -1, so changing the item and the node is
    // enough to turn the volume request into one for mute.
    mute.NodeProperty.Property.Id = KSPROPERTY_AUDIO_MUTE;
    mute.NodeProperty.NodeId = 0;
    KsAudioClient::Reply muteSupport = c.Send(&mute, sizeof(mute), 0);
    EXPECT_EQ(muteSupport.status, STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(muteSupport.information, sizeof(KSPROPERTY_DESCRIPTION));
    c.Close();
    OpenFilter(u"Pcm2Out01");  // only a DAC
    // Node 0 exists on this filter, so the refusal is about the property set and not about the
    // node number.
    KSP_NODE dac = KsAudioClient::NodeProperty(KSPROPSETID_Audio, KSPROPERTY_AUDIO_CPU_RESOURCES, 0,
                                               KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY);
    EXPECT_EQ(c.Send(&dac, sizeof(dac), 4).status, STATUS_PROPSET_NOT_FOUND);
}

TEST_F(AvsPropertyTest, PinAndNodeNamesComeFromTheMediaCategoriesTheSystemRecorded)
{
    MakeEveryKind();
    OpenFilter(u"Pcm2In01");
    const std::u16string categories = KS_MEDIA_CATEGORIES_KEY;
    // The capture bridge's own name, and the ADC node's type (it has no name of its own).
    Registry().SetString(categories + u"\\{185FEDF9-9905-11D1-95A9-00C04FB925D3}", u"Name", u"Recording Control");
    // Written after the filter was opened, so the names must be looked up when they are asked for.
    // The key is named by the GUID in braces, and its Name value holds the text.
    Registry().SetString(categories + u"\\{4D837FE0-C555-11D0-8A2B-00A0C9255AC1}", u"Name", u"ADC");
    KsAudioClient& c = Client();
    KSP_PIN pinName = KsAudioClient::PinProperty(KSPROPERTY_PIN_NAME, 0);
    KsAudioClient::Reply name = c.Get(&pinName, sizeof(pinName));
    ASSERT_EQ(name.status, STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(name.data.data())), u"Recording Control");
    // The reply includes the terminating NUL, which the line above relies on: 17 characters and
    // the NUL make 36 bytes.
    EXPECT_EQ(name.data.size(), sizeof(u"Recording Control"));
    // Node 2 is the ADC. The name belongs to the filter's topology set and takes the node number
    // as an argument, so the topology flag of the audio node requests is absent.
    KSP_NODE nodeName = KsAudioClient::NodeProperty(KSPROPSETID_Topology, KSPROPERTY_TOPOLOGY_NAME, 2,
                                                    KSPROPERTY_TYPE_GET);
    name = c.Get(&nodeName, sizeof(nodeName));
    ASSERT_EQ(name.status, STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(name.data.data())), u"ADC");
    // The streaming pin's category (KSCATEGORY_AUDIO) has no recorded name.
    KSP_PIN unnamed = KsAudioClient::PinProperty(KSPROPERTY_PIN_NAME, 1);
    // Length 0 would be a size query if there were a name; a missing one gives not found instead
    // of a size.
    EXPECT_EQ(c.Send(&unnamed, sizeof(unnamed), 0).status, STATUS_NOT_FOUND);
}

}  // namespace
