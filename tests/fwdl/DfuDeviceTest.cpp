// The library's device object on the real driver and the simulated device: identity and DFU
// descriptors, the switch into DFU mode (detach, port cycle, re-enumeration, re-open) and back,
// the serial number written and read through DFU mode, and malformed DFU descriptors (all on the
// virtual clock).
#include <cstring>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "DeviceFixture.h"
#include "DfuDevice.h"
#include "ZeluDeviceSet.h"
#include "devsim/DefaultDevice.h"
#include "devsim/UsbConstants.h"
#include "ntstatus.h"
#include "platform/kernel/Kernel.h"
#include "platform/kernel/PnpManager.h"
#include "zelusb/Status.h"

using namespace fwdltest;
using quel_fwdl::DFU_STATE_DNBUSY;
using quel_fwdl::DfuDevice;
using quel_fwdl::ZeluDeviceSet;
namespace dfu = devsim::dfu;
namespace usb = devsim::usb;

namespace {

// Adds the two library objects to the device fixture. They belong to the program's process, so a
// test touches them inside host->Run or on a program thread, while the simulated device and port
// are read directly. Open takes the list held by set, so set has to be enumerated again after a
// device has been replaced.
class DfuDeviceTest : public DeviceFixture {
protected:
    void SetUp() override
    {
        DeviceFixture::SetUp();
        host->Run([&] {
            set = std::make_unique<ZeluDeviceSet>();
            dfuDevice = std::make_unique<DfuDevice>();
            ASSERT_EQ(set->Enumerate(ZEL_USB_INTERFACE_STRING), 0u);
        });
    }
    void TearDown() override
    {
        // Both objects are released inside the process, and before the base TearDown, which
        // unloads the library their code comes from.
        host->Run([&] {
            dfuDevice.reset();
            set.reset();
        });
        DeviceFixture::TearDown();
    }

    uint32_t Open()
    {
        // The result starts as 1 so that a body that never ran cannot pass for success. Member
        // index 0 is enough because there is one simulated device.
        uint32_t result = 1;
        host->Run([&] { result = dfuDevice->OpenDevice(set->List(), &kInterfaceClass, 0); });
        return result;
    }
    // On a thread of the program while Plug and Play and the bus run on.
    template <class F>
    void OnProgramThread(F body)
    {
        // The body may capture the caller's locals by reference, because Join returns after the
        // thread has ended. The callers depend on that when they read their results on the next
        // line.
        Join(machine.GetScheduler().CreateThread("program worker", &host->Process(), false, body));
    }
    // Expects tracking to be off on entry and leaves it on, whatever the switch returns. The
    // caller ends it with StopPnPTracking or Close, otherwise the next call fails its first check.
    // On return, state holds what the switch reported.
    uint32_t SwitchToDfu(uint8_t* state)
    {
        uint32_t result = 1;
        OnProgramThread([&] {
            EXPECT_EQ(dfuDevice->StartPnPTracking(), 0u);
            result = dfuDevice->SwitchDeviceToDfu(state);
        });
        return result;
    }
    std::vector<devsim::ControlRecord> VendorRequests(uint8_t request)
    {
        std::vector<devsim::ControlRecord> found;
        // Only the type bits of bmRequestType are compared, so requests in both directions and to
        // any recipient count, while a class request with the same bRequest number does not.
        for (const auto& r : device->Requests())
            if ((r.setup.bmRequestType & usb::kTypeMask) == usb::kTypeVendor && r.setup.bRequest == request)
                found.push_back(r);
        return found;
    }

    // A fresh device of this description on the port, enumerated again.
    void ReplaceDevice(const devsim::DeviceDescription& description)
    {
        // Unplug dereferences port, which is null while the device is away. The old device must be
        // off the bus before the assignment below destroys it. The new object starts with its own
        // counters and request log, so a test can expect absolute counts in each case.
        if (port)
            Unplug();
        device = std::make_unique<devsim::AudioDevice>(description);
        Replug();
        // The list from before the exchange describes the old arrival, so a later Open needs a new
        // one.
        host->Run([&] { ASSERT_EQ(set->Enumerate(ZEL_USB_INTERFACE_STRING), 0u); });
    }

    // Long enough for every well-behaved re-enumeration here, short enough that a device that
    // never comes back costs little streaming on the virtual clock.
    static constexpr uint32_t kShortReopenMs = 5000;

