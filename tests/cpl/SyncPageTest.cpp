// The Synchronisation page on the scriptable control device: the rate-selection mode, the rate
// list and its Apply, and the clock source of the first device; on the real driver, the rate list
// in each mode and the refusal of a rate change while an AVStream stream is open.
#include <cstring>
#include <string>
#include <vector>

#include "RealDriverCplTest.h"
#include "ScriptedCplTest.h"
#include "bundles/Boundle.h"
#include "kschild/AvsPeer.h"
#include "kschild/KsChildDevice.h"

using namespace cpltest;

namespace {

// Opens the Synchronisation page, drives it with simulated clicks and checks both the state of its
// controls and the requests that reach the driver. The scripted tests put the driver's answers
// into Scripted(), call Start(), which shows the page and empties the request log, then act and
// read the log back through Sent(). A test that alters the answers while the page is open queues a
// configuration event, which makes the page read them again. The last fixture runs the same page
// over the real driver, where a stream held open by a peer makes the driver refuse the rate
// change.
ZEL_USB_CLOCK_SOURCE Source(uint32_t id, const char* name)
{
    // The braces zero the whole record, so copying at most one byte less than the field leaves a
    // terminating zero even when the name is too long and gets cut.
    ZEL_USB_CLOCK_SOURCE source{0, id, {}};
    std::strncpy(source.Name, name, sizeof(source.Name) - 1);
    return source;
}

class SyncPageTest : public ScriptedCplTest {
protected:
    // Fill in the scripted answers first: the page shows what the driver answers while the program
    // starts. A test may call this again once the former program has quit; the page handle is then
    // looked up anew. A failed assertion here leaves only this method, not the test that called
    // it.
    void Start()
    {
        program = &cpl.Start("");
        cpl.user.SelectTreeItem(cpl.View(), IDC_PAGE_TREE, "Synchronisation");
        page = cpl.Page(IDD_PAGE_SYNC);
        ASSERT_NE(page, nullptr);
        // Drops the reads of the start, so that later counts of requests cover the test's own
        // actions only.
        control->ClearLog();
    }
    // Keeps the order of the log, so an index into the result is also the order of sending. The
    // entries are copies and outlast a later ClearLog().
    static std::vector<LoggedRequest> Sent(uint32_t code)
    {
        std::vector<LoggedRequest> sent;
        for (const LoggedRequest& r : Scripted().log)
            if (r.code == code)
                sent.push_back(r);
        return sent;
    }
    // Clicks Apply of the rate and lets the set's settling time pass.
    void ApplyRate()
    {
        cpl.user.Click(page, IDC_SYNC_APPLY_RATE);
        machine.RunFor(platform::Milliseconds(2000));
        machine.RunUntilIdle();
    }

