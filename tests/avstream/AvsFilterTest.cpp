// Filters opened by a Windows audio client: each open filter of a sound device has its filter
// object in the device's filter list with the sound device's entry and channel count, and goes
// when the client closes it or the device is removed.
#include "AvsFixture.h"
#include "AvsFilterControls.h"
#include "platform/kernel/UserIo.h"

using namespace avstest;

namespace {

class AvsFilterTest : public AvsFixture {
protected:
    // Opens the filter of the sound device under `reference` through its audio interface, as a
    // client process.
    HANDLE Open(const std::u16string& reference, NTSTATUS expected = STATUS_SUCCESS)
    {
        if (!client)
            client = &machine.CreateProcess("audiosrv.exe");
        HANDLE handle = nullptr;
        machine.RunInProcess(*client, "client", [&] {
            EXPECT_EQ(platform::IoOpenDeviceFile(LinkOf(KSCATEGORY_AUDIO, reference), GENERIC_READ, true, &handle),
                      expected);
        });
        return handle;
    }
    void Close(HANDLE handle)
    {
        machine.RunInProcess(*client, "client", [&] { EXPECT_EQ(platform::IoCloseUserHandle(handle), STATUS_SUCCESS); });
    }
    std::vector<quel_avs::AvsFilterControls*> Filters()
    {
        std::vector<quel_avs::AvsFilterControls*> filters(8);
        ULONG count = AsAvs([&] { return Avs()->GetFilters(filters.data(), static_cast<ULONG>(filters.size())); });
        filters.resize(count);
        return filters;
    }

    platform::Process* client = nullptr;
};

TEST_F(AvsFilterTest, EachOpenFilterHasItsObjectInTheDeviceListUntilItIsClosed)
{
    PlugAndStart();
    HANDLE in = Open(u"Pcm2In01");
    HANDLE surround = Open(u"Pcm6Out02");
    HANDLE again = Open(u"pcm2in01");  // reference strings are names: any case
    std::vector<quel_avs::AvsFilterControls*> filters = Filters();
    ASSERT_EQ(filters.size(), 3u);
    // In the order they were opened, each with its factory's sound device.
    const ZEL_USB_SOUND_DEVICE* expected[] = {&soundDevices.Devices[0], &soundDevices.Devices[2],
                                              &soundDevices.Devices[0]};
    for (size_t i = 0; i < filters.size(); ++i) {
        ASSERT_NE(filters[i]->SoundDevice(), nullptr);
        EXPECT_EQ(filters[i]->SoundDevice()->Index, expected[i]->Index);
        EXPECT_EQ(filters[i]->SoundDevice()->Type, expected[i]->Type);
        EXPECT_EQ(filters[i]->Channels(), expected[i]->Channels);
        EXPECT_EQ(filters[i]->KsFilter()->Context, filters[i]);
    }
    EXPECT_EQ(filters[1]->Channels(), 6u);
    Close(surround);
    filters = Filters();
    ASSERT_EQ(filters.size(), 2u);
    EXPECT_EQ(filters[0]->SoundDevice()->Type, ZEL_USB_SOUND_DEVICE_PCM_IN);
    EXPECT_EQ(filters[1]->SoundDevice()->Type, ZEL_USB_SOUND_DEVICE_PCM_IN);
    Close(in);
    Close(again);
    EXPECT_TRUE(Filters().empty());
}

TEST_F(AvsFilterTest, AFilterThatCannotKeepItsObjectIsNotOpened)
{
    PlugAndStart();
    Kernel().FailNext(platform::Kernel::Resource::ObjectBagItem);
    Open(u"MidiIn01", STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_TRUE(Filters().empty());
    // No pool block of the refused filter is left (the driver's unload check at the end).
}

TEST_F(AvsFilterTest, UnpluggedWithAFilterOpenTheFilterGoesWithTheDevice)
{
    PlugAndStart();
    HANDLE handle = Open(u"MidiOut01");
    ASSERT_EQ(Filters().size(), 1u);
    Unplug();
    // The driver was unloaded with nothing left behind; the client's close finds no filter.
    Close(handle);
}

}  // namespace