    std::unique_ptr<ZeluDeviceSet> set;
    std::unique_ptr<DfuDevice> dfuDevice;
};

TEST_F(DfuDeviceTest, OpenReadsTheIdentityAndTheRuntimeDfuDescriptors)
{
    ASSERT_EQ(Open(), 0u);
    host->Run([&] {
        EXPECT_EQ(dfuDevice->VendorId(), 0x1234);
        EXPECT_EQ(dfuDevice->ProductId(), 0x5678);
        char16_t serial[32];
        dfuDevice->CopySerialNumber(serial, std::size(serial));
        // The device keeps its serial number as narrow text. Widening it character by character is
        // enough because it is ASCII.
        const std::string expected = device->SerialNumber();
        EXPECT_EQ(std::u16string(serial), std::u16string(expected.begin(), expected.end()));
        EXPECT_EQ(dfuDevice->DfuInterfaceNumber(), *device->Layout().dfu);
        EXPECT_EQ(dfuDevice->DfuAttributes(), dfu::kAttrCanDownload | dfu::kAttrManifestationTolerant);
        EXPECT_EQ(dfuDevice->DetachTimeout(), 1000);
        EXPECT_EQ(dfuDevice->TransferSize(), 1024);
        // A second open on an open object is refused. The values read by the first one stay until
        // Close.
        EXPECT_EQ(dfuDevice->OpenDevice(set->List(), &kInterfaceClass, 0), ZEL_USB_STATUS_INVALID_STATE);
        dfuDevice->Close();
        // Close also drops what the open had read, so the identity and the DFU values read as 0
        // afterwards.
        EXPECT_EQ(dfuDevice->VendorId(), 0);
        EXPECT_EQ(dfuDevice->TransferSize(), 0);
        EXPECT_FALSE(dfuDevice->IsOpen());
    });
}

TEST_F(DfuDeviceTest, TheDeviceIsSwitchedIntoDfuModeAndBackOnTheSamePath)
{
    ASSERT_EQ(Open(), 0u);
    std::string path;
    host->Run([&] { path = dfuDevice->DevicePath(); });
    // 0xFF is no DFU state, so the check after the switch proves that the state was written.
    uint8_t state = 0xFF;
    ASSERT_EQ(SwitchToDfu(&state), 0u);
    EXPECT_EQ(state, dfu::kStateDfuIdle);
    EXPECT_TRUE(device->InDfuMode());
    EXPECT_EQ(device->DfuDetaches(), 1u);
    // This device does not announce that it detaches itself, so the switch follows its one detach
    // request with one port cycle, and the device comes back with its DFU firmware.
    EXPECT_EQ(port->CycleCount(), 1);
    host->Run([&] {
        EXPECT_EQ(dfuDevice->DevicePath(), path);
        EXPECT_EQ(dfuDevice->DfuInterfaceNumber(), 0) << "the DFU firmware's descriptors were read again";
        EXPECT_EQ(dfuDevice->ProductId(), 0x5678);
    });

    // Already in dfuIDLE: no detach and no cycle.
    OnProgramThread([&] { EXPECT_EQ(dfuDevice->SwitchDeviceToDfu(&state), 0u); });
    EXPECT_EQ(device->DfuDetaches(), 1u);
    EXPECT_EQ(port->CycleCount(), 1);

    OnProgramThread([&] {
        EXPECT_EQ(dfuDevice->SwitchDeviceBackFromDfu(&state), 0u);
        dfuDevice->StopPnPTracking();
    });
    EXPECT_EQ(state, dfu::kStateAppIdle);
    EXPECT_FALSE(device->InDfuMode());
    // The counter runs on from the switch into DFU mode: one cycle on the way in, none for the
    // repeated call, one on the way back.
    EXPECT_EQ(port->CycleCount(), 2);
    host->Run([&] { EXPECT_EQ(dfuDevice->DfuInterfaceNumber(), *device->Layout().dfu); });
}

// A device that detaches itself leaves the bus after the detach and comes back on its own: no
// port cycle, no reset; the switch waits for it within the re-open time-out.
TEST_F(DfuDeviceTest, ADeviceThatDetachesItselfIsNotPortCycled)
{
    struct Case {
        const char* what;
        devsim::DfuBehaviour behaviour;
        uint32_t result;
        uint8_t state;
        bool dfuMode;
    };
    // Each behaviour changes one thing: the time away, whether the device leaves the bus at all,
    // and which firmware it returns with.
    devsim::DfuBehaviour away;
    away.awayMs = 1500;
    devsim::DfuBehaviour stays;
    stays.leavesBus = false;
    devsim::DfuBehaviour normal;
    normal.entersDfuMode = false;
    const std::vector<Case> cases = {
        {"leaves and comes back", away, 0, dfu::kStateDfuIdle, true},
        {"never leaves", stays, ZELUFWDL_REOPEN_TIMEOUT, dfu::kStateAppIdle, false},
        {"comes back with its normal firmware", normal, ZELUFWDL_OPERATION_FAILED, dfu::kStateAppIdle, false},
    };
    devsim::DeviceDescription description = devsim::DefaultDevice::Description();
    // This attribute makes the switch leave the port alone. Without it the device would be cycled
    // as in the test before, and the zero cycle count below would not hold.
    description.dfu->attributes |= dfu::kAttrWillDetach;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ReplaceDevice(description);
        device->SetDfuBehaviour(c.behaviour);
        ASSERT_EQ(Open(), 0u);
        uint8_t state = 0xFF;
        uint32_t took = 0;
        uint32_t result = 1;
        OnProgramThread([&] {
            // The case that never leaves the bus waits out this whole time-out, so it is cut to
            // 5000 ms.
            dfuDevice->SetTimeout(ZELUFWDL_TIMEOUT_REOPEN, kShortReopenMs);
            const DWORD start = GetTickCount();
            EXPECT_EQ(dfuDevice->StartPnPTracking(), 0u);
            result = dfuDevice->SwitchDeviceToDfu(&state);
            took = GetTickCount() - start;
            // Closing also ends tracking, which the next case needs because it starts tracking
            // again on the same object.
            dfuDevice->Close();
        });
        EXPECT_EQ(result, c.result);
        // The state is filled in on failure too: both failing cases report appIDLE, the state of a
        // device still running its normal firmware.
        EXPECT_EQ(state, c.state);
        EXPECT_EQ(device->DfuDetaches(), 1u);
        EXPECT_EQ(device->InDfuMode(), c.dfuMode);
        EXPECT_EQ(port->CycleCount(), 0);
        EXPECT_EQ(device->BusResets(), 0u);
        if (c.result == 0) {
            // The device is away for 1500 ms, so a faster success would mean that the switch had
            // not waited for its return.
            EXPECT_GE(took, c.behaviour.awayMs) << "waited for the device to come back";
        }
        if (c.result == ZELUFWDL_REOPEN_TIMEOUT) {
            EXPECT_GE(took, kShortReopenMs);
        }
    }
}

