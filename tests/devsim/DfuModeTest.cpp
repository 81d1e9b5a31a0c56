// The device's DFU firmware: entered by a detach and a bus reset, its descriptors, a download with
// its status answers, manifestation and the start of the new image, refusals and dfuERROR, and
// the behaviours a test can ask of it (not entering, busy for ever, an image that does not start,
// an error that sticks, a device that does not come back).
#include <algorithm>

#include <gtest/gtest.h>

#include "WireHelpers.h"
#include "devsim/DefaultDevice.h"

namespace devsim::test {
namespace {

using D = DefaultDevice;
constexpr uint8_t kClassInterface = usb::kTypeClass | usb::kRecipientInterface;
constexpr uint8_t kVendorInterface = usb::kTypeVendor | usb::kRecipientInterface;
constexpr uint16_t kDfuModeInterface = 0;

// The defaults are what GetStatus returns when the answer does not have six bytes. 0xFF is neither
// a DFU state nor a DFU status code, so a test that compares either field then fails as well
// instead of passing by chance.
struct Status {
    uint8_t status = 0xFF;
    uint32_t pollMs = 0;
    uint8_t state = 0xFF;
};

class DfuMode : public ::testing::Test {
protected:
    // A failed assertion here keeps the test body from running. Tests that later replace dev with
    // a new device bypass this step, so those devices start without a configuration and without a
    // host.
    void SetUp() override
    {
        dev->Connect(&host);
        ASSERT_EQ(SetConfiguration(*dev).status, WireStatus::Ok);
    }

    // The detach request only prepares the change; the bus reset after it makes the device switch
    // firmware. Whether DFU mode was really entered is left to the caller, because some behaviours
    // refuse it. The assertion returns from this helper only: after a failed detach the reset is
    // skipped and the calling test goes on.
    void EnterDfuMode()
    {
        ASSERT_EQ(ControlOut(*dev, usb::kTypeVendor | usb::kRecipientDevice, dfu::kVendorDetach, 1000, 0).status,
                  WireStatus::Ok);
        dev->BusReset();
    }
    // Reads the six-byte DFU status: byte 0 is the status, bytes 1 to 3 the poll time-out with the
    // low byte first, byte 4 the state. Bytes 45 23 01 give 0x45 | 0x2300 | 0x10000 = 0x012345. A
    // call is not a passive look: it uses up one of the configured sync, busy or manifest answers,
    // so an extra call shifts the states that later calls see.
    Status GetStatus()
    {
        const auto r = ControlIn(*dev, kClassInterface, dfu::kGetStatus, 0, kDfuModeInterface, 6);
        EXPECT_EQ(r.data.size(), 6u);
        // EXPECT_EQ does not leave the function, so this return keeps the indexing below inside
        // the data.
        if (r.data.size() != 6) return {};
        return {r.data[0], static_cast<uint32_t>(r.data[1] | r.data[2] << 8 | r.data[3] << 16), r.data[4]};
    }
    // The block number travels in wValue and has to count up from 0. An empty vector sends the
    // zero-length block that ends a download.
    WireStatus Dnload(uint16_t block, std::vector<uint8_t> bytes)
    {
        return ControlOut(*dev, kClassInterface, dfu::kDnload, block, 0, std::move(bytes)).status;
    }
    WireStatus ClrStatus() { return ControlOut(*dev, kClassInterface, dfu::kClrStatus, 0, kDfuModeInterface).status; }

