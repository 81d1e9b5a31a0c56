// Power on the function device: system states mapped through the captured capabilities, device
// power requested before the system request goes on, the power-up and power-down calls.
#include "PnpTestDriver.h"

using namespace pnptest;
using platform::PnpManager;

namespace {

// Fixture that plugs the port with a known power map, so a test begins with a started device in D0
// and an empty event list. SetSystem sends a system set-power straight to the top of the stack;
// tests that need the query before it use the manager's SetSystemPower.
class FunctionDevicePowerTest : public PnpScenarioTest {
protected:
    void SetUp() override
    {
        PnpScenarioTest::SetUp();
        // A map in which every sleeping state has its own device state.
        DEVICE_POWER_STATE map[PowerSystemMaximum] = {PowerDeviceD3, PowerDeviceD0, PowerDeviceD1, PowerDeviceD2,
                                                      PowerDeviceD3, PowerDeviceD2, PowerDeviceD3};
        // The map has to be in the port before Plug, because the device captures its capabilities
        // while it starts. A later change would leave the device working from the old table.
        std::copy(map, map + PowerSystemMaximum, port.GetConfig().deviceStates);
        ASSERT_EQ(Pnp().Plug(port), STATUS_SUCCESS);
        device = Device();
        // Drops the attach and start events, so the tests can compare the list with power
        // callbacks alone.
        gEvents.clear();
    }

    // Takes a plain ULONG so that a test can also pass a value outside the enumeration, such as 9.
    // No query is sent first, which is why CanPowerDown does not show up after this call.
    NTSTATUS SetSystem(ULONG state)
    {
        POWER_STATE power;
        power.SystemState = static_cast<SYSTEM_POWER_STATE>(state);
        return Pnp().SendPower(device->GetDeviceObject(), IRP_MN_SET_POWER, SystemPowerState, power);
    }