TEST_F(DfuDeviceTest, SwitchFailuresEndWithTheirCodes)
{
    struct Case {
        const char* what;
        devsim::DfuBehaviour behaviour;
        std::optional<devsim::ControlFault> fault;
        uint32_t result;
        bool open;  // the object is still open afterwards
    };
    devsim::DfuBehaviour stays;
    stays.entersDfuMode = false;
    devsim::DfuBehaviour gone;
    gone.comesBack = false;
    // 0xA1 is a class request to an interface with data from the device. The vendor requests of
    // the switch therefore do not match, and the fault hits status requests alone.
    const auto getStatus = devsim::RequestMatch{.requestType = 0xA1, .request = dfu::kGetStatus};
    const auto statusFails = devsim::ControlFault{getStatus, devsim::ControlAction::Stall, 0, 0, 1};
    // The status request after the detach and the re-open (the first is let through).
    const auto statusShort = devsim::ControlFault{getStatus, devsim::ControlAction::Short, 5, 1, 1};
    const auto detachFails = devsim::ControlFault{devsim::RequestMatch::Vendor(dfu::kVendorDetach)};
    const std::vector<Case> cases = {
        {"appIDLE again after the detach", stays, std::nullopt, ZELUFWDL_OPERATION_FAILED, true},
        {"never comes back", gone, std::nullopt, ZELUFWDL_REOPEN_TIMEOUT, false},
        {"detach refused", {}, detachFails, ZELUFWDL_REQUEST_FAILED, true},
        // The first status request fails: appIDLE is assumed and the switch goes on.
        {"no status in the normal firmware", {}, statusFails, 0, true},
        {"a short status answer after the detach", {}, statusShort, ZELUFWDL_INVALID_DEVICE_DATA, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // One device serves several cases here, so behaviour and faults are set anew each time,
        // before Open sends its first request.
        device->SetDfuBehaviour(c.behaviour);
        device->ClearFaults();
        if (c.fault)
            device->Inject(*c.fault);
        ASSERT_EQ(Open(), 0u);
        uint8_t state = 0xFF;
        EXPECT_EQ(SwitchToDfu(&state), c.result);
        host->Run([&] {
            // A failed switch does not by itself close the object. It ends up closed in the one
            // case where the re-open ran out of time. The calls below work for both outcomes.
            EXPECT_EQ(dfuDevice->IsOpen(), c.open);
            dfuDevice->StopPnPTracking();
            dfuDevice->Close();
        });
        // Back to a device in its normal firmware for the next case.
        device->ClearFaults();
        // The behaviour is reset before the device is brought back, otherwise the case's failure
        // would also act on the switch back below.
        device->SetDfuBehaviour({});
        // A device that is off the bus or gone is replaced by a new one. One left in DFU mode, as
        // after the short status answer, is switched back. One still in its normal firmware, as
        // after the refused detach, needs nothing.
        if (!port || device->Gone()) {
            if (port)
                Unplug();
            device = std::make_unique<devsim::AudioDevice>(devsim::DefaultDevice::Description());
            Replug();
        } else if (device->InDfuMode()) {
            OnProgramThread([&] {
                // The object was closed above, so it is opened again. The earlier list still
                // serves, because the device keeps its path in DFU mode.
                ASSERT_EQ(dfuDevice->OpenDevice(set->List(), &kInterfaceClass, 0), 0u);
                dfuDevice->StartPnPTracking();
                EXPECT_EQ(dfuDevice->SwitchDeviceBackFromDfu(&state), 0u);
                dfuDevice->StopPnPTracking();
                dfuDevice->Close();
            });
        }
        host->Run([&] { ASSERT_EQ(set->Enumerate(ZEL_USB_INTERFACE_STRING), 0u); });
    }
}

// A device that keeps answering appDETACH after every port cycle and re-open never reaches its
// DFU firmware: the switch gives up after a bounded number of rounds.
TEST_F(DfuDeviceTest, ADeviceThatStaysInAppDetachEndsTheSwitchAfterBoundedCycles)
{
    devsim::DfuBehaviour stays;
    stays.staysDetached = true;
    device->SetDfuBehaviour(stays);
    ASSERT_EQ(Open(), 0u);
    uint8_t state = 0xFF;
    EXPECT_EQ(SwitchToDfu(&state), ZELUFWDL_OPERATION_FAILED);
    EXPECT_EQ(state, dfu::kStateAppDetach);
    // The detach is sent once; the later rounds repeat just the port cycle and the re-open.
    EXPECT_EQ(device->DfuDetaches(), 1u);
    EXPECT_EQ(port->CycleCount(), static_cast<int>(DfuDevice::kMaxSwitchRounds) - 1)
        << "one round for the detach, each other one a cycle and a re-open";
    host->Run([&] {
        // Each re-open succeeded and only the state was wrong, so the object stays open and its
        // tracking has to be stopped here.
        EXPECT_TRUE(dfuDevice->IsOpen());
        dfuDevice->StopPnPTracking();
    });
}

// The device is back on its path, but opening it fails for a while: the re-open tries every
// 100 ms within its time-out, in both directions; past the time-out the switch ends with 24 and
// the object is closed.
TEST_F(DfuDeviceTest, ADeviceThatComesBackUnopenableIsRetriedWithinTheReopenTimeout)
{
    struct Case {
        const char* what;
        // A case refuses opens either by number or by time, and the other value is 0. With five
        // refused tries at 0, 100, 200, 300 and 400 ms, the sixth opens at 500 ms, which gives
        // that case its lower bound.
        uint32_t tries;
        uint32_t forMs;
        uint32_t result;
        uint32_t atLeastMs;  // of the re-open's waiting for the device to open
    };
    const std::vector<Case> cases = {
        {"five refused tries", 5, 0, 0, 500},
        {"refused for 3 s", 0, 3000, 0, 3000},
        {"refused past the re-open time-out", 0, 2 * kShortReopenMs, ZELUFWDL_REOPEN_TIMEOUT, kShortReopenMs},
    };
    auto& interfaces = machine.GetKernel().Pnp().Interfaces();
    for (bool back : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(back ? "back from DFU mode: " : "into DFU mode: ") + c.what);
            ReplaceDevice(devsim::DefaultDevice::Description());
            ASSERT_EQ(Open(), 0u);
            uint8_t state = 0xFF;
            if (back) {
                ASSERT_EQ(SwitchToDfu(&state), 0u);
            }
            // This comes after the switch into DFU mode, whose own arrival would otherwise use up
            // the refusals meant for the way back.
            interfaces.RefuseOpensAfterNextArrival(kInterfaceClass, STATUS_DEVICE_NOT_READY, c.tries,
                                                   platform::Milliseconds(c.forMs));
            uint32_t result = 1;
            uint32_t took = 0;
            OnProgramThread([&] {
                dfuDevice->SetTimeout(ZELUFWDL_TIMEOUT_REOPEN, kShortReopenMs);
                // On the way back, tracking is already on from SwitchToDfu, and starting it twice
                // would be an error.
                if (!back) {
                    EXPECT_EQ(dfuDevice->StartPnPTracking(), 0u);
                }
                const DWORD start = GetTickCount();
                result = back ? dfuDevice->SwitchDeviceBackFromDfu(&state) : dfuDevice->SwitchDeviceToDfu(&state);
                took = GetTickCount() - start;
                // Success and an open object go together here: running out of time closes it.
                EXPECT_EQ(dfuDevice->IsOpen(), result == 0);
                dfuDevice->Close();
            });
            EXPECT_EQ(result, c.result);
            EXPECT_GE(took, c.atLeastMs);
            if (result == 0) {
                EXPECT_LT(took, kShortReopenMs);
                EXPECT_EQ(state, back ? dfu::kStateAppIdle : dfu::kStateDfuIdle);
            }
            // The device changes its firmware even when the program cannot open it in time, so
            // this holds for the failing case as well.
            EXPECT_EQ(device->InDfuMode(), !back);
        }
    }
}

