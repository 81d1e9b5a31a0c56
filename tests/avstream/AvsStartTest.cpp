// The AVStream driver's start on the KS child device: its binding to the USB audio driver, one
// filter factory and its device interfaces per sound device with their names, and what a second
// start, a stop and the device information do to the binding.
#include "AvsFixture.h"

using namespace avstest;

namespace {

class AvsStartTest : public AvsFixture {};

TEST_F(AvsStartTest, EverySoundDeviceGetsAFilterAndInterfacesNamedAfterIt)
{
    PlugAndStart();
    ASSERT_NE(ChildNode(), nullptr);
    EXPECT_EQ(ChildNode()->state, platform::DeviceNodeState::Started);
    EXPECT_EQ(ChildNode()->service, kAvsService);
    ASSERT_NE(Avs(), nullptr);
    // Bound: the child keeps the AVStream driver's callbacks.
    EXPECT_EQ(Child()->Client(), static_cast<IZelUsbAvsClient*>(Avs()));
    EXPECT_NE(Avs()->UsbInterface(), nullptr);

    struct Expected {
        const char16_t* reference;
        GUID second;
    } expected[] = {
        {u"Pcm2In01", KSCATEGORY_CAPTURE},  {u"Pcm2Out01", KSCATEGORY_RENDER}, {u"Pcm6Out02", KSCATEGORY_RENDER},
        {u"MidiIn01", KSCATEGORY_CAPTURE},  {u"MidiOut01", KSCATEGORY_RENDER},
    };
    std::vector<platform::ks::FilterFactoryInfo> factories = Factories();
    ASSERT_EQ(soundDevices.NumberOfDevices, 5u);
    ASSERT_EQ(factories.size(), 5u);
    for (size_t i = 0; i < factories.size(); ++i) {
        const Expected& e = expected[i];
        SCOPED_TRACE(testsupport::Narrow(e.reference));
        const ZEL_USB_SOUND_DEVICE& entry = soundDevices.Devices[i];
        EXPECT_EQ(factories[i].referenceString, e.reference);
        // The factory's context is the sound device it serves.
        auto* context = static_cast<const ZEL_USB_SOUND_DEVICE*>(factories[i].factory->Context);
        ASSERT_NE(context, nullptr);
        EXPECT_EQ(std::memcmp(context, &entry, sizeof(entry)), 0);
        // Audio, then capture or render; both enabled, both with the display name and the KS proxy.
        ASSERT_EQ(factories[i].links.size(), 2u);
        EXPECT_EQ(factories[i].links[0], LinkOf(KSCATEGORY_AUDIO, e.reference));
        EXPECT_EQ(factories[i].links[1], LinkOf(e.second, e.reference));
        for (const std::u16string& link : factories[i].links) {
            std::u16string key = InterfaceKey(link);
            EXPECT_EQ(Registry().GetString(key, u"FriendlyName"), std::u16string(entry.Name));
            EXPECT_EQ(Registry().GetString(key, u"CLSID"), std::u16string(kKsProxyClsid));
            EXPECT_EQ(Registry().GetDword(key + u"\\EP\\0", u"{1DA5D803-D492-4EDD-8C23-E0C0FFEE7F0E},7"), 1u);
            EXPECT_EQ(Registry().GetString(key + u"\\EP\\0", u"{1DA5D803-D492-4EDD-8C23-E0C0FFEE7F0E},2"),
                      std::u16string(u"{00000000-0000-0000-0000-000000000000}"));
        }
        for (const platform::DeviceInterface& i : Kernel().Pnp().Interfaces().List())
            if (i.referenceString == e.reference) {
                EXPECT_TRUE(i.enabled) << testsupport::Narrow(i.symbolicLink);
                EXPECT_EQ(i.pdo, ChildPdo());
            }
    }
    // The display names are those of the USB driver's sound devices.
    EXPECT_EQ(testsupport::Narrow(soundDevices.Devices[0].Name).substr(0, 5), "ZEL #");
}

}  // namespace