    // Declared before dev so that it is destroyed after it: the device holds a pointer to this
    // host from SetUp on.
    RecordingHost host;
    std::unique_ptr<AudioDevice> dev = D::Create();
};

TEST_F(DfuMode, DetachAndResetReEnumerateWithTheDfuInterfaceOnlyAndTheSameIdentity)
{
    // Taken while the normal firmware runs, as the reference for the DFU descriptor and, at the
    // end, for the index of the serial number string.
    const auto normalDevice = GetDescriptor(*dev, usb::kDescDevice, 0, 18).data;
    EnterDfuMode();
    ASSERT_TRUE(dev->InDfuMode());
    const auto dfuDevice = GetDescriptor(*dev, usb::kDescDevice, 0, 18).data;
    ASSERT_EQ(dfuDevice.size(), 18u);
    EXPECT_EQ(dfuDevice[4], 0) << "no interface association class";
    // Vendor and product id, release and string indexes stay: the same device-interface path.
    EXPECT_TRUE(std::equal(dfuDevice.begin() + 8, dfuDevice.end(), normalDevice.begin() + 8));
    const auto all = Walk(FullConfiguration(*dev));
    ASSERT_EQ(all.size(), 3u);  // configuration, DFU interface, functional descriptor
    EXPECT_EQ(all[0].bytes[4], 1) << "one interface";
    EXPECT_EQ(all[1].type(), usb::kDescInterface);
    EXPECT_EQ(all[1].bytes[2], kDfuModeInterface);
    EXPECT_EQ(all[1].bytes[5], usb::kClassApplication);
    EXPECT_EQ(all[1].bytes[6], usb::kSubclassDfu);
    EXPECT_EQ(all[1].bytes[7], dfu::kProtocolDfuMode);
    EXPECT_EQ(all[2].type(), usb::kDescDfuFunctional);
    EXPECT_EQ(all[2].bytes.size(), 9u);

    // Answered without a configuration: the driver selects none in firmware-download mode.
    const Status idle = GetStatus();
    EXPECT_EQ(idle.state, dfu::kStateDfuIdle);
    EXPECT_EQ(idle.status, dfu::kStatusOk);
    EXPECT_EQ(Uac2Get(*dev, uac2::kCur, D::kClockInternal, uac2::kCsSamFreq, 0, 4).reply.status, WireStatus::Stall)
        << "no audio function";
    // The vendor requests for the serial number work in DFU mode too. The value is read back here
    // and must also outlive the reset below.
    EXPECT_EQ(ControlOut(*dev, kVendorInterface, dfu::kVendorSetSerialNumber, 0, kDfuModeInterface, {'A', 'B', 'C'}).status,
              WireStatus::Ok);
    EXPECT_EQ(ControlIn(*dev, kVendorInterface, dfu::kVendorGetSerialNumber, 0, kDfuModeInterface, 8).data,
              (std::vector<uint8_t>{'A', 'B', 'C'}));

    dev->BusReset();  // nothing downloaded: the normal firmware runs again, with the new serial number
    EXPECT_FALSE(dev->InDfuMode());
    // Going back to the old firmware does not count as the start of a downloaded image.
    EXPECT_EQ(dev->ImageStarts(), 0u);
    EXPECT_EQ(Walk(FullConfiguration(*dev)).size(), Walk(D::Create()->ConfigurationBytes()).size());
    // Byte 16 of the device descriptor is iSerialNumber, so this reads the string the host would
    // see as the serial number.
    EXPECT_EQ(dev->StringText(normalDevice[16]), u"ABC");
}

TEST_F(DfuMode, ADownloadIsPolledThroughBusyToIdleThenManifestedAndItsImageStartsAtTheReset)
{
    DfuBehaviour behaviour;
    behaviour.pollTimeoutMs = 0x012345;  // all three bytes of bwPollTimeout
    behaviour.busyAnswers = 2;
    behaviour.manifestAnswers = 1;
    dev->SetDfuBehaviour(behaviour);
    EnterDfuMode();
    const std::vector<std::vector<uint8_t>> blocks = {{1, 2, 3}, {4, 5}, {6}};
    for (uint16_t n = 0; n < blocks.size(); ++n) {
        SCOPED_TRACE(n);
        ASSERT_EQ(Dnload(n, blocks[n]), WireStatus::Ok);
        // The loop matches busyAnswers = 2: a block takes three polls, two busy ones with the
        // time-out and a third that reports dfuDNLOAD_IDLE with time-out 0. The next block may be
        // sent only after that third poll.
        for (int busy = 0; busy < 2; ++busy) {
            const Status s = GetStatus();
            EXPECT_EQ(s.state, dfu::kStateDnBusy);
            EXPECT_EQ(s.pollMs, 0x012345u);
        }
        const Status done = GetStatus();
        EXPECT_EQ(done.state, dfu::kStateDnloadIdle);
        EXPECT_EQ(done.pollMs, 0u);
    }
    EXPECT_EQ(dev->DownloadBlocks(), 3u);
    // The closing empty block carries the next number in the sequence, 3 after blocks 0 to 2. It
    // starts manifestation, and manifestAnswers = 1 gives one dfuMANIFEST answer before idle.
    ASSERT_EQ(Dnload(3, {}), WireStatus::Ok);
    EXPECT_EQ(GetStatus().state, dfu::kStateManifest);
    EXPECT_EQ(GetStatus().state, dfu::kStateDfuIdle) << "manifestation tolerant";
    EXPECT_EQ(dev->DownloadedImage(), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));