TEST_F(DfuDeviceTest, ADfuErrorThatClearStatusDoesNotLeaveEndsTheSwitch)
{
    ASSERT_EQ(Open(), 0u);
    uint8_t state = 0xFF;
    ASSERT_EQ(SwitchToDfu(&state), 0u);
    devsim::DfuBehaviour sticks;
    sticks.errorSticks = true;
    device->SetDfuBehaviour(sticks);
    // The log is emptied so that the count below covers the requests of this step and none from
    // the first switch.
    device->ClearRequests();
    OnProgramThread([&] {
        // A download of length 0 marks the end of a transfer. In dfuIDLE, with no block sent
        // before, the device refuses it and enters dfuERROR, which is the state the next call has
        // to deal with.
        EXPECT_EQ(dfuDevice->DfuDnload(nullptr, 0), ZELUFWDL_REQUEST_FAILED) << "no block before the end";
        EXPECT_EQ(dfuDevice->SwitchDeviceToDfu(&state), ZELUFWDL_OPERATION_FAILED);
        dfuDevice->StopPnPTracking();
    });
    EXPECT_EQ(state, dfu::kStateError);
    size_t clears = 0;
    for (const auto& r : device->Requests())
        clears += r.setup.bmRequestType == 0x21 && r.setup.bRequest == dfu::kClrStatus;
    // The error never clears, so the switch uses up its allowed attempts and then gives up instead
    // of looping. 0x21 above is a class request to an interface with data to the device.
    EXPECT_EQ(clears, DfuDevice::kMaxClearStatusAttempts);
}