    // Belongs to the program run that the last Start() began; after Quit() it must not be used
    // until the next Start().
    HWND page = nullptr;
};

TEST_F(SyncPageTest, RatesStandInTheDriversOrderAndAutomaticModeShowsTheCurrentRateDisabled)
{
    // The order is deliberately not ascending: the current rate 176400 stands at index 2, whereas
    // a sorted list would have it at index 3, so sorting the entries would fail both the text and
    // the selection check.
    Scripted().rates = {0, 176400, 4, {48000, 44100, 176400, 88200}};
    Scripted().rateMode.SampleRateSelectionMode = ZEL_USB_SAMPLE_RATE_SELECTION_AUTOMATIC;
    Start();
    EXPECT_EQ(ComboItems(page, IDC_SYNC_RATE_LIST), (std::vector<std::string>{"48.0 kHz", "44.1 kHz", "176.4 kHz", "88.2 kHz"}));
    EXPECT_EQ(ComboSelection(page, IDC_SYNC_RATE_LIST), 2);
    EXPECT_FALSE(CplProgram::Enabled(page, IDC_SYNC_RATE_LIST));
    EXPECT_EQ(IsDlgButtonChecked(page, IDC_SYNC_AUTOMATIC), static_cast<UINT>(BST_CHECKED));
    // Nothing has been changed on the page yet, so there is nothing to apply.
    for (int id : {IDC_SYNC_APPLY_MODE, IDC_SYNC_APPLY_RATE, IDC_SYNC_APPLY_SOURCE})
        EXPECT_FALSE(CplProgram::Enabled(page, id)) << id;
    for (int id : {IDC_SYNC_PC_MASTER, IDC_SYNC_DEVICE_MASTER, IDC_SYNC_APPLY_MASTER})
        EXPECT_FALSE(CplProgram::Shown(page, id)) << id;

    // Manual mode applied: the list is usable at once.
    cpl.user.PickRadio(page, IDC_SYNC_MANUAL);
    // Picking the radio only marks a pending change; the mode reaches the driver with the click on
    // Apply.
    EXPECT_TRUE(CplProgram::Enabled(page, IDC_SYNC_APPLY_MODE));
    // The scripted driver answers the set without storing it: it holds the mode the set brings.
    Scripted().rateMode.SampleRateSelectionMode = ZEL_USB_SAMPLE_RATE_SELECTION_MANUAL;
    cpl.user.Click(page, IDC_SYNC_APPLY_MODE);
    const std::vector<LoggedRequest> sent = Sent(IOCTL_ZEL_USB_SET_SAMPLE_RATE_MODE);
    ASSERT_EQ(sent.size(), 1u);
    ZEL_USB_SAMPLE_RATE_MODE mode{};
    // Copies no more than the request holds, and the zeroed record supplies the rest if the input
    // is shorter than the structure.
    std::memcpy(&mode, sent[0].input.data(), std::min(sent[0].input.size(), sizeof(mode)));
    EXPECT_EQ(mode.SampleRateSelectionMode, ZEL_USB_SAMPLE_RATE_SELECTION_MANUAL);
    EXPECT_FALSE(CplProgram::Enabled(page, IDC_SYNC_APPLY_MODE));
    // No driver event is queued in this test, so it is the page itself that enables the list after
    // its own set.
    EXPECT_TRUE(CplProgram::Enabled(page, IDC_SYNC_RATE_LIST));
}

// The three cases run one after the other on the same open page, so the state that could leak from
// one into the next (refusals, log, prompts) is reset or counted afresh in the loop. A streaming
// refusal names its reason, another status gives the plain text, and success shows no box.
TEST_F(SyncPageTest, ARefusedRateSaysWhyAndKeepsApplyEnabled)
{
    struct Case {
        const char* what;
        uint32_t status;  // 0: accepted
        // Null means that no message box may appear.
        const char* text;
    } const cases[] = {
        {"streaming", ZEL_USB_STATUS_STREAMING_IN_PROGRESS, "Select Sample Rate failed, Audio Streaming is in progress."},
        {"other", ZEL_USB_STATUS_NOT_FOUND, "Select Sample Rate failed."},
        {"accepted", 0, nullptr},
    };
    Start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The map would otherwise still hold the refusal of the case before, and the accepted case
        // would fail.
        Scripted().failCode.clear();
        if (c.status)
            Scripted().failCode[IOCTL_ZEL_USB_SET_SAMPLE_RATE] = c.status;
        control->ClearLog();
        cpl.user.SelectComboEntry(page, IDC_SYNC_RATE_LIST, 2);
        ASSERT_TRUE(CplProgram::Enabled(page, IDC_SYNC_APPLY_RATE));
        // Prompts add up over the cases: the count goes from n to n + 1 for each refusal and stays
        // where it is for the accepted rate.
        const size_t prompts = cpl.user.Prompts().size();
        // The answer has to be arranged before the click, because the box opens while ApplyRate()
        // runs. It is arranged only where a box is expected, so none is left over for a later
        // step.
        if (c.text)
            cpl.user.AnswerNextMessageBox(IDOK);
        ApplyRate();
        const std::vector<LoggedRequest> sent = Sent(IOCTL_ZEL_USB_SET_SAMPLE_RATE);
        ASSERT_EQ(sent.size(), 1u);
        uint32_t rate = 0;
        // The rate is the last four bytes of the request, so the offset is counted from the end
        // and whatever stands before it is not looked at.
        std::memcpy(&rate, sent[0].input.data() + sent[0].input.size() - sizeof(rate), sizeof(rate));
        EXPECT_EQ(rate, 96000u);
        ASSERT_EQ(cpl.user.Prompts().size(), prompts + (c.text ? 1 : 0));
        if (c.text) {
            EXPECT_EQ(cpl.user.Prompts().back().caption, "Error");
            EXPECT_EQ(cpl.user.Prompts().back().text, c.text);
            EXPECT_EQ(cpl.user.Prompts().back().style, static_cast<UINT>(MB_OK));
        }
        // After a refusal the choice is still pending and can be tried again; after success it is
        // the current rate and Apply has nothing left to do.
        EXPECT_EQ(CplProgram::Enabled(page, IDC_SYNC_APPLY_RATE), c.status != 0);
    }
}

