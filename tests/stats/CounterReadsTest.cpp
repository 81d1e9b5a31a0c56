// The counter pages' reads on the scriptable control device: a copy changes only when the whole
// read succeeded, and counts from the driver never index past the records.
#include <cstring>

#include "CounterPageSupport.h"
#include "CounterReads.h"
#include "MachineTest.h"
#include "ScriptedControlDevice.h"
#include "ZelUsbDriver.h"

using namespace cpltest;
using namespace statstest;

namespace {

// Checks the reads underneath the counter pages: which requests they send, and that the caller's
// records change only when a read succeeds as a whole. Script fills the scripted device with one
// stereo bundle in each direction, and WithDriver opens the driver in the panel's process,
// publishes it in g_pZelUsbDriver and empties the request log before the body runs. A bundle read
// is a chain in which the configuration gives the bundle id and the bundle gives the channel id,
// so it can fail at several points. The tests break the chain at each of them and compare the
// copies.
class CounterReadsTest : public testsupport::MachineTest {
protected:
    void SetUp() override
    {
        control = std::make_unique<ScriptedControlDevice>(Kernel());
        app = &machine.CreateProcess("quel_usb_stats");
        Script();
    }
    void TearDown() override
    {
        // Released ahead of the base class's teardown, because it was built on the machine's
        // kernel.
        control.reset();
        MachineTest::TearDown();
    }
    // One input and one output stereo bundle, each with its first channel, and nothing failing.
    static void Script()
    {
        // Also called between cases, so it undoes what they spoil: failure codes, lost bundles and
        // channels, and a changed channel count.
        Scripted().failCode.clear();
        Scripted().configuration = ZEL_USB_CONFIGURATION{};
        Scripted().configuration.NumberOfInputBundles = 1;
        Scripted().configuration.InputBundleIds[0] = 0x40;
        Scripted().configuration.NumberOfOutputBundles = 1;
        Scripted().configuration.OutputBundleIds[0] = 0x50;
        Scripted().bundles[0x40] = StereoBundle(0x40, 0x101);
        Scripted().bundles[0x50] = StereoBundle(0x50, 0x201);
        Scripted().inputs = {ChannelRecord(0x101, 7, ZEL_USB_DIRECTION_INPUT, "In 1")};
        Scripted().outputs = {ChannelRecord(0x201, 7, ZEL_USB_DIRECTION_OUTPUT, "Out 1")};
    }
    // Runs `body` with the panel's driver open and named by the global driver pointer.
    template <class F>
    void WithDriver(F body)
    {
        machine.RunInProcess(*app, "gui", [&] {
            CZelUsbDriver driver;
            ASSERT_EQ(driver.OpenControlDevice(CZelUsbDriver::kInterfaceClass), 0u);
            g_pZelUsbDriver = &driver;
            // Drops whatever opening the driver logged, so that the log holds the body's requests
            // alone.
            control->ClearLog();
            body();
            g_pZelUsbDriver = nullptr;
        });
    }