// The budget test of the download's polling on a device that stays busy: it sleeps the poll
// time-outs while the budget left is greater, and a poll time-out of 0 still uses the budget up.
TEST_F(DfuDeviceTest, PollingABusyDeviceEndsWhenItsBudgetIsUsedUp)
{
    struct Case {
        // With a budget of 1000 and a poll time-out of 100, nine sleeps leave 100, which is not
        // greater than 100, so the polling ends after 900 ms. A time-out of 1000 fails the test at
        // once. A time-out of 0 is charged as 1 ms, so 999 sleeps leave 1 and the next is refused.
        uint32_t pollMs;
        uint32_t sleeps;
        uint32_t sleptMs;
    };
    const std::vector<Case> cases = {
        {100, 9, 900},
        {1000, 0, 0},
        {0, 999, 999},  // each costs 1 ms: without that the polling never ends
    };
    ASSERT_EQ(Open(), 0u);
    uint8_t state = 0xFF;
    ASSERT_EQ(SwitchToDfu(&state), 0u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pollMs);
        devsim::DfuBehaviour busy;
        busy.busyAnswers = devsim::kAlways;
        busy.pollTimeoutMs = c.pollMs;
        device->SetDfuBehaviour(busy);
        uint32_t sleeps = 0;
        uint32_t slept = 0;
        OnProgramThread([&] {
            const uint8_t data[4] = {1, 2, 3, 4};
            // A first block from dfuIDLE: the device does not check the number.
            dfuDevice->SetPollingBudget(1000);
            ASSERT_EQ(dfuDevice->DfuDnload(data, sizeof(data)), 0u);
            // The loop needs one status before it starts, since both LastState and the poll
            // time-out come from the last answer.
            ASSERT_EQ(dfuDevice->DfuGetStatus(), 0u);
            const DWORD start = GetTickCount();
            // The state is tested first, so a device that is no longer busy costs nothing from the
            // budget.
            while (dfuDevice->LastState() == DFU_STATE_DNBUSY && dfuDevice->SpendPollTimeout()) {
                ++sleeps;
                ASSERT_EQ(dfuDevice->DfuGetStatus(), 0u);
            }
            // The time is taken from the budget and not the clock, which makes the exact
            // comparison with sleptMs possible.
            slept = 1000 - dfuDevice->PollingBudget();
            // The status requests take their bus time besides.
            EXPECT_GE(GetTickCount() - start, slept);
        });
        EXPECT_EQ(sleeps, c.sleeps);
        EXPECT_EQ(slept, c.sleptMs);
        // Back to dfuIDLE for the next case: a reset drops the download cut short.
        OnProgramThread([&] {
            // Waiting for the removal and arrival requires tracking, which has been on since
            // SwitchToDfu and is kept until after the loop.
            EXPECT_EQ(dfuDevice->CyclePort(), 0u);
            EXPECT_EQ(dfuDevice->CloseAndReopen(true, 60000), 0u);
        });
        // The next case sends its first block straight away, so the test stops here if the device
        // came back in its normal firmware.
        ASSERT_TRUE(device->InDfuMode());
    }
    host->Run([&] { dfuDevice->StopPnPTracking(); });
}