// The first device gets the chosen source, every other device its own current source again, in
// rank order; a device without clock sources has none to send.
TEST_F(SyncPageTest, TheClockSourceGoesToTheFirstDeviceAndTheOthersGetTheirOwnAgain)
{
    Scripted().devices = {DeviceRecord(7, 0, "Studio"), DeviceRecord(8, 1, "Mobile"), DeviceRecord(9, 2, "Desk")};
    ZEL_USB_DEVICE_SYNCH_MODE_INFO first{};
    first.DeviceId = 7;
    first.NumberOfClockSources = 2;
    first.ClockSources[0] = Source(0x10, "Internal");
    first.ClockSources[1] = Source(0x11, "S/PDIF");
    first.CurrentClockSource = first.ClockSources[0];
    ZEL_USB_DEVICE_SYNCH_MODE_INFO second{};
    second.DeviceId = 8;
    second.NumberOfClockSources = 2;
    second.ClockSources[0] = Source(0x20, "Internal");
    second.ClockSources[1] = Source(0x21, "Word clock");
    // The current source is the second entry on purpose: resending the first one of the list
    // (0x20) instead of the current one (0x21) would be noticed below.
    second.CurrentClockSource = second.ClockSources[1];
    ZEL_USB_DEVICE_SYNCH_MODE_INFO third{};  // a device without clock sources
    third.DeviceId = 9;
    Scripted().synchModes = {{7, first}, {8, second}, {9, third}};
    Start();
    EXPECT_EQ(ComboItems(page, IDC_SYNC_SOURCE_LIST), (std::vector<std::string>{"Internal", "S/PDIF"}));
    EXPECT_EQ(ComboSelection(page, IDC_SYNC_SOURCE_LIST), 0);

    cpl.user.SelectComboEntry(page, IDC_SYNC_SOURCE_LIST, 1);
    cpl.user.Click(page, IDC_SYNC_APPLY_SOURCE);
    const std::vector<LoggedRequest> sent = Sent(IOCTL_ZEL_USB_SET_DEVICE_SYNCH_MODE);
    // Three devices but two requests: device 9 has a source count of 0 and is skipped.
    ASSERT_EQ(sent.size(), 2u);
    // Pairs of device ID and source ID: device 7 moves from 0x10 to the chosen 0x11, device 8
    // keeps 0x21.
    const uint32_t expected[][2] = {{7, 0x11}, {8, 0x21}};
    for (size_t i = 0; i < sent.size(); ++i) {
        ASSERT_EQ(sent[i].input.size(), ZEL_USB_DEVICE_SYNCH_MODE_SET_LENGTH);
        // The first word of the request is the device and the third the source ID; the second is
        // not checked. The length is asserted first, so that these twelve bytes are known to be
        // there.
        uint32_t words[3] = {};
        std::memcpy(words, sent[i].input.data(), sizeof(words));
        EXPECT_EQ(words[0], expected[i][0]);
        EXPECT_EQ(words[2], expected[i][1]);
    }
    EXPECT_FALSE(CplProgram::Enabled(page, IDC_SYNC_APPLY_SOURCE));
}

