// The filters of every sound-device kind as a Windows audio client sees them: pins with their
// data flow, communication, category, name, data ranges, interfaces, flags, instances and
// allocator framing; nodes and the connections between pins and nodes. Read from the filter
// descriptors the KS filter factories were made from, against the tables of each kind.
#include <optional>

#include "AvsTopologyTable.h"

using namespace avstest;

namespace {

// With no expected name the pointer must be null; with one, the pointer must be set and its GUID
// equal. An expected kNull thus fails on a null pointer.
bool SameName(const GUID* actual, const std::optional<GUID>& expected)
{
    return expected ? actual && *actual == *expected : actual == nullptr;
}

// Compares the descriptors behind the factories with the table rows: Check takes the filter as a
// whole and calls CheckPin for each pin, which calls CheckFraming. The fixture starts nothing
// itself; a test calls MakeEveryKind or PlugAndStart first, as CheckPin reads the running driver's
// device information.
class AvsTopologyTest : public AvsEveryKindFixture {
protected:
    // One filter descriptor against its row.
    void Check(const KSFILTER_DESCRIPTOR& d, const Filter& e, const ZEL_USB_SOUND_DEVICE& entry)
    {
        EXPECT_EQ(d.Version, KSFILTER_DESCRIPTOR_VERSION);
        EXPECT_EQ(d.Flags, 0u);
        // ASSERT stands where a later line dereferences or indexes, and leaves only this function;
        // the test's loop goes on with the next filter.
        ASSERT_NE(d.Dispatch, nullptr);
        ASSERT_NE(d.AutomationTable, nullptr);
        // The filter has no properties of its own; the ones the driver handles hang on the pins,
        // see CheckPin.
        EXPECT_EQ(d.AutomationTable->PropertySetsCount, 0u);
        EXPECT_EQ(d.ComponentId, nullptr);
        ASSERT_EQ(d.CategoriesCount, 2u);
        EXPECT_EQ(d.Categories[0], KSCATEGORY_AUDIO);
        EXPECT_EQ(d.Categories[1], *e.second);
        if (e.referenceName) {
            ASSERT_NE(d.ReferenceGuid, nullptr);
            EXPECT_EQ(*d.ReferenceGuid, KSNAME_Filter);
        } else {
            EXPECT_EQ(d.ReferenceGuid, nullptr);
        }

        ASSERT_EQ(d.PinDescriptorsCount, e.pins.size());
        // PinDescriptors is indexed below as an array of KSPIN_DESCRIPTOR_EX. KS steps through it
        // by this size, so the two must agree for both to see the same pins.
        ASSERT_EQ(d.PinDescriptorSize, sizeof(KSPIN_DESCRIPTOR_EX));
        for (size_t i = 0; i < e.pins.size(); ++i) {
            SCOPED_TRACE("pin " + std::to_string(i));
            CheckPin(d.PinDescriptors[i], e.pins[i], entry);
        }

        ASSERT_EQ(d.NodeDescriptorsCount, e.nodes.size());
        ASSERT_EQ(d.NodeDescriptorSize, sizeof(KSNODE_DESCRIPTOR));
        // Copied out by value because CheckNodeTypes takes plain GUIDs. A null type ends Check in
        // the loop, so the list is complete when it is compared.
        std::vector<GUID> types;
        for (size_t i = 0; i < e.nodes.size(); ++i) {
            SCOPED_TRACE("node " + std::to_string(i));
            ASSERT_NE(d.NodeDescriptors[i].Type, nullptr);
            types.push_back(*d.NodeDescriptors[i].Type);
            EXPECT_TRUE(SameName(d.NodeDescriptors[i].Name, e.nodes[i].name));
        }
        CheckNodeTypes(types, e.nodes);
        // The count goes into the vector's size, where CheckConnections asserts it.
        CheckConnections(std::vector<KSTOPOLOGY_CONNECTION>(d.Connections, d.Connections + d.ConnectionsCount),
                         e.connections);
    }