TEST_F(DfuDeviceTest, TheBlockSizeIsTheTransferSizeUpTo4096AndATransferSizeOf0IsRefused)
{
    struct Case {
        uint16_t transferSize;
        uint32_t result;
        uint32_t blockSize;
    };
    const std::vector<Case> cases = {{64, 0, 64}, {4096, 0, 4096}, {8192, 0, 4096}, {0, ZELUFWDL_INVALID_DEVICE_DATA, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.transferSize);
        devsim::DeviceDescription description = devsim::DefaultDevice::Description();
        description.dfu->transferSize = c.transferSize;
        ReplaceDevice(description);
        // A transfer size of 0 does not prevent opening; it is refused when the block size is
        // asked for.
        ASSERT_EQ(Open(), 0u);
        host->Run([&] {
            // Starting from 1 shows that a refusal sets the size to 0 and does not leave it
            // untouched.
            uint32_t size = 1;
            EXPECT_EQ(dfuDevice->DownloadBlockSize(&size), c.result);
            EXPECT_EQ(size, c.blockSize);
            dfuDevice->Close();
        });
    }
}

TEST_F(DfuDeviceTest, TheSerialNumberIsWrittenAndReadThroughDfuMode)
{
    ASSERT_EQ(Open(), 0u);
    uint32_t first = 1, second = 1;
    OnProgramThread([&] {
        // One call makes the whole round trip: it starts tracking, switches into DFU mode, writes,
        // switches back and stops tracking. Two calls therefore give two detaches and four port
        // cycles, and neither needs tracking started by the caller.
        first = dfuDevice->SetSerialNumber("ABC123");
        second = dfuDevice->SetSerialNumber("ABC123");
    });
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(second, 0u) << "the first call ended its tracking";
    EXPECT_EQ(device->DfuDetaches(), 2u);
    EXPECT_EQ(port->CycleCount(), 4);
    const auto writes = VendorRequests(dfu::kVendorSetSerialNumber);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].setup.wLength, 6);
    EXPECT_EQ(writes[0].setup.wIndex, 0) << "the DFU firmware's interface";
    EXPECT_EQ(std::string(writes[0].data.begin(), writes[0].data.end()), "ABC123");
    EXPECT_EQ(device->SerialNumber(), "ABC123");
    EXPECT_FALSE(device->InDfuMode());
    host->Run([&] {
        EXPECT_FALSE(dfuDevice->IsTracking());
        char16_t serial[8];
        dfuDevice->CopySerialNumber(serial, std::size(serial));
        EXPECT_EQ(std::u16string(serial), u"ABC123") << "read again at the re-open";
    });

    // The buffer starts without a terminator, so the string comparison below holds only if the
    // call writes one.
    char text[4] = {'x', 'x', 'x', 'x'};
    char* buffer = text;
    uint32_t read = 1;
    // The size counts the terminator: of "ABC123", a 4-byte buffer receives "ABC" and the closing
    // zero, although the request itself asks for all 4 bytes.
    OnProgramThread([&] { read = dfuDevice->GetSerialNumber(&buffer, sizeof(text)); });
    EXPECT_EQ(read, 0u);
    EXPECT_STREQ(text, "ABC");
    const auto reads = VendorRequests(dfu::kVendorGetSerialNumber);
    // The log covers the whole test, so this also shows that writing the serial number sends no
    // vendor read.
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].setup.wLength, 4);
}

