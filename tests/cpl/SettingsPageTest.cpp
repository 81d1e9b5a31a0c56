// The Settings page on the scriptable control device: the depth presets and ASIO sizes, the
// check of a change against the current rate, the restart that follows an accepted change, and
// the drop-out count while the page is in front; on the real driver, the drop-outs of an ASIO
// client that never acknowledges, as the driver counts them.
#include <algorithm>
#include <string>
#include <vector>

#include "RealDriverCplTest.h"
#include "ScriptedCplTest.h"

using namespace cpltest;

namespace {

// Drives the Settings page through simulated user input and judges it by what reaches the scripted
// driver and what the page then shows. A test first scripts the driver's values, then calls Start,
// changes a list or lets time pass, and reads the request log or the controls. The scripted state
// is shared by the cases of a loop, so each case sets the values it depends on and quits its
// program before the next Start.
class SettingsPageTest : public ScriptedCplTest {
protected:
    // Values for the set-up must be scripted before this call, because the page takes its
    // selections from the driver while starting. The log is cleared last, so that Changes and the
    // read counts see nothing of the start-up. A failed ASSERT leaves only this function, not the
    // calling test.
    void Start()
    {
        program = &cpl.Start("-asio");
        page = cpl.Page(IDD_PAGE_SETTINGS);
        ASSERT_NE(page, nullptr);
        ASSERT_EQ(cpl.VisiblePage(), IDD_PAGE_SETTINGS);
        control->ClearLog();
    }
    // The requests that change something, in order.
    static std::vector<uint32_t> Changes()
    {
        // Reads are dropped and the order of the rest is kept, so one comparison proves both that
        // the value is set before the stop and restart and that a refused change sends none of the
        // four.
        std::vector<uint32_t> changes;
        for (uint32_t code : CodesOf(Scripted().log))
            if (code == IOCTL_ZEL_USB_SET_ISO_BUFFER_DEPTH || code == IOCTL_ZEL_USB_SET_ASIO_BUFFER_SAMPLES ||
                code == IOCTL_ZEL_USB_STOP_ALL_DEVICES || code == IOCTL_ZEL_USB_RESTART_ALL_DEVICES)
                changes.push_back(code);
        return changes;
    }
    static std::vector<uint32_t> CodesOf(const std::vector<LoggedRequest>& log)
    {
        std::vector<uint32_t> codes;
        for (const LoggedRequest& r : log)
            codes.push_back(r.code);
        return codes;
    }
    // Running the clock makes the page's timer due; running until idle afterwards lets the
    // programs finish handling what it set off before a test looks at the controls.
    void RunSeconds(int seconds)
    {
        machine.RunFor(platform::Milliseconds(1000 * seconds));
        machine.RunUntilIdle();
    }