    void CheckPin(const KSPIN_DESCRIPTOR_EX& p, const Pin& e, const ZEL_USB_SOUND_DEVICE& entry)
    {
        // The extended descriptor wraps the plain one: flow, category, ranges and interfaces are
        // in `d`, while flags, instances, framing and automation are in `p`.
        const KSPIN_DESCRIPTOR& d = p.PinDescriptor;
        EXPECT_EQ(d.DataFlow, e.flow);
        EXPECT_EQ(d.Communication, e.communication);
        ASSERT_NE(d.Category, nullptr);
        EXPECT_EQ(*d.Category, *e.category);
        EXPECT_TRUE(SameName(d.Name, e.name));
        EXPECT_EQ(d.MediumsCount, 0u);
        EXPECT_EQ(d.ConstrainedDataRangesCount, 0u);
        const ZEL_USB_AVS_DEVICE_INFO& info = Avs()->DeviceInfo();
        // kRate is the rate the device is expected to run at; the PCM ranges must have it as both
        // minimum and maximum.
        CheckRanges(e.range, std::vector<const KSDATARANGE*>(d.DataRanges, d.DataRanges + d.DataRangesCount), entry,
                    kRate);
        CheckInterfaces(std::vector<KSPIN_INTERFACE>(d.Interfaces, d.Interfaces + d.InterfacesCount),
                        InterfacesOf(e.range));
        // Only the values that depend on the kind are checked in the switch; those after it hold
        // for every pin.
        switch (e.range) {
        case Range::Bridge:
            EXPECT_EQ(p.Flags, 0u);
            // No instance is possible, which fits communication NONE: a bridge pin is not opened
            // and so needs no framing either.
            EXPECT_EQ(p.InstancesPossible, 0u);
            EXPECT_EQ(p.AllocatorFraming, nullptr);
            break;
        case Range::Pcm: {
            EXPECT_EQ(p.Flags, kAudioFlags);
            EXPECT_EQ(p.InstancesPossible, 1u);
            // Bytes of one KS buffer at 4 bytes a sample, which fits the range's 32-bit maximum.
            // With 2 channels and 512 samples it would be 2 * 512 * 4 = 4096. Minimum and maximum
            // are equal, so the allocator has no choice of size.
            const ULONG frame = entry.Channels * info.KsBufferSamples * 4;
            CheckFraming(p.AllocatorFraming, frame, frame);
            break;
        }
        case Range::Spdif:
            EXPECT_EQ(p.Flags, kAudioFlags);
            EXPECT_EQ(p.InstancesPossible, 1u);
            // Fixed, not taken from the device's buffer size. At the 2 channels of 16 bits that
            // the range allows, 6144 bytes are 1536 samples per channel.
            CheckFraming(p.AllocatorFraming, 6144, 6144);
            break;
        case Range::Midi:
            EXPECT_EQ(p.Flags, kMidiFlags);
            // KS reads this value as no fixed limit, so several clients may open the MIDI pin,
            // whereas a PCM or S/PDIF pin takes one.
            EXPECT_EQ(p.InstancesPossible, 0xFFFFFFFFu);
            CheckFraming(p.AllocatorFraming, 32, 64);
            break;
        }
        // The filter needs no open pin of any kind to work.
        EXPECT_EQ(p.InstancesNecessary, 0u);
        // Every pin: the position and the DRM content id, one item each.
        ASSERT_NE(p.AutomationTable, nullptr);
        // The sets are checked by index, so their order is part of the expectation.
        ASSERT_EQ(p.AutomationTable->PropertySetsCount, 2u);
        const KSPROPERTY_SET* sets = p.AutomationTable->PropertySets;
        EXPECT_EQ(*sets[0].Set, KSPROPSETID_Audio);
        ASSERT_EQ(sets[0].PropertiesCount, 1u);
        EXPECT_EQ(sets[0].PropertyItem[0].PropertyId, ULONG(KSPROPERTY_AUDIO_POSITION));
        // 24 bytes are a KSPROPERTY (a GUID and two ULONGs); the 16 bytes of data are a
        // KSAUDIO_POSITION, two 64-bit offsets.
        EXPECT_EQ(sets[0].PropertyItem[0].MinProperty, 24u);
        EXPECT_EQ(sets[0].PropertyItem[0].MinData, 16u);
        EXPECT_EQ(*sets[1].Set, KSPROPSETID_DrmAudioStream);
        ASSERT_EQ(sets[1].PropertiesCount, 1u);
        EXPECT_EQ(sets[1].PropertyItem[0].PropertyId, ULONG(KSPROPERTY_DRMAUDIOSTREAM_CONTENTID));
        // On 64-bit, the 24-byte KSPROPERTY is followed by a context and seven function pointers:
        // 24 + 8 * 8 = 88. The data are the content id and the three fields of its rights, 4 * 4 =
        // 16.
        EXPECT_EQ(sets[1].PropertyItem[0].MinProperty, 88u);
        EXPECT_EQ(sets[1].PropertyItem[0].MinData, 16u);
        EXPECT_NE(p.Dispatch, nullptr);
    }