// A device whose clock sources cannot be read is left out; the sources of the first device that
// could be read show, as every page shows the records it could read.
TEST_F(SyncPageTest, ADeviceThatCannotBeReadIsLeftOutAndTheFirstReadableDevicesSourcesShow)
{
    Scripted().devices = {DeviceRecord(7, 0, "Studio"), DeviceRecord(8, 1, "Mobile")};
    ZEL_USB_DEVICE_SYNCH_MODE_INFO first{};
    first.DeviceId = 7;
    first.NumberOfClockSources = 1;
    first.ClockSources[0] = Source(0x10, "Internal");
    first.CurrentClockSource = first.ClockSources[0];
    ZEL_USB_DEVICE_SYNCH_MODE_INFO second{};
    second.DeviceId = 8;
    second.NumberOfClockSources = 2;
    second.ClockSources[0] = Source(0x20, "Internal");
    second.ClockSources[1] = Source(0x21, "Word clock");
    second.CurrentClockSource = second.ClockSources[1];
    Scripted().synchModes = {{7, first}, {8, second}};
    // With device 8 unreadable, device 7 shows its single source at index 0. With device 7
    // unreadable, the list comes from device 8, whose current source 0x21 is at index 1.
    const struct {
        uint32_t unreadable;
        std::vector<std::string> shown;
        int selected;
    } cases[] = {
        {8, {"Internal"}, 0},
        {7, {"Internal", "Word clock"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "device " << c.unreadable << " unreadable");
        // Assigning the whole map also removes the refusal of the previous case, so exactly one
        // device is unreadable at a time.
        Scripted().failId = {{c.unreadable, ZEL_USB_STATUS_NOT_FOUND}};
        Start();
        EXPECT_EQ(ComboItems(page, IDC_SYNC_SOURCE_LIST), c.shown);
        EXPECT_EQ(ComboSelection(page, IDC_SYNC_SOURCE_LIST), c.selected);
        EXPECT_TRUE(CplProgram::Enabled(page, IDC_SYNC_SOURCE_LIST));
        // Each case is a program run of its own; this one has to end before Start() opens the
        // next.
        EXPECT_EQ(cpl.Quit(*program), 0u);
    }
}

// The hidden clock-master radios follow the driver's mode: "Device is clock master" exactly for
// mode 1, "PC is clock master" for 0, neither (and both disabled) for other modes or a failed read.
TEST_F(SyncPageTest, TheClockMasterRadiosFollowTheDriversMode)
{
    // The last row repeats mode 1 with a failing read: both radios must stay clear although the
    // scripted mode alone would check the device radio.
    const struct {
        uint32_t mode;
        bool unreadable;
        UINT pc, device;
    } cases[] = {
        {0, false, BST_CHECKED, BST_UNCHECKED},
        {1, false, BST_UNCHECKED, BST_CHECKED},
        {2, false, BST_UNCHECKED, BST_UNCHECKED},
        {0xFFFFFFFF, false, BST_UNCHECKED, BST_UNCHECKED},
        {1, true, BST_UNCHECKED, BST_UNCHECKED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << (c.unreadable ? " unreadable" : ""));
        Scripted().clockMaster.DomainSynchMode = c.mode;
        Scripted().failCode.clear();
        if (c.unreadable)
            Scripted().failCode[IOCTL_ZEL_USB_GET_CLOCK_MASTER] = ZEL_USB_STATUS_NOT_OPEN;
        Start();
        // The check state of a button can be read while it is hidden, so the radios are testable
        // although the page does not show them.
        EXPECT_EQ(IsDlgButtonChecked(page, IDC_SYNC_PC_MASTER), c.pc);
        EXPECT_EQ(IsDlgButtonChecked(page, IDC_SYNC_DEVICE_MASTER), c.device);
        // Derived from the expected values, not from the page: for mode 2 both are unchecked, so
        // both radios must be disabled.
        const bool known = c.pc == BST_CHECKED || c.device == BST_CHECKED;
        EXPECT_EQ(CplProgram::Enabled(page, IDC_SYNC_PC_MASTER), known);
        EXPECT_EQ(CplProgram::Enabled(page, IDC_SYNC_DEVICE_MASTER), known);
        Scripted().failCode.clear();
        EXPECT_EQ(cpl.Quit(*program), 0u);
    }
}

// A usable rate list whose rates can no longer be read is emptied and disabled at the next refresh.
TEST_F(SyncPageTest, AnUnreadableRateListIsEmptyAndDisabled)
{
    Scripted().rates = {0, 48000, 2, {44100, 48000}};
    Scripted().rateMode.SampleRateSelectionMode = ZEL_USB_SAMPLE_RATE_SELECTION_MANUAL;
    Start();
    // Shows that the list was usable before, so the checks at the end prove a change and not
    // merely the initial state.
    ASSERT_TRUE(CplProgram::Enabled(page, IDC_SYNC_RATE_LIST));
    // Set only after Start(), so that the first read succeeds and it is the refresh caused by the
    // event that fails.
    Scripted().failCode[IOCTL_ZEL_USB_GET_SAMPLE_RATES] = ZEL_USB_STATUS_NOT_OPEN;
    control->QueueEvent(ZEL_USB_EVENT_CONFIGURATION_CHANGED);
    machine.RunUntilIdle();
    EXPECT_TRUE(ComboItems(page, IDC_SYNC_RATE_LIST).empty());
    EXPECT_FALSE(CplProgram::Enabled(page, IDC_SYNC_RATE_LIST));
    EXPECT_FALSE(CplProgram::Enabled(page, IDC_SYNC_APPLY_RATE));
}

TEST_F(SyncPageTest, ARefusedSourceSaysWhyAndADeviceWithoutSourcesLeavesTheListEmpty)
{
    Scripted().devices = {DeviceRecord(7, 0, "Studio")};
    ZEL_USB_DEVICE_SYNCH_MODE_INFO info{};
    info.DeviceId = 7;
    info.NumberOfClockSources = 2;
    info.ClockSources[0] = Source(0x10, "Internal");
    info.ClockSources[1] = Source(0x11, "S/PDIF");
    Scripted().synchModes = {{7, info}};
    Start();
    // CurrentClockSource was left zeroed and so matches neither 0x10 nor 0x11.
    EXPECT_EQ(ComboSelection(page, IDC_SYNC_SOURCE_LIST), -1);  // no current source
    Scripted().failCode[IOCTL_ZEL_USB_SET_DEVICE_SYNCH_MODE] = ZEL_USB_STATUS_STREAMING_IN_PROGRESS;
    cpl.user.SelectComboEntry(page, IDC_SYNC_SOURCE_LIST, 1);
    cpl.user.AnswerNextMessageBox(IDOK);
    cpl.user.Click(page, IDC_SYNC_APPLY_SOURCE);
    EXPECT_EQ(cpl.user.Prompts().back().text, "Select Clock Source failed, Audio Streaming is in progress.");
    EXPECT_TRUE(CplProgram::Enabled(page, IDC_SYNC_APPLY_SOURCE));

    // Changes the record in the map, since the local one was only copied into it. Both source
    // entries are still filled in there, so the page has to go by the count to end up with an
    // empty list.
    Scripted().synchModes[7].NumberOfClockSources = 0;
    control->QueueEvent(ZEL_USB_EVENT_CONFIGURATION_CHANGED);
    machine.RunUntilIdle();
    EXPECT_TRUE(ComboItems(page, IDC_SYNC_SOURCE_LIST).empty());
    EXPECT_FALSE(CplProgram::Enabled(page, IDC_SYNC_SOURCE_LIST));
    EXPECT_FALSE(CplProgram::Enabled(page, IDC_SYNC_APPLY_SOURCE));
}

// Adds to the real driver's fixture a peer that plays the AVStream side. The peer exists only in a
// test that calls OpenAvStream(), which needs a plugged and started device.
class SyncPageRealDriverTest : public RealDriverCplTest {
protected:
    void TearDown() override
    {
        // Undoes OpenAvStream() in reverse: stop the stream, unbind, and only then let the base
        // fixture take down what the peer was bound to. The two checks cover a test that opened
        // nothing or failed halfway.
        if (peer) {
            if (stream)
                peer->Stop(*stream);
            peer->Unbind();
        }
        RealDriverCplTest::TearDown();
    }
    // A stream open on the first PCM output, as the AVStream driver opens it for a Windows-audio
    // client, through the KS child that the start created.
    void OpenAvStream()
    {
        quel_usb::KsChildDevice* child = nullptr;
        quel_usb::Boundle* output = nullptr;
        // The driver's objects are looked up inside AsDriver(), while the assertions wait until
        // after it: inside the lambda a failed one would leave just the lambda and the setup would
        // go on.
        AsDriver([&] {
            child = static_cast<quel_usb::KsChildDevice*>(Device()->FirstChild());
            quel_usb::BoundleRegistry& r = quel_usb::gUsbAudioDriver->Boundles();
            // The condition on output ends the walk at the first PCM bundle that is not a capture
            // one.
            for (quel_usb::Boundle* b = r.FirstBoundle(); b && !output; b = r.NextBoundle(b))
                if (b->Type() == ZEL_USB_BUNDLE_TYPE_PCM_MULTICHANNEL && !b->IsCapture())
                    output = b;
        });
        ASSERT_NE(child, nullptr);
        ASSERT_NE(output, nullptr);
        peer = std::make_unique<kschildtest::AvsPeer>(Kernel(), Kernel().FindDriver(usbtest::kService)->PlatformModule);
        ASSERT_EQ(peer->Bind(child->GetDeviceObject()), STATUS_SUCCESS);
        stream = &peer->NewStream();
        // Opens at 48000, the rate the page showed as current, so that the stream itself asks for
        // no change.
        ASSERT_TRUE(peer->Acquire(*stream, output->BoundleId(), 48000));
    }

    std::unique_ptr<kschildtest::AvsPeer> peer;
    // Refers to the stream handed out by the peer and is not deleted here; null until a bind has
    // succeeded.
    kschildtest::PeerStream* stream = nullptr;
};

TEST_F(SyncPageRealDriverTest, TheRateListInEachModeAndARateChangeRefusedWhileAnAvStreamStreamIsOpen)
{
    // Manual must come last: the second half of the test picks an entry of the rate list, which is
    // enabled in that mode only.
    struct Case {
        const char* what;
        int radio;
        uint32_t mode;  // what the driver then holds
        bool listEnabled;
    } const cases[] = {
        {"automatic", IDC_SYNC_AUTOMATIC, ZEL_USB_SAMPLE_RATE_SELECTION_AUTOMATIC, false},
        {"manual", IDC_SYNC_MANUAL, ZEL_USB_SAMPLE_RATE_SELECTION_MANUAL, true},
    };
    PlugAndStart();
    cpl.user.SelectTreeItem(cpl.View(), IDC_PAGE_TREE, "Synchronisation");
    cpl.Settle();
    HWND page = cpl.Page(IDD_PAGE_SYNC);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cpl.user.PickRadio(page, c.radio);
        cpl.Settle();
        cpl.user.Click(page, IDC_SYNC_APPLY_MODE);
        cpl.Settle();
        // A start value that is neither of the expected modes, so a read that left it untouched
        // would fail the comparison.
        uint32_t mode = 0xDEAD;
        // Asks the driver over a client of its own, which proves that the mode arrived there and
        // is not just what the page displays.
        InClient([&](CZeluUsbDriver& driver) { EXPECT_EQ(driver.GetSampleRateMode(&mode), 0u); });
        EXPECT_EQ(mode, c.mode);
        const std::vector<std::string> rates = ComboItems(page, IDC_SYNC_RATE_LIST);
        EXPECT_EQ(rates, (std::vector<std::string>{"44.1 kHz", "48.0 kHz", "88.2 kHz", "96.0 kHz", "176.4 kHz",
                                                   "192.0 kHz"}));
        // Must stop the test on failure: a selection of -1 would turn into a huge index in the
        // next check.
        ASSERT_GE(ComboSelection(page, IDC_SYNC_RATE_LIST), 0);
        EXPECT_EQ(rates[static_cast<size_t>(ComboSelection(page, IDC_SYNC_RATE_LIST))], "48.0 kHz");
        EXPECT_EQ(CplProgram::Enabled(page, IDC_SYNC_RATE_LIST), c.listEnabled);
    }

    OpenAvStream();
    cpl.user.SelectComboEntry(page, IDC_SYNC_RATE_LIST, 3);  // 96 kHz
    cpl.Settle();
    ASSERT_TRUE(CplProgram::Enabled(page, IDC_SYNC_APPLY_RATE));
    // Arranged before the click, as the refusal opens its box while the click is being handled.
    cpl.user.AnswerNextMessageBox(IDOK);
    const size_t prompts = cpl.user.Prompts().size();
    cpl.user.Click(page, IDC_SYNC_APPLY_RATE);
    cpl.Settle();
    ASSERT_EQ(cpl.user.Prompts().size(), prompts + 1);
    EXPECT_EQ(cpl.user.Prompts().back().caption, "Error");
    EXPECT_EQ(cpl.user.Prompts().back().text, "Select Sample Rate failed, Audio Streaming is in progress.");
    EXPECT_TRUE(CplProgram::Enabled(page, IDC_SYNC_APPLY_RATE));
    // Nothing was stopped: the stream stays open and the devices run on at their rate.
    ZEL_USB_SAMPLE_RATES record{};
    ZEL_USB_CLIENT_COUNTS counts{};
    // A failed assertion leaves only the lambda; the records then stay zeroed and the comparisons
    // below fail as well.
    InClient([&](CZeluUsbDriver& driver) {
        ASSERT_EQ(driver.GetSampleRates(&record), 0u);
        ASSERT_EQ(driver.DeviceControl(IOCTL_ZEL_USB_GET_CLIENT_COUNTS, nullptr, 0, &counts, sizeof(counts)), 0u);
    });
    EXPECT_EQ(record.CurrentSampleRate, 48000u);
    EXPECT_EQ(counts.AvsStreams, 1u);
}

}  // namespace
