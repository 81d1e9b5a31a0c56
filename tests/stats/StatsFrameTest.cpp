// The statistics panel's frame and fixed pages on the scriptable control device: the tree built
// from what the driver reports, the driver-information, no-driver and trace-mask pages, the
// timer and the driver's events, Clear Statistics, and the window position kept in the registry.
#include "MachineTest.h"
#include "ScriptedControlDevice.h"
#include "StatsProgram.h"
#include "ZelUsbDriver.h"
#include "winreg.h"

using namespace cpltest;
using namespace statstest;

namespace {

class StatsFrameTest : public testsupport::MachineTest {
protected:
    void SetUp() override
    {
        control = std::make_unique<ScriptedControlDevice>(Kernel());
        // One stream and one bundle each way.
        Scripted().isoStatistics.NumberOfInStreams = 1;
        Scripted().isoStatistics.NumberOfOutStreams = 1;
        Scripted().configuration.NumberOfInputBundles = 1;
        Scripted().configuration.InputBundleIds[0] = 0x301;
        Scripted().configuration.NumberOfOutputBundles = 1;
        Scripted().configuration.OutputBundleIds[0] = 0x302;
    }
    void TearDown() override
    {
        machine.RunUntilIdle();
        control.reset();
        MachineTest::TearDown();
    }
    static int CountOf(uint32_t code)
    {
        int n = 0;
        for (const LoggedRequest& r : Scripted().log)
            n += r.code == code;
        return n;
    }
    static std::vector<uint32_t> SentMasks(uint32_t code)
    {
        std::vector<uint32_t> masks;
        for (const LoggedRequest& r : Scripted().log)
            if (r.code == code && r.input.size() == sizeof(uint32_t)) {
                uint32_t mask = 0;
                std::memcpy(&mask, r.input.data(), sizeof mask);
                masks.push_back(mask);
            }
        return masks;
    }

    std::unique_ptr<ScriptedControlDevice> control;
    StatsProgram stats{machine};
};

TEST_F(StatsFrameTest, TheTreeShowsTheDriverInformationAndOneItemPerStreamAndBundle)
{
    platform::Process& program = stats.Start();
    ASSERT_NE(stats.Frame(), nullptr);
    EXPECT_EQ(stats.TreeItems(), (std::vector<std::string>{"Driver Info", "Statistics", "  IN Stream 0", "  OUT Stream 0",
                                                           "  IN Channel Bundle 0", "  OUT Channel Bundle 0"}));
    EXPECT_EQ(stats.SelectedItem(), "Driver Info");
    EXPECT_EQ(stats.VisiblePage(), IDD_FORM_DRV_INFO);
    EXPECT_EQ(StatsProgram::Text(stats.Page(IDD_FORM_DRV_INFO), IDC_DRIVER_INFO_TEXT),
              "\n\nQuellmar USB Audio Streaming Driver \n\nDriver version: \t  6.19.1234 (release build)\n\n"
              "Interface version: 3.00 \n");
    EXPECT_EQ(stats.Pane(0), "Ready");
    EXPECT_EQ(stats.Pane(1), "");
    EXPECT_EQ(stats.Exit(), 1u);
    (void)program;
}

}  // namespace
