// The counter pages on the real driver with the default simulated device, after it has streamed a
// while: what the driver counted, an injected receive error drawn red, and the counters cleared,
// on pages made alone and in the panel as a user opens them.
#include "CounterPageSupport.h"
#include "CounterPages.h"
#include "StatsProgram.h"
#include "StatsResources.h"
#include "ZelUsbDriver.h"
#include "usb/UsbAudioDeviceTest.h"

using devsim::IsoFault;
using devsim::PacketTrigger;
using statstest::DrawnRow;

namespace {

// Streams the simulated audio device through the real driver and checks the rows that the counter
// pages then draw. Both fixtures clear idleAfterPlug, and a test plugs the device and lets the
// machine run before it opens a page, so the counters have moved by then. Pages made alone live
// inside InPanel, which publishes the open driver through g_pZelUsbDriver and the window through
// parent for as long as the body runs. The other fixture drives the whole program and clears the
// counters with its menu command. An injected fault has to be set in beforePlug ahead of
// PlugDefault.
class CounterPageRealDriverTest : public usbtest::UsbAudioDeviceTest {
protected:
    void SetUp() override
    {
        UsbAudioDeviceTest::SetUp();
        // Plug and Play starts the driver, which starts the device streaming.
        idleAfterPlug = false;
        stats::Resources();
    }

    // Runs `body` in the panel's process with the driver open and a window for the pages.
    template <class F>
    void InPanel(F body)
    {
        platform::Process& app = machine.CreateProcess(stats::kImageName);
        machine.RunInProcess(app, "gui", [&] {
            CZelUsbDriver driver;
            // A failed ASSERT returns from this lambda alone: the body is then skipped, and the
            // test goes on after InPanel.
            ASSERT_EQ(driver.OpenControlDevice(CZelUsbDriver::kInterfaceClass), 0u);
            // CreateCounterPage takes no driver argument, so the pages find it through this
            // global. It points at a local and must be cleared before the lambda ends.
            g_pZelUsbDriver = &driver;
            parent = statstest::CreatePageParent();
            body(driver);
            DestroyWindow(parent);
            g_pZelUsbDriver = nullptr;
        });
    }
    // Reads the decimal number that follows the separator: in "DataPacketsReceived" | "1600" it
    // skips the three characters before the digits, and stoul stops at the closing quote, giving
    // 1600. A missing row has no separator and gives UINT32_MAX. The value must start with a
    // digit, and a hexadecimal one such as 0x82 would read as 0.
    static uint32_t Value(CFormBase& page, const std::string& name)
    {
        const std::string row = DrawnRow(page, name);
        const size_t at = row.find("| \"");
        return at == std::string::npos ? UINT32_MAX : static_cast<uint32_t>(std::stoul(row.substr(at + 3)));
    }