    std::unique_ptr<ScriptedControlDevice> control;
    platform::Process* app = nullptr;
};

TEST_F(CounterReadsTest, ABundleReadTakesTheBundleAndItsFirstChannel)
{
    WithDriver([&] {
        ZEL_USB_CHANNEL_BUNDLE bundle{};
        ZEL_USB_CHANNEL_PROPERTIES channel{};
        ASSERT_TRUE(stats::ReadBundle(ZEL_USB_DIRECTION_OUTPUT, 0, bundle, channel));
        EXPECT_EQ(bundle.BundleId, 0x50u);
        EXPECT_EQ(channel.ChannelId, 0x201u);
        EXPECT_STREQ(channel.HardwareName, "Out 1");
        // The order is fixed, since each answer supplies the id for the next request.
        EXPECT_EQ(control->Codes(), (std::vector<uint32_t>{IOCTL_ZEL_USB_GET_CONFIGURATION, IOCTL_ZEL_USB_GET_CHANNEL_BUNDLE,
                                                           IOCTL_ZEL_USB_GET_CHANNEL_PROPERTIES}));
        // Guards the two log entries indexed below.
        ASSERT_GE(Scripted().log.size(), 3u);
        uint32_t asked = 0;
        // The request's input is raw bytes that begin with the id asked for. Copying them out
        // avoids reading an integer through a byte pointer.
        std::memcpy(&asked, Scripted().log[1].input.data(), sizeof(asked));
        EXPECT_EQ(asked, 0x50u);
        std::memcpy(&asked, Scripted().log[2].input.data(), sizeof(asked));
        EXPECT_EQ(asked, 0x201u);
        // Index 1 equals the number of input bundles, so it is the first one out of range.
        EXPECT_FALSE(stats::ReadBundle(ZEL_USB_DIRECTION_INPUT, 1, bundle, channel));  // one input bundle only
    });
}

// Each way a bundle read can fail leaves both copies as they were.
TEST_F(CounterReadsTest, AFailedBundleReadKeepsTheCopiesAsTheyWere)
{
    struct Case {
        const char* what;
        void (*spoil)();
    };
    // The table covers all three requests, each failing by a code, and the bundle and the channel
    // also by being absent. In the last case every request would succeed: Channels[0] still names
    // 0x101, which has a record, so only the channel count of 0 can stop the read.
    const Case cases[] = {
        {"configuration", [] { Scripted().failCode[IOCTL_ZEL_USB_GET_CONFIGURATION] = ZEL_USB_STATUS_NO_DEVICE; }},
        {"bundle gone", [] { Scripted().bundles.erase(0x40); }},
        {"bundle read", [] { Scripted().failCode[IOCTL_ZEL_USB_GET_CHANNEL_BUNDLE] = ZEL_USB_STATUS_NO_DEVICE; }},
        {"channel gone", [] { Scripted().inputs.clear(); }},
        {"channel read", [] { Scripted().failCode[IOCTL_ZEL_USB_GET_CHANNEL_PROPERTIES] = ZEL_USB_STATUS_NO_DEVICE; }},
        {"no channel", [] { Scripted().bundles[0x40].NumberOfChannels = 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Restores the full script, as the case before left the device spoiled.
        Script();
        WithDriver([&] {
            ZEL_USB_CHANNEL_BUNDLE bundle{};
            ZEL_USB_CHANNEL_PROPERTIES channel{};
            // The copies must hold real data before the failure, or keeping them could not be told
            // from never filling them.
            ASSERT_TRUE(stats::ReadBundle(ZEL_USB_DIRECTION_INPUT, 0, bundle, channel));
            const ZEL_USB_CHANNEL_BUNDLE bundleBefore = bundle;
            const ZEL_USB_CHANNEL_PROPERTIES channelBefore = channel;
            c.spoil();
            EXPECT_FALSE(stats::ReadBundle(ZEL_USB_DIRECTION_INPUT, 0, bundle, channel));
            EXPECT_EQ(std::memcmp(&bundle, &bundleBefore, sizeof(bundle)), 0);
            EXPECT_EQ(std::memcmp(&channel, &channelBefore, sizeof(channel)), 0);
            // Shows that what was kept is the first read's data and not two blank records.
            EXPECT_STREQ(channel.HardwareName, "In 1");
        });
    }
}

TEST_F(CounterReadsTest, ABundleIndexBeyondTheConfigurationsRoomIsNotRead)
{
    // The driver claims more bundles than the record holds: what lies past the ids is not an id.
    Scripted().configuration.NumberOfInputBundles = 1000;
    Scripted().configuration.NumberOfOutputBundles = 0xFFFFFFFF;
    // Fills every slot with a valid id, so the last one, index 127, can be read and a refusal
    // beyond it comes from the bound alone.
    for (uint32_t i = 0; i < ZEL_USB_MAX_BUNDLES_PER_DIRECTION; ++i) {
        Scripted().configuration.InputBundleIds[i] = 0x40;
        Scripted().configuration.OutputBundleIds[i] = 0x50;
    }
    WithDriver([&] {
        ZEL_USB_CHANNEL_BUNDLE bundle{};
        ZEL_USB_CHANNEL_PROPERTIES channel{};
        EXPECT_TRUE(stats::ReadBundle(ZEL_USB_DIRECTION_INPUT, 127, bundle, channel));
        EXPECT_TRUE(stats::ReadBundle(ZEL_USB_DIRECTION_OUTPUT, 127, bundle, channel));
        control->ClearLog();
        // From the first index past the ids up to 999, the last one that the claimed 1000 input
        // bundles would allow.
        for (uint32_t index : {128u, 129u, 200u, 999u}) {
            EXPECT_FALSE(stats::ReadBundle(ZEL_USB_DIRECTION_INPUT, index, bundle, channel));
            EXPECT_FALSE(stats::ReadBundle(ZEL_USB_DIRECTION_OUTPUT, index, bundle, channel));
        }
        // The configuration has to be read to learn the count, but no bundle may be asked for with
        // a value taken from behind the ids.
        for (uint32_t code : control->Codes())
            EXPECT_EQ(code, IOCTL_ZEL_USB_GET_CONFIGURATION);
    });
}

TEST_F(CounterReadsTest, AFailedStatisticsReadKeepsTheCopy)
{
    Scripted().isoStatistics.NumberOfInStreams = 1;
    Scripted().isoStatistics.In[0].IsoRxError = 3;
    WithDriver([&] {
        ZEL_USB_ISO_STATISTICS copy{};
        ASSERT_TRUE(stats::ReadIsoStatistics(copy));
        EXPECT_EQ(copy.In[0].IsoRxError, 3u);
        // From here the same request fails, and the copy must keep both the count and the counter
        // from the first read.
        Scripted().failCode[IOCTL_ZEL_USB_GET_ISO_STATISTICS] = ZEL_USB_STATUS_NO_DEVICE;
        EXPECT_FALSE(stats::ReadIsoStatistics(copy));
        EXPECT_EQ(copy.NumberOfInStreams, 1u);
        EXPECT_EQ(copy.In[0].IsoRxError, 3u);
    });
}

TEST_F(CounterReadsTest, WithoutTheDriverNothingIsRead)
{
    // Runs without WithDriver, so no driver is open and the global pointer is not set.
    machine.RunInProcess(*app, "gui", [&] {
        ZEL_USB_ISO_STATISTICS statistics{};
        ZEL_USB_CHANNEL_BUNDLE bundle{};
        ZEL_USB_CHANNEL_PROPERTIES channel{};
        EXPECT_FALSE(stats::ReadIsoStatistics(statistics));
        EXPECT_FALSE(stats::ReadBundle(ZEL_USB_DIRECTION_INPUT, 0, bundle, channel));
    });
    EXPECT_TRUE(Scripted().log.empty());
}

}  // namespace