TEST_F(DfuDeviceTest, SerialNumberRefusalsSendNothing)
{
    // A pointer to a null buffer is a different mistake from a null pointer argument, and both are
    // tried below.
    char* none = nullptr;
    host->Run([&] {
        EXPECT_EQ(dfuDevice->SetSerialNumber("A"), ZELUFWDL_NO_OPEN_DEVICE);
        EXPECT_EQ(dfuDevice->GetSerialNumber(&none, 4), ZELUFWDL_NO_OPEN_DEVICE);
    });
    ASSERT_EQ(Open(), 0u);
    // Opening has sent its own descriptor requests. With those removed, an empty log at the end
    // proves that each call was refused before anything was sent.
    device->ClearRequests();
    // wLength is 16 bits wide: 65536 characters would go out as a zero-length request.
    const std::string tooLong(DfuDevice::kMaxSerialNumberLength + 1, 'S');
    char text[4];
    char* buffer = text;
    host->Run([&] {
        EXPECT_EQ(dfuDevice->SetSerialNumber(nullptr), ZELUFWDL_INVALID_PARAMETER);
        EXPECT_EQ(dfuDevice->SetSerialNumber(tooLong.c_str()), ZELUFWDL_INVALID_PARAMETER);
        EXPECT_EQ(dfuDevice->GetSerialNumber(nullptr, 4), ZELUFWDL_INVALID_PARAMETER);
        EXPECT_EQ(dfuDevice->VendorGetSerialNumber(&none, 4), ZELUFWDL_INVALID_PARAMETER);
        EXPECT_EQ(dfuDevice->VendorGetSerialNumber(&buffer, 0), ZELUFWDL_INVALID_PARAMETER);
        // The refusals come before tracking is started, so there is nothing left to stop.
        EXPECT_FALSE(dfuDevice->IsTracking());
    });
    EXPECT_TRUE(device->Requests().empty());
    EXPECT_EQ(device->DfuDetaches(), 0u);
}