    // With a complete image the same reset that otherwise returns to the old firmware starts the
    // new one, and ImageStarts goes from 0 to 1.
    dev->BusReset();
    EXPECT_FALSE(dev->InDfuMode());
    EXPECT_EQ(dev->ImageStarts(), 1u);
    EXPECT_EQ(dev->DfuState(), dfu::kStateAppIdle);
}

TEST_F(DfuMode, RefusedDownloadsEnterDfuErrorWhichClearStatusLeaves)
{
    // One refused block, the blocks accepted before it, and the status code GetStatus must report
    // afterwards.
    struct Case {
        const char* what;
        std::vector<std::pair<uint16_t, std::vector<uint8_t>>> before;  // accepted blocks
        bool polled;  // the accepted blocks were polled to dfuDNLOAD_IDLE
        uint16_t block;
        std::vector<uint8_t> bytes;
        uint8_t status;
    };
    // The first row sends block 2 where 1 is due. The last row sends the right number, 1, but
    // block 0 has not been polled to dfuDNLOAD_IDLE, so the order of requests is what gets it
    // refused.
    const std::vector<Case> cases = {
        {"block out of sequence", {{0, {1}}}, true, 2, {2}, dfu::kStatusErrAddress},
        {"block longer than wTransferSize", {}, true, 0, std::vector<uint8_t>(1025, 7), dfu::kStatusErrStalledPkt},
        {"zero-length block before any data", {}, true, 0, {}, dfu::kStatusErrNotDone},
        {"block while the last one is not polled", {{0, {1}}}, false, 1, {2}, dfu::kStatusErrStalledPkt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dev = D::Create();
        EnterDfuMode();
        // ClrStatus is valid only in dfuERROR. Its stall here must not cause an error itself, or
        // the blocks accepted next would be refused.
        EXPECT_EQ(ClrStatus(), WireStatus::Stall) << "nothing to clear";
        for (const auto& [block, bytes] : c.before) {
            ASSERT_EQ(Dnload(block, bytes), WireStatus::Ok);
            // The default behaviour gives one busy answer per block, hence exactly two polls.
            if (c.polled) {
                EXPECT_EQ(GetStatus().state, dfu::kStateDnBusy);
                EXPECT_EQ(GetStatus().state, dfu::kStateDnloadIdle);
            }
        }
        // The refusal shows twice: the request itself stalls, and the device then stays in
        // dfuERROR, with the reason in the status, until ClrStatus brings it back to dfuIDLE.
        EXPECT_EQ(Dnload(c.block, c.bytes), WireStatus::Stall);
        const Status s = GetStatus();
        EXPECT_EQ(s.state, dfu::kStateError);
        EXPECT_EQ(s.status, c.status);
        EXPECT_EQ(ClrStatus(), WireStatus::Ok);
        EXPECT_EQ(GetStatus().state, dfu::kStateDfuIdle);
    }
}

TEST_F(DfuMode, BehavioursATestCanAskFor)
{
    {
        SCOPED_TRACE("does not enter DFU mode");
        DfuBehaviour b;
        b.entersDfuMode = false;
        dev->SetDfuBehaviour(b);
        EnterDfuMode();
        EXPECT_FALSE(dev->InDfuMode());
        EXPECT_EQ(dev->DfuState(), dfu::kStateAppIdle);
    }
    // The conditional expression below is an lvalue, so it picks which of the two counters is set
    // to kAlways. That counter never runs out, and the device is still in the same state after 100
    // polls.
    for (const uint8_t state : {dfu::kStateDnBusy, dfu::kStateDnloadSync}) {
        SCOPED_TRACE(state == dfu::kStateDnBusy ? "busy for ever" : "synchronising for ever");
        dev = D::Create();
        DfuBehaviour b;
        (state == dfu::kStateDnBusy ? b.busyAnswers : b.syncAnswers) = kAlways;
        dev->SetDfuBehaviour(b);
        EnterDfuMode();
        ASSERT_EQ(Dnload(0, {1}), WireStatus::Ok);
        for (int i = 0; i < 100; ++i) ASSERT_EQ(GetStatus().state, state);
    }
    {
        SCOPED_TRACE("synchronising answers before the busy ones");
        dev = D::Create();
        DfuBehaviour b;
        b.syncAnswers = 2;
        b.busyAnswers = 1;
        b.manifestSyncAnswers = 1;
        b.manifestAnswers = 1;
        b.pollTimeoutMs = 0;
        dev->SetDfuBehaviour(b);
        EnterDfuMode();
        ASSERT_EQ(Dnload(0, {1}), WireStatus::Ok);
        // The sync answers come before the busy ones: 2 sync, 1 busy, then idle make four polls.
        // Manifestation follows the same order with its own two counters, which makes three polls.
        for (uint8_t expected : {dfu::kStateDnloadSync, dfu::kStateDnloadSync, dfu::kStateDnBusy, dfu::kStateDnloadIdle}) {
            const Status s = GetStatus();
            EXPECT_EQ(s.state, expected);
            EXPECT_EQ(s.pollMs, 0u) << "a poll time-out of 0";
        }
        ASSERT_EQ(Dnload(1, {}), WireStatus::Ok);
        for (uint8_t expected : {dfu::kStateManifestSync, dfu::kStateManifest, dfu::kStateDfuIdle})
            EXPECT_EQ(GetStatus().state, expected);
    }
    {
        SCOPED_TRACE("the image could not be started");
        dev = D::Create();
        DfuBehaviour b;
        b.imageStarts = false;
        // With no busy and no manifest answers a single poll reaches the idle state after the
        // block and after the closing empty block.
        b.busyAnswers = 0;
        b.manifestAnswers = 0;
        dev->SetDfuBehaviour(b);
        EnterDfuMode();
        ASSERT_EQ(Dnload(0, {1}), WireStatus::Ok);
        EXPECT_EQ(GetStatus().state, dfu::kStateDnloadIdle);
        ASSERT_EQ(Dnload(1, {}), WireStatus::Ok);
        EXPECT_EQ(GetStatus().state, dfu::kStateDfuIdle);
        // Manifestation has reported success by now; the failure appears only at the reset. The
        // device stays in DFU mode in dfuERROR with errFIRMWARE, and no image start is counted.
        dev->BusReset();
        EXPECT_TRUE(dev->InDfuMode());
        const Status s = GetStatus();
        EXPECT_EQ(s.state, dfu::kStateError);
        EXPECT_EQ(s.status, dfu::kStatusErrFirmware);
        EXPECT_EQ(dev->ImageStarts(), 0u);
    }
    {
        SCOPED_TRACE("the error sticks");
        dev = D::Create();
        DfuBehaviour b;
        b.errorSticks = true;
        dev->SetDfuBehaviour(b);
        EnterDfuMode();
        // An empty first block is the shortest way into dfuERROR. ClrStatus is then answered with
        // Ok each time, yet the state does not change.
        EXPECT_EQ(Dnload(0, {}), WireStatus::Stall);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(ClrStatus(), WireStatus::Ok);
            EXPECT_EQ(GetStatus().state, dfu::kStateError);
        }
    }
    {
        SCOPED_TRACE("a download cut short by a reset");
        dev = D::Create();
        EnterDfuMode();
        ASSERT_EQ(Dnload(0, {1}), WireStatus::Ok);
        // One accepted block is enough to lose the old firmware: unlike a reset before any
        // download, this one leads back to dfuIDLE in DFU mode.
        dev->BusReset();
        EXPECT_TRUE(dev->InDfuMode()) << "no firmware to start";
        EXPECT_EQ(GetStatus().state, dfu::kStateDfuIdle);
    }
    {
        SCOPED_TRACE("stays in appDETACH");
        dev = D::Create();
        DfuBehaviour b;
        b.staysDetached = true;
        dev->SetDfuBehaviour(b);
        EnterDfuMode();
        // The second reset after the detach, the first being in EnterDfuMode. Neither takes the
        // device out of appDETACH.
        dev->BusReset();
        EXPECT_FALSE(dev->InDfuMode());
        EXPECT_EQ(dev->DfuState(), dfu::kStateAppDetach);
    }
    {
        SCOPED_TRACE("does not come back");
        dev = D::Create();
        // This host lives only in this block while dev belongs to the fixture, so the device must
        // be disconnected from it before the block ends.
        RecordingHost gone;
        dev->Connect(&gone);
        DfuBehaviour b;
        b.comesBack = false;
        dev->SetDfuBehaviour(b);
        EnterDfuMode();
        EXPECT_TRUE(dev->Gone());
        EXPECT_EQ(gone.detached, 1);
        dev->Connect(nullptr);
    }
}

// With WillDetach the device leaves the bus by itself once the detach request is done and comes
// back with its DFU firmware: the host sees a detach-attach sequence and sends no reset.
TEST(DfuSelfDetach, TheDeviceLeavesTheBusAfterTheDetachAndComesBackInDfuMode)
{
    // reattaches is the number of announced returns, vanished the number of times the host is told
    // that the device has left for good.
    struct Case {
        const char* what;
        DfuBehaviour behaviour;
        size_t reattaches;
        int vanished;
        bool dfuMode;
        uint8_t state;
    };
    DfuBehaviour away;
    away.awayMs = 250;
    DfuBehaviour stays;
    stays.leavesBus = false;
    DfuBehaviour normal;
    normal.entersDfuMode = false;
    DfuBehaviour gone;
    gone.comesBack = false;
    // In the last row the device has already switched to its DFU firmware when it stays away, so
    // it reports DFU mode although the host cannot reach it.
    const std::vector<Case> cases = {
        {"leaves and comes back", away, 1, 0, true, dfu::kStateDfuIdle},
        {"never leaves", stays, 0, 0, false, dfu::kStateAppDetach},
        {"comes back with its normal firmware", normal, 1, 0, false, dfu::kStateAppIdle},
        {"never comes back", gone, 0, 1, true, dfu::kStateDfuIdle},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The attribute has to be set before the device is built from the description.
        DeviceDescription description = D::Description();
        description.dfu->attributes |= dfu::kAttrWillDetach;
        AudioDevice dev(description);
        RecordingHost host;
        dev.Connect(&host);
        ASSERT_EQ(SetConfiguration(dev).status, WireStatus::Ok);
        dev.SetDfuBehaviour(c.behaviour);
        // No reset follows: the device switches within this request, and BusResets stays 0.
        EXPECT_EQ(ControlOut(dev, usb::kTypeVendor | usb::kRecipientDevice, dfu::kVendorDetach, 1000, 0).status,
                  WireStatus::Ok)
            << "the request is done before the device leaves";
        ASSERT_EQ(host.reattaching.size(), c.reattaches);
        if (c.reattaches) {
            // High speed has 8 microframes per millisecond, so awayMs = 250 becomes 2000.
            EXPECT_EQ(host.reattaching[0], uint64_t{c.behaviour.awayMs} * 8) << "microframes away";
        }
        EXPECT_EQ(host.detached, c.vanished);
        EXPECT_EQ(dev.InDfuMode(), c.dfuMode);
        EXPECT_EQ(dev.DfuState(), c.state);
        EXPECT_EQ(dev.BusResets(), 0u);
        EXPECT_EQ(dev.Configured(), c.state == dfu::kStateAppDetach) << "it comes back unconfigured";
        // The host is declared after the device and is destroyed first, so the pointer to it is
        // dropped here.
        dev.Connect(nullptr);
    }
}

}  // namespace
}  // namespace devsim::test