    TestFunctionDevice* device = nullptr;
};

TEST_F(FunctionDevicePowerTest, CapabilitiesAreCapturedFromTheStack)
{
    for (int s = 0; s < PowerSystemMaximum; ++s)
        EXPECT_EQ(device->Capabilities().DeviceState[s], port.GetConfig().deviceStates[s]) << s;
}

TEST_F(FunctionDevicePowerTest, SystemStatesMapToDeviceStatesThroughTheCapabilities)
{
    // Hibernate maps to D2 although the lighter Sleeping3 maps to D3, so a mapping that merely
    // went deeper with the system state would fail here. PowerSystemMaximum is 7, one past the
    // last index of the seven-entry table.
    struct Case {
        ULONG system;
        DEVICE_POWER_STATE device;
    } cases[] = {
        {PowerSystemSleeping1, PowerDeviceD1}, {PowerSystemSleeping2, PowerDeviceD2},
        {PowerSystemSleeping3, PowerDeviceD3}, {PowerSystemHibernate, PowerDeviceD2},
        {PowerSystemShutdown, PowerDeviceD3},  {PowerSystemUnspecified, PowerDeviceD3},
        {PowerSystemMaximum, PowerDeviceD3},   {9, PowerDeviceD3},  // beyond the table: D3
    };
    for (const Case& c : cases) {
        gEvents.clear();
        EXPECT_EQ(SetSystem(c.system), STATUS_SUCCESS) << c.system;
        ASSERT_EQ(EventNames(), (std::vector<std::string>{"OnPowerDown"})) << c.system;
        EXPECT_EQ(gEvents[0].value, ULONG(c.device)) << c.system;
        EXPECT_EQ(device->GetDevicePowerState(), c.device) << c.system;
        EXPECT_EQ(port.PowerState(), c.device) << c.system;
        EXPECT_EQ(Pnp().NodeOf(port.Pdo())->devicePowerState, c.device) << c.system;

        // Going back to S0 in each round matters: the device requests only transitions to and from
        // D0, so the next case needs D0 as its starting point.
        gEvents.clear();
        EXPECT_EQ(SetSystem(PowerSystemWorking), STATUS_SUCCESS);
        ASSERT_EQ(EventNames(), (std::vector<std::string>{"OnPowerUp"})) << c.system;
        EXPECT_EQ(device->GetDevicePowerState(), PowerDeviceD0);
        EXPECT_EQ(port.PowerState(), PowerDeviceD0);
    }
}

TEST_F(FunctionDevicePowerTest, PowerDownComesBeforeTheStateAndTheRequestGoDownAndD0CallsPowerUp)
{
    // Snapshot of the counter; the check after the transition needs only growth, not an exact
    // number of calls.
    uint64_t started = Pnp().StartNextPowerIrpCalls();
    // SetSystemPower asks before it sets, so CanPowerDown comes first and already carries the
    // mapped device state: Sleeping3 gives D3.
    ASSERT_EQ(Pnp().SetSystemPower(PowerSystemSleeping3), STATUS_SUCCESS);
    ASSERT_EQ(EventNames(), (std::vector<std::string>{"CanPowerDown", "OnPowerDown"}));
    EXPECT_EQ(gEvents[0].value, ULONG(PowerDeviceD3));
    // At OnPowerDown neither the device nor the port has left D0 yet.
    EXPECT_EQ(gEvents[1].portPower, PowerDeviceD0);
    EXPECT_EQ(gEvents[1].irql, PASSIVE_LEVEL);
    EXPECT_EQ(port.PowerState(), PowerDeviceD3);
    EXPECT_GT(Pnp().StartNextPowerIrpCalls(), started);

    gEvents.clear();
    ASSERT_EQ(Pnp().SetSystemPower(PowerSystemWorking), STATUS_SUCCESS);
    ASSERT_EQ(EventNames(), (std::vector<std::string>{"OnPowerUp"}));
    // The D0 completion: the port is in D0 and the device has recorded it.
    EXPECT_EQ(gEvents[0].portPower, PowerDeviceD0);
    EXPECT_EQ(gEvents[0].value, ULONG(PowerDeviceD0));
    EXPECT_EQ(Pnp().NodeOf(port.Pdo())->devicePowerState, PowerDeviceD0);
}

TEST_F(FunctionDevicePowerTest, ARefusedSystemQueryIsAnsweredUnsuccessfulAndNothingPowersDown)
{
    gSettings.canPowerDown = false;
    EXPECT_EQ(Pnp().SetSystemPower(PowerSystemSleeping1), STATUS_UNSUCCESSFUL);
    // Asked about D1, refused; the transition is called off with a set-power to S0.
    ASSERT_GE(gEvents.size(), 1u);
    EXPECT_EQ(gEvents[0].what, "CanPowerDown");
    EXPECT_EQ(gEvents[0].value, ULONG(PowerDeviceD1));
    // Looks through the whole list, because the set-power to S0 that calls off the transition may
    // add events after the refusal.
    for (const Event& e : gEvents)
        EXPECT_NE(e.what, "OnPowerDown");
    EXPECT_EQ(device->GetDevicePowerState(), PowerDeviceD0);
    EXPECT_EQ(port.PowerState(), PowerDeviceD0);
    EXPECT_EQ(Pnp().CurrentSystemPowerState(), PowerSystemWorking);

    // A query for the working state is not the device's to refuse.
    POWER_STATE working;
    // S0 asks for no power-down, so this query succeeds without CanPowerDown being called, even
    // though canPowerDown is still false.
    working.SystemState = PowerSystemWorking;
    gEvents.clear();
    EXPECT_EQ(Pnp().SendPower(device->GetDeviceObject(), IRP_MN_QUERY_POWER, SystemPowerState, working),
              STATUS_SUCCESS);
    EXPECT_TRUE(gEvents.empty());
}

TEST_F(FunctionDevicePowerTest, OnlyTransitionsToAndFromD0AreRequested)
{
    AsDriver([&] {
        // The port's request count is compared before and after, which shows that the calls were
        // settled in the device and sent nothing down.
        size_t before = port.Received().size();
        EXPECT_EQ(device->RequestDevicePower(PowerDeviceD0), STATUS_SUCCESS);  // already there
        // Unspecified and Maximum are the two ends of the enumeration and name no real device
        // state, so both are refused.
        EXPECT_EQ(device->RequestDevicePower(PowerDeviceUnspecified), STATUS_UNSUCCESSFUL);
        EXPECT_EQ(device->RequestDevicePower(PowerDeviceMaximum), STATUS_UNSUCCESSFUL);
        EXPECT_EQ(port.Received().size(), before);

        EXPECT_EQ(device->RequestDevicePower(PowerDeviceD2), STATUS_SUCCESS);
        EXPECT_EQ(device->GetDevicePowerState(), PowerDeviceD2);
        before = port.Received().size();
        // D2 to D3 has D0 at neither end and is refused without a request. The device has to
        // return to D0 first, as the next call does.
        EXPECT_EQ(device->RequestDevicePower(PowerDeviceD3), STATUS_UNSUCCESSFUL);
        EXPECT_EQ(port.Received().size(), before);
        EXPECT_EQ(device->RequestDevicePower(PowerDeviceD0), STATUS_SUCCESS);
        EXPECT_EQ(device->GetDevicePowerState(), PowerDeviceD0);

        // A request that cannot be made is reported at once, not waited for.
        Kernel().FailNext(platform::Kernel::Resource::Irp);
        // With no IRP to be had, no completion would ever arrive; a wait for one would hang here.
        // The recorded state stays D0.
        EXPECT_EQ(device->RequestDevicePower(PowerDeviceD3), STATUS_INSUFFICIENT_RESOURCES);
        EXPECT_EQ(device->GetDevicePowerState(), PowerDeviceD0);
    });
}

TEST_F(FunctionDevicePowerTest, PowerUpIsCalledEvenWhenTheD0RequestFailsBelow)
{
    // The device must be out of D0 first, or the later D0 request would not be a real power-up.
    AsDriver([&] { EXPECT_EQ(device->RequestDevicePower(PowerDeviceD3), STATUS_SUCCESS); });
    // The state is a union, so DeviceState is compared only after Type has shown that the request
    // is about a device state.
    port.HoldRequests([](const IO_STACK_LOCATION& s) {
        return s.MajorFunction == IRP_MJ_POWER && s.Parameters.Power.Type == DevicePowerState &&
               s.Parameters.Power.State.DeviceState == PowerDeviceD0;
    });
    gEvents.clear();
    POWER_STATE d0;
    d0.DeviceState = PowerDeviceD0;
    // Sent from a second thread; this one fails the held request as the port.
    NTSTATUS result = STATUS_PENDING;
    // SendPower returns only when the request is finished, and the port is holding it. A second
    // thread takes that wait so this one can play the port.
    platform::MachineThread* sender = machine.GetScheduler().CreateThread(
        "power", &machine.SystemProcess(), false,
        [&] { result = Pnp().SendPower(device->GetDeviceObject(), IRP_MN_SET_POWER, DevicePowerState, d0); });
    // Lets the sender run until it is blocked on the held request; only then is there something to
    // complete.
    machine.RunUntilIdle();
    ASSERT_EQ(port.HeldCount(), 1u);
    port.CompleteHeld(STATUS_DEVICE_POWER_FAILURE);
    DISPATCHER_HEADER* done = sender->Object();
    // The sender writes result through a reference to this stack frame, so the thread must have
    // ended before result is read or the frame goes away.
    machine.GetScheduler().Wait(&done, 1, WaitAny, platform::kNever);
    EXPECT_EQ(result, STATUS_DEVICE_POWER_FAILURE);
    ASSERT_EQ(EventNames(), (std::vector<std::string>{"OnPowerUp"}));
    EXPECT_EQ(device->GetDevicePowerState(), PowerDeviceD3);  // not recorded as D0
}

}  // namespace