    // Only the frame size limits, in bytes, differ between the kinds; the rest of the framing is
    // the same for all.
    static void CheckFraming(const KSALLOCATOR_FRAMING_EX* f, ULONG minBytes, ULONG maxBytes)
    {
        // Guards the accesses below: a pin without framing fails here instead of crashing the
        // test.
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->CountItems, 1u);
        EXPECT_EQ(f->PinFlags, 0u);
        // A ratio of 1 to 1 with no margin: the data keep their size through the pin.
        EXPECT_EQ(f->OutputCompression.RatioNumerator, 1u);
        EXPECT_EQ(f->OutputCompression.RatioDenominator, 1u);
        EXPECT_EQ(f->OutputCompression.RatioConstantMargin, 0u);
        const KS_FRAMING_ITEM& item = f->FramingItem[0];
        EXPECT_EQ(item.MemoryType, KSMEMORY_TYPE_KERNEL_NONPAGED);
        EXPECT_EQ(item.BusType, kNull);
        EXPECT_EQ(item.Flags, ULONG(KSALLOCATOR_REQUIREMENTF_SYSTEM_MEMORY));
        EXPECT_EQ(item.Frames, 4u);
        // The physical range is left wide open; the framing range further down is what limits the
        // frame size.
        EXPECT_EQ(item.PhysicalRange.MinFrameSize, 0u);
        EXPECT_EQ(item.PhysicalRange.MaxFrameSize, 0xFFFFFFFFu);
        EXPECT_EQ(item.PhysicalRange.Stepping, 1u);
        EXPECT_EQ(item.FramingRange.Range.MinFrameSize, minBytes);
        EXPECT_EQ(item.FramingRange.Range.MaxFrameSize, maxBytes);
        EXPECT_EQ(item.FramingRange.Range.Stepping, 1u);
    }

    const platform::ks::FilterFactoryInfo* FactoryOf(const std::u16string& reference)
    {
        static std::vector<platform::ks::FilterFactoryInfo> factories;
        factories = Factories();
        for (const auto& f : factories)
            if (f.referenceString == reference)
                return &f;
        return nullptr;
    }
};

TEST_F(AvsTopologyTest, EveryKindHasThePinsNodesAndConnectionsOfItsTable)
{
    MakeEveryKind();
    const std::vector<Filter> filters = EveryKindFilters();
    std::vector<platform::ks::FilterFactoryInfo> factories = Factories();
    ASSERT_EQ(factories.size(), filters.size());
    // Table rows, factories and sound devices are three lists in the same order, so one index
    // serves them all.
    for (size_t i = 0; i < filters.size(); ++i) {
        SCOPED_TRACE(testsupport::Narrow(filters[i].reference));
        // Ends the test at the first filter out of place, which would otherwise give a long run of
        // misleading mismatches in Check.
        ASSERT_EQ(factories[i].referenceString, filters[i].reference);
        Check(*factories[i].factory->FilterDescriptor, filters[i], soundDevices.Devices[i]);
    }
}