    HWND parent = nullptr;
};

// Two capture packets that the bus reports with a CRC error.
void InjectReceiveErrors(devsim::AudioDevice& device)
{
    // The two packets hit here are the "2" that the tests below expect in IsoRxError.
    device.Inject(IsoFault::Status(devsim::DefaultDevice::kCaptureEndpoint, PacketTrigger::AtPacket(50, 2),
                                   devsim::WireStatus::DataError));
}

TEST_F(CounterPageRealDriverTest, AfterStreamingTheStreamPagesShowWhatTheDriverCountedAndAClearResetsThem)
{
    beforePlug = InjectReceiveErrors;
    PlugDefault();
    // At 8000 packets a second, 200 ms make about 1600 packets, which leaves room above the 1000
    // checked below.
    machine.RunFor(platform::Milliseconds(200));

    InPanel([&](CZelUsbDriver& driver) {
        std::unique_ptr<CFormBase> in = CreateCounterPage(CounterPageKind::IsoInStream, 0, parent);
        std::unique_ptr<CFormBase> out = CreateCounterPage(CounterPageKind::IsoOutStream, 0, parent);
        in->Show();
        out->Show();
        // Bit 7 of a USB endpoint address marks the IN direction: 0x82 is IN endpoint 2, and 0x01
        // on the other page is OUT endpoint 1.
        EXPECT_EQ(DrawnRow(*in, "USB ISO Endpoint"), "\"USB ISO Endpoint\" | \"0x82\"");
        EXPECT_GT(Value(*in, "TotalPacketsReceived"), 1000u);  // 8000 packets a second
        EXPECT_GT(Value(*in, "DataPacketsReceived"), 1000u);
        EXPECT_EQ(DrawnRow(*in, "IsoRxError"), "\"IsoRxError\" | \"2\" #FA0032");
        // 0xC0000001 is USBD_STATUS_CRC, the host's code for the injected error.
        EXPECT_EQ(DrawnRow(*in, "IsoRxLastPacketError"), "\"IsoRxLastPacketError\" | \"0xC0000001\" #FA0032");
        EXPECT_EQ(DrawnRow(*in, "MissingPacket"), "\"MissingPacket\" | \"0\"");
        EXPECT_EQ(DrawnRow(*out, "USB ISO Endpoint"), "\"USB ISO Endpoint\" | \"0x01\"");
        EXPECT_EQ(DrawnRow(*out, "IsCallbackMaster"), "\"IsCallbackMaster\" | \"yes\"");
        EXPECT_GT(Value(*out, "TotalPacketsSent"), 1000u);

        const uint32_t before = Value(*in, "TotalPacketsReceived");
        ASSERT_EQ(driver.ClearIsoStatistics(), 0u);
        in->Refresh();
        EXPECT_EQ(DrawnRow(*in, "IsoRxError"), "\"IsoRxError\" | \"0\"");
        EXPECT_EQ(DrawnRow(*in, "IsoRxLastPacketError"), "\"IsoRxLastPacketError\" | \"0x00000000\"");
        // Compared with the earlier total and not with 0, so packets that arrive between the clear
        // and the refresh do no harm.
        EXPECT_LT(Value(*in, "TotalPacketsReceived"), before);
        // The page objects leave scope at the end of this body, before InPanel destroys the
        // parent, so their windows are destroyed here first.
        DestroyWindow(in->GetFormWindow());
        DestroyWindow(out->GetFormWindow());
    });
}

TEST_F(CounterPageRealDriverTest, TheBundlePagesShowTheFirstChannelOfEachBundle)
{
    PlugDefault();
    machine.RunFor(platform::Milliseconds(50));
    InPanel([&](CZelUsbDriver& driver) {
        ZEL_USB_CONFIGURATION configuration{};
        ASSERT_EQ(driver.GetConfiguration(&configuration), 0u);
        // Without a bundle in each direction, the ids at index 0 used below would mean nothing.
        ASSERT_GT(configuration.NumberOfInputBundles, 0u);
        ASSERT_GT(configuration.NumberOfOutputBundles, 0u);
        std::unique_ptr<CFormBase> input = CreateCounterPage(CounterPageKind::InputBundle, 0, parent);
        std::unique_ptr<CFormBase> output = CreateCounterPage(CounterPageKind::OutputBundle, 0, parent);
        input->Show();
        output->Show();
        EXPECT_EQ(DrawnRow(*input, "Direction"), "\"Direction\" | \"Input\"");
        EXPECT_EQ(DrawnRow(*output, "Direction"), "\"Direction\" | \"Output\"");
        // The names the driver gives the first channels.
        for (auto [page, id] : {std::pair{input.get(), configuration.InputBundleIds[0]},
                                std::pair{output.get(), configuration.OutputBundleIds[0]}}) {
            // The expected names are fetched from the driver itself, from bundle id to first
            // channel id to properties, so the test holds no names of its own.
            ZEL_USB_CHANNEL_BUNDLE bundle{};
            ASSERT_EQ(driver.GetChannelBundle(id, &bundle), 0u);
            ZEL_USB_CHANNEL_PROPERTIES channel{};
            ASSERT_EQ(driver.GetChannelProperties(bundle.Channels[0].ChannelId, &channel), 0u);
            EXPECT_EQ(DrawnRow(*page, "HardwareName"), "\"HardwareName\" | \"" + std::string(channel.HardwareName) + "\"");
            EXPECT_EQ(DrawnRow(*page, "NickName"), "\"NickName\" | \"" + std::string(channel.Nickname) + "\"");
            // Keeps the comparison above from passing on two empty names.
            EXPECT_NE(std::string(channel.HardwareName), "");
        }
        DestroyWindow(input->GetFormWindow());
        DestroyWindow(output->GetFormWindow());
    });
}

class CounterPageProgramTest : public usbtest::UsbAudioDeviceTest {
protected:
    void SetUp() override
    {
        UsbAudioDeviceTest::SetUp();
        idleAfterPlug = false;
    }
    // Holds a reference to the base fixture's machine, which outlives it because derived members
    // are destroyed first.
    statstest::StatsProgram stats{machine};
};

TEST_F(CounterPageProgramTest, TheInStreamPageShowsTheCountersAfterStreamingAndClearStatisticsResetsThem)
{
    beforePlug = InjectReceiveErrors;
    PlugDefault();
    machine.RunFor(platform::Milliseconds(200));
    stats.Start();
    stats.Select("IN Stream 0");
    ASSERT_EQ(stats.VisiblePage(), IDD_FORM_STATISTICS);
    HWND page = stats.Page(IDD_FORM_STATISTICS, 0);
    EXPECT_EQ(statstest::DrawnRows(page).at(0), "row 0: \"In Stream 0\" | \"\"");
    EXPECT_EQ(DrawnRow(page, "IsoRxError"), "\"IsoRxError\" | \"2\" #FA0032");
    EXPECT_EQ(DrawnRow(page, "USB ISO Endpoint"), "\"USB ISO Endpoint\" | \"0x82\"");
    const std::string total = DrawnRow(page, "TotalPacketsReceived");
    EXPECT_EQ(total.find('#'), std::string::npos) << total;  // black
    EXPECT_NE(total, "\"TotalPacketsReceived\" | \"0\"");

    // Posted, not sent, so the call returns before the frame has handled the command. The rows are
    // read only after Tick.
    PostMessageA(stats.Frame(), WM_COMMAND, ID_OPTIONS_CLEAR_STATISTICS, 0);
    stats.Tick();
    EXPECT_EQ(DrawnRow(page, "IsoRxError"), "\"IsoRxError\" | \"0\"");
    EXPECT_EQ(DrawnRow(page, "IsoRxLastPacketError"), "\"IsoRxLastPacketError\" | \"0x00000000\"");
    EXPECT_EQ(stats.Exit(), 1u);
}

}  // namespace