    // Belongs to the program started last; Start replaces it, and it is stale once that program
    // has quit.
    HWND page = nullptr;
};

// The new value goes to the driver first, then the devices are stopped and restarted. An accepted
// change must produce exactly these three requests.
const std::vector<uint32_t> kSetSizeAndRestart = {IOCTL_ZEL_USB_SET_ASIO_BUFFER_SAMPLES, IOCTL_ZEL_USB_STOP_ALL_DEVICES,
                                                  IOCTL_ZEL_USB_RESTART_ALL_DEVICES};
const std::vector<uint32_t> kSetDepthAndRestart = {IOCTL_ZEL_USB_SET_ISO_BUFFER_DEPTH, IOCTL_ZEL_USB_STOP_ALL_DEVICES,
                                                   IOCTL_ZEL_USB_RESTART_ALL_DEVICES};

TEST_F(SettingsPageTest, TheListsHoldThePresetsAndTheSizesWithTheDriversOwnOnce)
{
    // The fixed sizes double from 64 to 16384, which makes nine. A driver value of 96 is not among
    // them and is inserted in order as a tenth, at index 1; 256 and 16384 are already there, so
    // the list stays at nine and they are selected at 2 and 8.
    struct Case {
        uint32_t current;
        size_t sizes;
        int selected;  // the size list's selection after the set-up
    } const cases[] = {{96, 10, 1}, {256, 9, 2}, {16384, 9, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.current);
        Scripted().asioBufferSamples = c.current;
        // 12 ms is the preset at index 4, "Reliable"; the depth list shows names only, so the
        // selection is what proves the mapping.
        Scripted().isoBufferDepth = 12;
        Start();
        EXPECT_EQ(ComboItems(page, IDC_STREAM_DEPTH_LIST),
                  (std::vector<std::string>{"    Minimum latency", "    Low latency", "    Standard", "    Relaxed",
                                            "    Reliable", "    Safe"}));
        EXPECT_EQ(ComboSelection(page, IDC_STREAM_DEPTH_LIST), 4);
        const std::vector<std::string> sizes = ComboItems(page, IDC_ASIO_SIZE_LIST);
        EXPECT_EQ(sizes.size(), c.sizes);
        EXPECT_EQ(ComboSelection(page, IDC_ASIO_SIZE_LIST), c.selected);
        if (c.current == 96) {
            // The padding is part of the item text: one space, plus two for each digit short of
            // four. So 64 gets five spaces, 128 three and 1024 one, and 16384 keeps the single
            // space.
            EXPECT_EQ(sizes[0], "     64 samples");
            EXPECT_EQ(sizes[1], "     96 samples");
            EXPECT_EQ(sizes[2], "   128 samples");
            EXPECT_EQ(sizes[5], " 1024 samples");
            EXPECT_EQ(sizes[9], " 16384 samples");
        }
        EXPECT_EQ(cpl.Quit(*program), 0u);
    }
}

TEST_F(SettingsPageTest, AChangeTheRateCannotCarryIsRefusedWithTheSmallestSizeAccepted)
{
    // `depth` and `size` are the driver's values before the change. The expected limits fit rate
    // times depth in ms / 1000, cut to whole samples, plus a tenth, cut again: 48000 and 4 give
    // 192, then 211; 44100 and 12 give 529, then 581; 192000 and 16 give 3072, then 3379. An
    // unreadable rate blocks even 512 samples, which would pass, without a message. An unreadable
    // depth or size lets through a change that would otherwise be refused.
    struct Case {
        const char* what;
        uint32_t rate, depth, size;
        int list, pick;  // the change: list and item
        std::vector<uint32_t> sent;
        uint32_t need;  // 0: no message
        uint32_t failing = 0;
    } const cases[] = {
        {"48 kHz, 4 ms, 128 samples", 48000, 4, 256, IDC_ASIO_SIZE_LIST, 1, {}, 211},
        {"48 kHz, 4 ms, 256 samples", 48000, 4, 512, IDC_ASIO_SIZE_LIST, 2, kSetSizeAndRestart, 0},
        {"44.1 kHz, 512 samples, Reliable", 44100, 4, 512, IDC_STREAM_DEPTH_LIST, 4, {}, 581},
        {"192 kHz, 2048 samples, Safe", 192000, 4, 2048, IDC_STREAM_DEPTH_LIST, 5, {}, 3379},
        {"192 kHz, 4096 samples, Safe", 192000, 4, 4096, IDC_STREAM_DEPTH_LIST, 5, kSetDepthAndRestart, 0},
        {"rate unreadable", 48000, 4, 256, IDC_ASIO_SIZE_LIST, 3, {}, 0, IOCTL_ZEL_USB_GET_SAMPLE_RATES},
        {"depth unreadable: unchecked", 48000, 4, 256, IDC_ASIO_SIZE_LIST, 0, kSetSizeAndRestart, 0,
         IOCTL_ZEL_USB_GET_ISO_BUFFER_DEPTH},
        {"size unreadable: unchecked", 48000, 4, 256, IDC_STREAM_DEPTH_LIST, 5, kSetDepthAndRestart, 0,
         IOCTL_ZEL_USB_GET_ASIO_BUFFER_SAMPLES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scripted().rates.CurrentSampleRate = c.rate;
        Scripted().isoBufferDepth = c.depth;
        Scripted().asioBufferSamples = c.size;
        Scripted().failCode.clear();
        Start();
        // Set after Start, so the page has set itself up from readable values and the failure hits
        // only the check of the change.
        if (c.failing)
            Scripted().failCode[c.failing] = ZEL_USB_STATUS_NOT_OPEN;
        // The prompts of earlier cases stay in the list, so the case is judged by how many were
        // added.
        const size_t prompts = cpl.user.Prompts().size();
        if (c.need)
            cpl.user.AnswerNextMessageBox(IDOK);
        // The answer has to be queued before this selection, since the message box opens while the
        // change is being handled.
        cpl.user.SelectComboEntry(page, c.list, c.pick);
        EXPECT_EQ(Changes(), c.sent);
        ASSERT_EQ(cpl.user.Prompts().size(), prompts + (c.need ? 1 : 0));
        if (c.need) {
            const platform::gui::Prompt& shown = cpl.user.Prompts().back();
            EXPECT_EQ(shown.caption, "ASIO Buffer Size Too Small");
            EXPECT_EQ(shown.owner, page);
            EXPECT_EQ(shown.style, static_cast<UINT>(MB_ICONINFORMATION | MB_OK));
            EXPECT_EQ(shown.text, "At " + std::to_string(c.rate) +
                                      " Hz sampling rate the selected ASIO buffer size is too small for the current USB "
                                      "streaming mode. To avoid audio distortions, you should select a larger ASIO "
                                      "buffer size, larger than " +
                                      std::to_string(c.need) + " samples.");
        }
        Scripted().failCode.clear();
        EXPECT_EQ(cpl.Quit(*program), 0u);
    }
}

TEST_F(SettingsPageTest, ARefusedSizePutsTheListBackOnTheDriversValue)
{
    Start();  // 48 kHz, 4 ms, 256 samples
    cpl.user.AnswerNextMessageBox(IDOK);
    // Item 0 is 64 samples, below the limit of 211 for 48 kHz and 4 ms. The driver still holds
    // 256, which is index 2, so the list must not stay on the item the user picked.
    cpl.user.SelectComboEntry(page, IDC_ASIO_SIZE_LIST, 0);
    EXPECT_EQ(ComboSelection(page, IDC_ASIO_SIZE_LIST), 2);
}

TEST_F(SettingsPageTest, DropOutsCountOnceASecondWhileThePageIsInFrontAlsoInTheTray)
{
    Start();
    auto dropOuts = [&] { return CplProgram::Text(page, IDC_DROP_OUT_COUNT); };
    auto statisticsReads = [&] {
        const std::vector<uint32_t> codes = control->Codes();
        return std::count(codes.begin(), codes.end(), IOCTL_ZEL_USB_GET_ASIO_STATISTICS);
    };
    Scripted().asioStatistics.MissedBufferSwitches = 3;
    // The driver's count is already 3, but the field stays empty until the first tick reads it.
    EXPECT_EQ(dropOuts(), "");
    RunSeconds(1);
    EXPECT_EQ(dropOuts(), "3");
    Scripted().asioStatistics.MissedBufferSwitches = 4;
    RunSeconds(1);
    EXPECT_EQ(dropOuts(), "4");
    // Forgets the earlier reads, so the next three seconds must account for exactly three.
    control->ClearLog();
    RunSeconds(3);
    EXPECT_EQ(statisticsReads(), 3);

    // Hidden in the tray, the page is still the one in front.
    PostMessageA(cpl.Frame(), WM_COMMAND, ID_HIDE_APPLICATION, 0);
    machine.RunUntilIdle();
    ASSERT_FALSE(IsWindowVisible(cpl.Frame()));
    Scripted().asioStatistics.MissedBufferSwitches = 5;
    RunSeconds(1);
    EXPECT_EQ(dropOuts(), "5");

    // Another page in front: no more reads.
    cpl.user.SelectTreeItem(cpl.View(), IDC_PAGE_TREE, "Devices");
    // Raised only after the page has gone to the back: a 6 in the field would reveal a read, while
    // the 5 shows that the old text is left standing.
    Scripted().asioStatistics.MissedBufferSwitches = 6;
    control->ClearLog();
    RunSeconds(3);
    EXPECT_EQ(statisticsReads(), 0);
    EXPECT_EQ(dropOuts(), "5");

    // Back in front, without a driver that answers: the count is empty.
    cpl.user.SelectTreeItem(cpl.View(), IDC_PAGE_TREE, "Settings");
    // A failed read must clear the field rather than leave the last number, which would look like
    // a current count.
    Scripted().failCode[IOCTL_ZEL_USB_GET_ASIO_STATISTICS] = ZEL_USB_STATUS_NOT_OPEN;
    RunSeconds(1);
    EXPECT_EQ(dropOuts(), "");
}

class SettingsPageRealDriverTest : public RealDriverCplTest {
protected:
    // An ASIO client in the client process that starts a session of `samples` and never
    // acknowledges a buffer switch.
    void StartSilentAsioClient(uint32_t samples)
    {
        // Runs in the client process, so the counters and the event belong to it. The calls build
        // on each other: the client is registered, then its counters, event and period size, then
        // streaming starts. The counters and the event must outlive this function because the
        // session goes on using them. Nothing waits on the event or writes an acknowledgement,
        // which is what makes the switches count as missed.
        InClient([&](CZeluUsbDriver& driver) {
            counters = static_cast<ZEL_USB_BUFFER_SWITCH_COUNTERS*>(
                VirtualAlloc(nullptr, sizeof(ZEL_USB_BUFFER_SWITCH_COUNTERS), MEM_COMMIT, PAGE_READWRITE));
            ASSERT_NE(counters, nullptr);
            bufferEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
            ASSERT_EQ(driver.DeviceControl(IOCTL_ZEL_USB_REGISTER_ASIO_CLIENT, nullptr, 0, nullptr, 0), 0u);
            const ZEL_USB_BUFFER_SWITCH registration{counters, bufferEvent, samples};
            ASSERT_EQ(driver.DeviceControl(IOCTL_ZEL_USB_REGISTER_BUFFER_SWITCH, &registration, sizeof(registration),
                                           nullptr, 0),
                      0u);
            ASSERT_EQ(driver.DeviceControl(IOCTL_ZEL_USB_START_ASIO_STREAMING, nullptr, 0, nullptr, 0), 0u);
        });
    }
    // Addresses and handles are valid only in the process that made them, so the release runs
    // there too. The null checks cover a test that stopped before the client or its session
    // existed.
    void TearDown() override
    {
        // The handle's cleanup ends the session and its mappings; then the client's own memory goes.
        if (client)
            machine.RunInProcess(*client, "client", [&] {
                clientDriver.reset();
                if (bufferEvent)
                    CloseHandle(bufferEvent);
                if (counters)
                    VirtualFree(counters, 0, MEM_RELEASE);
            });
        RealDriverCplTest::TearDown();
    }
    uint32_t DriverCount()
    {
        // Asks the driver through the client's own handle, independently of the page. A failed
        // read is reported and returns 0.
        ZEL_USB_ASIO_STATISTICS statistics{};
        InClient([&](CZeluUsbDriver& driver) { EXPECT_EQ(driver.GetAsioStatistics(&statistics), 0u); });
        return statistics.MissedBufferSwitches;
    }
    // The count the page shows, read right after its timer's tick at `second` seconds.
    uint32_t ShownAfter(int seconds)
    {
        machine.RunFor(platform::Milliseconds(1000 * seconds));
        const std::string text = CplProgram::Text(cpl.Page(IDD_PAGE_SETTINGS), IDC_DROP_OUT_COUNT);
        EXPECT_FALSE(text.empty());
        // std::stoul throws on an empty string, so an empty field is reported above and then
        // counted as 0.
        return static_cast<uint32_t>(std::stoul(text.empty() ? "0" : text));
    }

    HANDLE bufferEvent = nullptr;
    ZEL_USB_BUFFER_SWITCH_COUNTERS* counters = nullptr;
};

TEST_F(SettingsPageRealDriverTest, AnAsioClientThatNeverAcknowledgesCountsUpOnceASecondWhileThePageIsInFront)
{
    PlugAndStart("-asio");
    ASSERT_EQ(cpl.VisiblePage(), IDD_PAGE_SETTINGS);
    // 48000 Hz in periods of 480 samples: every switch after the first is a drop-out, 100 a second.
    StartSilentAsioClient(480);
    const uint32_t first = ShownAfter(1);
    EXPECT_GT(first, 0u);
    // The page shows the count as of its last tick, while the driver may have gone on since, so
    // the page can lag behind but not lead.
    EXPECT_LE(first, DriverCount());
    // The cases build on each other and must keep this order: the frame hidden in the third stays
    // hidden in the fourth. A period of 480 samples at 48000 Hz lasts 10 ms, so one second adds
    // 100 and three add 300, except where another page is in front.
    struct Case {
        const char* what;
        int seconds;
        std::function<void()> before;
        uint32_t added;  // what the page shows more than before
    } const cases[] = {
        {"in front", 1, [] {}, 100},
        {"in front, three seconds", 3, [] {}, 300},
        {"hidden in the tray",
         1,
         [&] {
             PostMessageA(cpl.Frame(), WM_COMMAND, ID_HIDE_APPLICATION, 0);
             machine.RunUntilIdle();
             ASSERT_FALSE(IsWindowVisible(cpl.Frame()));
         },
         100},
        {"another page in front", 3, [&] { cpl.user.SelectTreeItem(cpl.View(), IDC_PAGE_TREE, "Devices"); }, 0},
    };
    uint32_t shown = first;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.before();
        const uint32_t now = ShownAfter(c.seconds);
        // Differences are compared because the first reading depends on where the session's start
        // fell between two ticks. The subtraction is unsigned, so a count that went down would
        // show as a huge number and fail.
        EXPECT_EQ(now - shown, c.added);
        shown = now;
    }
    // With the page in the back its number stood still for three seconds; a higher driver count
    // proves that the page stopped reading, not that the drop-outs stopped.
    EXPECT_GT(DriverCount(), shown);  // the driver went on counting
}

}  // namespace