// The capture filter loses its sum node along with mute and volume, so both directions shrink to
// filter pin 0, converter, filter pin 1.
TEST_F(AvsTopologyTest, WithoutVolumeAndMuteOnlyTheConverterNodeStands)
{
    PlugAndStart();  // sound devices without feature units
    struct Row {
        const char16_t* reference;
        Filter filter;
    } rows[] = {
        {u"Pcm2In01", {u"Pcm2In01", &KSCATEGORY_CAPTURE, false, {kBridgeIn, kPcmOut}, {kAdc}, {{F, 0, 0, 1}, {0, 0, F, 1}}}},
        {u"Pcm6Out02", {u"Pcm6Out02", &KSCATEGORY_RENDER, true, {kPcmIn, kBridgeOut}, {kDac}, {{F, 0, 0, 1}, {0, 0, F, 1}}}},
    };
    std::vector<platform::ks::FilterFactoryInfo> factories = Factories();
    for (const Row& row : rows) {
        SCOPED_TRACE(testsupport::Narrow(row.reference));
        size_t i = 0;
        // Ends with i equal to the size when the filter is absent, which the ASSERT below turns
        // into a failure. The index is kept rather than a pointer because it also picks the sound
        // device.
        while (i < factories.size() && factories[i].referenceString != row.reference)
            ++i;
        ASSERT_LT(i, factories.size());
        Check(*factories[i].factory->FilterDescriptor, row.filter, soundDevices.Devices[i]);
    }
}

TEST_F(AvsTopologyTest, BeforeWindows6TheSpdifDataPinOffersAc3OnlyAndPcmEveryRate)
{
    // Must come before MakeEveryKind, which starts the driver.
    Kernel().SetWdmVersion(5, 1);
    MakeEveryKind();
    std::vector<platform::ks::FilterFactoryInfo> factories = Factories();
    ASSERT_FALSE(factories.empty());
    ASSERT_EQ(factories[0].referenceString, u"SpdifPcmOut01");
    const KSFILTER_DESCRIPTOR& d = *factories[0].factory->FilterDescriptor;
    // Needed before pins 2 and 0 are read: they are the S/PDIF data pin and the PCM stream pin of
    // the first table row.
    ASSERT_EQ(d.PinDescriptorsCount, 4u);
    const KSPIN_DESCRIPTOR& spdif = d.PinDescriptors[2].PinDescriptor;
    // From 6.0 on the same pin has four ranges; here the PCM pair and the AC-3 range for DSOUND
    // are absent.
    ASSERT_EQ(spdif.DataRangesCount, 1u);
    const auto& ac3 = *reinterpret_cast<const KSDATARANGE_AUDIO*>(spdif.DataRanges[0]);
    EXPECT_EQ(ac3.DataRange.SubFormat, kAc3);
    EXPECT_EQ(ac3.DataRange.Specifier, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX);
    EXPECT_EQ(ac3.MinimumSampleFrequency, 48000u);
    // The PCM pin offers the device's whole rate range.
    const KSPIN_DESCRIPTOR& pcm = d.PinDescriptors[0].PinDescriptor;
    ASSERT_EQ(pcm.DataRangesCount, 2u);
    const auto& range = *reinterpret_cast<const KSDATARANGE_AUDIO*>(pcm.DataRanges[0]);
    // From 6.0 on both limits equal the current rate, see CheckRanges.
    EXPECT_EQ(range.MinimumSampleFrequency, 32000u);
    EXPECT_EQ(range.MaximumSampleFrequency, 192000u);
}