TEST_F(DfuDeviceTest, MalformedDfuDescriptorsAreRefused)
{
    struct Case {
        const char* what;
        // Changes a case's own copies of the two descriptors. An edit that adds or removes bytes
        // also corrects wTotalLength, so that the length is not a second error hiding the intended
        // one.
        std::function<void(std::vector<uint8_t>& configuration, std::vector<uint8_t>& deviceDescriptor)> edit;
        uint32_t result;
    };
    // Walks the descriptors by their bLength, starting behind the 9-byte configuration descriptor,
    // and returns the offset of the first interface descriptor of the application-specific class,
    // or 0 if there is none. A zero bLength would stop it from advancing, so it is used on bytes
    // whose lengths are still intact. From that offset, +5 is the class, +7 the protocol and +9
    // the start of the functional descriptor.
    auto dfuInterfaceAt = [](std::vector<uint8_t>& c) {
        for (size_t p = 9; p + 8 < c.size(); p += c[p])
            if (c[p + 1] == usb::kDescInterface && c[p + 5] == usb::kClassApplication) return p;
        return size_t{0};
    };
    // wTotalLength is little-endian in bytes 2 and 3: a total of 300 is stored as 0x2C, 0x01.
    auto setTotal = [](std::vector<uint8_t>& c, size_t total) {
        c[2] = static_cast<uint8_t>(total);
        c[3] = static_cast<uint8_t>(total >> 8);
    };
    const std::vector<Case> cases = {
        {"interface bLength 10 before the DFU interface",
         [&](auto& c, auto&) {
             // The inserted byte lands at offset 18, directly behind the first interface
             // descriptor, which occupies 9 to 17. With bLength raised to 10 the walk still meets
             // the next descriptor exactly, so the refusal is about the odd length alone.
             c.insert(c.begin() + 9 + 9, 0);  // the first interface grows by one byte
             c[9] = 10;
             setTotal(c, c.size());
         },
         ZELUFWDL_INVALID_DEVICE_DATA},
        {"protocol 0 with a 9-byte functional descriptor",
         [&](auto& c, auto&) { c[dfuInterfaceAt(c) + 7] = 0; }, ZELUFWDL_INVALID_DEVICE_DATA},
        {"protocol 1 with a 7-byte functional descriptor",
         [&](auto& c, auto&) {
             const size_t f = dfuInterfaceAt(c) + 9;
             c[f] = 7;
             // Removes the last two bytes of the 9-byte form, its version field, which leaves the
             // older 7-byte form.
             c.erase(c.begin() + f + 7, c.begin() + f + 9);
             setTotal(c, c.size());
         },
         ZELUFWDL_INVALID_DEVICE_DATA},
        {"protocol 0 with a 7-byte functional descriptor",
         [&](auto& c, auto&) {
             // Changing the protocol does not disturb the search, which looks at the class.
             // Protocol 0 belongs with the 7-byte form, so this pair is accepted, while the two
             // mixed pairs above are refused.
             const size_t f = dfuInterfaceAt(c) + 9;
             c[dfuInterfaceAt(c) + 7] = 0;
             c[f] = 7;
             c.erase(c.begin() + f + 7, c.begin() + f + 9);
             setTotal(c, c.size());
         },
         0},
        {"protocol 3", [&](auto& c, auto&) { c[dfuInterfaceAt(c) + 7] = 3; }, ZELUFWDL_INVALID_DEVICE_DATA},
        {"wTotalLength 9", [&](auto& c, auto&) { setTotal(c, 9); }, ZELUFWDL_INVALID_DEVICE_DATA},
        {"zero bLength", [&](auto& c, auto&) { c[9] = 0; }, ZELUFWDL_INVALID_DEVICE_DATA},
        // A one-byte descriptor has no type: the walk does not step over it.
        {"bLength 1",
         [&](auto& c, auto&) {
             c.insert(c.begin() + 9, 1);
             setTotal(c, c.size());
         },
         ZELUFWDL_INVALID_DEVICE_DATA},
        {"a descriptor running past the end",
         [&](auto& c, auto&) { c[dfuInterfaceAt(c) + 9] = 12; }, ZELUFWDL_INVALID_DEVICE_DATA},
        // Zeroes stand where the DFU descriptors were promised: never an endless walk.
        {"a configuration shorter than its wTotalLength", [&](auto& c, auto&) { c.resize(dfuInterfaceAt(c)); },
         ZELUFWDL_INVALID_DEVICE_DATA},
        {"no configuration", [&](auto&, auto& d) { d[17] = 0; }, ZELUFWDL_INVALID_DEVICE_DATA},
        {"the DFU interface only in a second configuration",
         [&](auto& c, auto& d) {
             // Byte 17 of the device descriptor is the number of configurations. The loop below
             // adds the second one when it finds 2 here.
             d[17] = 2;
             const size_t i = dfuInterfaceAt(c);
             c[i + 5] = 0xFF;  // the first configuration's DFU interface becomes a vendor one
         },
         0},
    };
    // Read before the loop, because each case replaces what the device returns, and every edit has
    // to start from the intact bytes.
    const std::vector<uint8_t> configuration = device->ConfigurationBytes();
    const std::vector<uint8_t> deviceDescriptor = device->DeviceDescriptorBytes();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = configuration;
        std::vector<uint8_t> descriptor = deviceDescriptor;
        c.edit(bytes, descriptor);
        device->ReplaceConfiguration(bytes);
        device->ReplaceDeviceDescriptor(descriptor);
        // The added configuration is the unedited one, so its DFU interface is the only one left
        // to find, and the search has to go on past the first configuration.
        if (descriptor[17] == 2)
            device->AddConfiguration(configuration);
        EXPECT_EQ(Open(), c.result);
        host->Run([&] {
            EXPECT_TRUE(dfuDevice->IsOpen()) << "the caller closes it";
            if (c.result == 0) {
                EXPECT_EQ(dfuDevice->DfuInterfaceNumber(), *device->Layout().dfu);
            }
            // A refused open leaves the object open as well. Without this close, the next case
            // would get the invalid-state code instead of its own result.
            dfuDevice->Close();
        });
    }
}

}  // namespace
