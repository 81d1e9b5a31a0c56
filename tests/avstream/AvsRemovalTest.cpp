// The device unplugged while the AVStream driver is in use: its filters and interfaces go, the
// endpoints are no longer present, and the driver leaves no pool block, timer, DPC or work item
// behind (the machine's verifier stops the test at the first one). The naming retry is caught at
// each of its steps: timer armed, DPC due, work item running.
#include "AvsFixture.h"

using namespace avstest;

namespace {


class AvsRemovalTest : public AvsFixture {
protected:
    explicit AvsRemovalTest(unsigned processors = 0) : AvsFixture(processors) {}

    // Every interface of the filters, for a look after they went.
    std::vector<std::u16string> FilterLinks()
    {
        std::vector<std::u16string> links;
        for (const platform::ks::FilterFactoryInfo& f : Factories())
            links.insert(links.end(), f.links.begin(), f.links.end());
        return links;
    }

    void ExpectAllGone(const std::vector<std::u16string>& links)
    {
        EXPECT_EQ(Kernel().FindDriver(kAvsService), nullptr);
        for (const platform::DeviceInterface& i : Kernel().Pnp().Interfaces().List())
            for (const std::u16string& link : links) {
                if (i.symbolicLink == link) {
                    EXPECT_FALSE(i.enabled) << testsupport::Narrow(link);
                }
            }
        for (const Endpoints::Endpoint& e : endpoints->Endpoints())
            EXPECT_EQ(e.state, Endpoints::kStateNotPresent) << testsupport::Narrow(e.key);
        EXPECT_EQ(Kernel().PendingWork(), 0u);
    }
};

TEST_F(AvsRemovalTest, UnpluggingWhileARetryIsArmedRemovesTheFiltersAndLeavesNothing)
{
    endpoints->SetPolicy(u"Pcm2Out01", {false, 0});
    PlugAndStart();
    platform::Time started = machine.Now();
    machine.RunFor(kRetry + kRetry / 2);  // retry 1 ran, retry 2 is armed
    ASSERT_EQ(Avs()->RetryBudget(), 48);
    std::vector<std::u16string> links = FilterLinks();
    ASSERT_EQ(links.size(), 10u);
    Unplug();
    ExpectAllGone(links);
    machine.RunFor(started + 4 * kRetry - machine.Now());
}

class AvsDueRetryRemovalTest : public AvsRemovalTest, public ::testing::WithParamInterface<platform::Time> {};

TEST_P(AvsDueRetryRemovalTest, UnpluggingWhenTheRetryIsDueLeavesNoQueuedDpcOrWorkItem)
{
    endpoints->SetPolicy(u"Pcm2Out01", {false, 0});
    PlugAndStart();
    std::vector<std::u16string> links = FilterLinks();
    // At the due time the timer has expired; its DPC, and the work item the DPC queues, may not
    // have run yet.
    machine.RunFor(kRetry + GetParam());
    Unplug();
    ExpectAllGone(links);
}

INSTANTIATE_TEST_SUITE_P(AfterTheDueTime, AvsDueRetryRemovalTest,
                         ::testing::Values(0, 1, platform::Microseconds(125), platform::Milliseconds(1)));

// On two processors the retry's DPC may still be queued, or run beside the removal, when the
// device goes: the device waits for it before its memory goes. Repeated, as the timing varies.
class AvsDueRetryRemovalOnTwoProcessorsTest : public AvsRemovalTest, public ::testing::WithParamInterface<int> {
protected:
    AvsDueRetryRemovalOnTwoProcessorsTest() : AvsRemovalTest(2) {}
};

TEST_P(AvsDueRetryRemovalOnTwoProcessorsTest, UnpluggingWhenTheRetryIsDueLeavesNoQueuedDpcOrWorkItem)
{
    endpoints->SetPolicy(u"Pcm2Out01", {false, 0});
    PlugAndStart();
    std::vector<std::u16string> links = FilterLinks();
    machine.RunFor(kRetry);
    Unplug();
    ExpectAllGone(links);
}

INSTANTIATE_TEST_SUITE_P(Runs, AvsDueRetryRemovalOnTwoProcessorsTest, ::testing::Range(0, 12));

TEST_F(AvsRemovalTest, UnpluggingWhileANamingPassWaitsForTheUsbDriverLetsItFinishFirst)
{
    // The endpoint appears while the pass waits; the pass, once it runs, names it.
    endpoints->SetPolicy(u"Pcm2Out01", {true, kRetry - kRetry / 5});
    PlugAndStart();
    platform::Time started = machine.Now();
    std::vector<std::u16string> links = FilterLinks();
    // Another thread holds the USB driver's mutex from before the retry until after the unplug
    // has begun, so the retry's pass waits in its read of the sound-device list.
    machine.RunFor(kRetry - platform::Milliseconds(50));
    platform::MachineThread* holder = Spawn("holder", [&] {
        platform::ModuleScope scope(Kernel().FindDriver(usbtest::kService)->PlatformModule);
        quel_usb::MutexGuard guard(Driver()->Mutex());
        LARGE_INTEGER wait;
        wait.QuadPart = -platform::Milliseconds(300);
        KeDelayExecutionThread(KernelMode, FALSE, &wait);
    });
    machine.RunFor(started + kRetry + platform::Milliseconds(50) - machine.Now());
    std::optional<Endpoints::Endpoint> endpoint = endpoints->Find(u"Pcm2Out01", true);
    ASSERT_TRUE(endpoint.has_value());
    std::u16string properties = PropertiesOf(*endpoint);
    EXPECT_NE(Registry().GetString(properties, Endpoints::kDisplayName), std::u16string(soundDevices.Devices[1].Name));
    Unplug();
    Join(holder);
    ExpectAllGone(links);
    // The pass ran to its end, while the device was going, and named the endpoint.
    EXPECT_EQ(Registry().GetString(properties, Endpoints::kDisplayName), std::u16string(soundDevices.Devices[1].Name));
}

}  // namespace