// Changes the set of sound devices under a driver that has already started, either with the child
// removed and started again or while it keeps running, and compares which filters exist by their
// reference strings.
class AvsFilterSetTest : public AvsTopologyTest {
protected:
    std::vector<std::u16string> References()
    {
        // Keeps the order of the factories, so comparing two results also checks that order.
        std::vector<std::u16string> out;
        for (const platform::ks::FilterFactoryInfo& f : Factories())
            out.push_back(f.referenceString);
        return out;
    }
    // The device's bundles made anew (each bundle makes its sound device once), as a full start
    // makes them: the standard ones, and with `extra` a second MIDI output (as driver code).
    void RemakeBoundles(bool extra)
    {
        {
            // The inner block ends the lock's hold once the clients are detached; the old bundles
            // are orphaned and the new ones made without it.
            quel_usb::SpinLockGuard lock(Driver()->SpinLock());
            Driver()->Boundles().DetachDeviceClients(Device());
        }
        // The old bundles go before new ones are made; otherwise the rebuilt list could hold both.
        Driver()->Boundles().OrphanDeviceBoundles(Device());
        MakeStandardBoundles();
        // The index 1 makes it the second MIDI output, which shows up as MidiOut02.
        if (extra)
            Make<quel_usb::OutBoundle>(ZEL_USB_BUNDLE_TYPE_MIDI, {"MIDI Out 2"}, 1);
    }
    // The child goes and comes again, as a stop and a start of all devices take it away and make
    // it anew; `change` runs in between, as driver code.
    template <class F>
    void RestartChild(F change)
    {
        // The steps depend on each other: remove the child, let the removal finish, change the
        // bundles, rebuild and copy the list, then start. The new start therefore sees the changed
        // list from the beginning.
        AsDriver([&] { Driver()->RemoveAllKsChildDevices(); });
        // Lets the work that the removal set off run to its end, so that the check below looks at
        // the final state.
        machine.RunUntilIdle();
        ASSERT_EQ(KsDevice(), nullptr);
        AsDriver([&] {
            change();
            // After `change`, because the list is made from the bundles present at this moment.
            Driver()->Boundles().RebuildSoundDevices(Device());
            Driver()->Boundles().CopySoundDevices(Device(), &soundDevices);
        });
        StartChild();
    }
};

TEST_F(AvsFilterSetTest, ASoundDeviceAddedOrRemovedBetweenStartsAddsOrRemovesExactlyItsFilter)
{
    PlugAndStart();
    using V = std::vector<std::u16string>;
    ASSERT_EQ(References(), (V{u"Pcm2In01", u"Pcm2Out01", u"Pcm6Out02", u"MidiIn01", u"MidiOut01"}));
    // The whole list is compared, so the new filter must appear while the five others keep their
    // names and places.
    RestartChild([&] { RemakeBoundles(true); });
    EXPECT_EQ(References(), (V{u"Pcm2In01", u"Pcm2Out01", u"Pcm6Out02", u"MidiIn01", u"MidiOut01", u"MidiOut02"}));
    // Back to the standard bundles; the list must equal the first one, with nothing left over from
    // the second start.
    RestartChild([&] { RemakeBoundles(false); });
    EXPECT_EQ(References(), (V{u"Pcm2In01", u"Pcm2Out01", u"Pcm6Out02", u"MidiIn01", u"MidiOut01"}));
}

TEST_F(AvsFilterSetTest, ANamingPassCreatesNoFactoryEvenForASoundDeviceWithoutOne)
{
    PlugAndStart();
    // Taken before the sound device is added, as the count to which the pass must add nothing.
    const size_t before = Factories().size();
    // A sound device the start pass did not see: the USB driver lists it from now on.
    AsDriver([&] {
        // No RestartChild here: the child keeps running, so only the pass below can take notice of
        // the sixth sound device.
        RemakeBoundles(true);
        Driver()->Boundles().RebuildSoundDevices(Device());
    });
    // With false this is the naming pass, not the start pass. It must succeed although one sound
    // device has no factory.
    AsAvs([&] { EXPECT_EQ(Avs()->CreateAllFilters(false), STATUS_SUCCESS); });
    EXPECT_EQ(Factories().size(), before);
    // Its interfaces are there (a naming pass registers them), its filter is not.
    EXPECT_NE(LinkOf(KSCATEGORY_AUDIO, u"MidiOut02"), u"");
}

}  // namespace
