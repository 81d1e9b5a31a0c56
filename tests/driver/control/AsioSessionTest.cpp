// An ASIO session over a control-device handle, from a client process, on a plugged device whose
// streams are configured: the counter pair and buffer event as the period notifier advances, the
// channels opened and mapped, the start's refusals and roll-back, and every way a session stops,
// down to a handle closed mid-session.
#include <atomic>
#include <cstring>
#include <vector>

#include "ControlClient.h"
#include "bundles/Boundle.h"
#include "bundles/BoundleChannel.h"
#include "platform/kernel/Kernel.h"
#include "streams/StreamFixture.h"

using namespace controltest;
using namespace quel_usb;

namespace {

constexpr ULONG kPeriod = 1024;
constexpr ULONG kAdvance = 48;          // one 1 ms transfer at 48 kHz
// One half of a client's double buffer: a period of 1024 four-byte samples, 4096 bytes. A whole
// ring is twice that.
constexpr ULONG kHalfBytes = kPeriod * 4;

// Sets up the driver with four bundles that play different parts: capture and playback can be used
// in a session, the one beyond the slots can be opened but not attached, and the MIDI one cannot
// be opened as an ASIO channel at all.
class AsioSessionTest : public ControlClientTest<streamtest::StreamFixture> {
protected:
    void SetUp() override
    {
        ControlClientTest::SetUp();
        PrepareDefault(48000, 1);
        const ULONG slots = devsim::DefaultDevice::kChannels;
        AsDriver([&] {
            capture = bundletest::MakeBoundle<InBoundle>(ZEL_USB_BUNDLE_TYPE_PCM_STEREO, Device(),
                                                         bundletest::Names("In", 2), 0);
            playback = bundletest::MakeBoundle<OutBoundle>(ZEL_USB_BUNDLE_TYPE_PCM_STEREO, Device(),
                                                           bundletest::Names("Out", 2), 0);
            // Slots beyond the stream's data blocks: its codec refuses the bundle.
            beyond = bundletest::MakeBoundle<InBoundle>(ZEL_USB_BUNDLE_TYPE_PCM_MONO, Device(),
                                                        bundletest::Names("Beyond", 1), slots + 2);
            midi = bundletest::MakeBoundle<InBoundle>(ZEL_USB_BUNDLE_TYPE_MIDI, Device(), {"Midi IN 1"}, 0);
            // The casts give the list a single element type; its type cannot be deduced from a mix
            // of capture and playback pointers.
            for (Boundle* b : {static_cast<Boundle*>(capture), static_cast<Boundle*>(playback),
                               static_cast<Boundle*>(beyond), static_cast<Boundle*>(midi)})
                Driver()->Boundles().AddBoundle(b);
        });
        ASSERT_EQ(Enable(), STATUS_SUCCESS);
        // Found through the loaded driver and kept as the key under which the pool lists this
        // driver's blocks.
        module = static_cast<const platform::Module*>(Kernel().FindDriver(usbtest::kService)->PlatformModule);
    }

    void TearDown() override
    {
        AsDriver([&] {
            {
                // The detach runs under the driver's spin lock, and the inner scope gives the lock
                // back before the bundles are orphaned and the control device is disabled.
                SpinLockGuard lock(Driver()->SpinLock());
                Driver()->Boundles().DetachDeviceClients(nullptr);
            }
            Driver()->Boundles().OrphanDeviceBoundles(nullptr);
            Control().Disable();
        });
        ControlClientTest::TearDown();
    }

    // As the period processor does: `count` advances of 48 samples under the spin lock.
    void Advance(ULONG count)
    {
        Streaming([&] {
            for (ULONG i = 0; i < count; ++i)
                Driver()->Notifier().Advance(kAdvance);
        });
    }

    // Walks the bundle's channel list from its head. The index must be below the number of
    // channels, since the walk does not look for the end of the list.
    ULONG Id(Boundle* b, int index = 0)
    {
        BoundleChannel* channel = b->FirstChannel();
        for (int i = 0; i < index; ++i)
            channel = b->NextChannel(channel);
        return channel->ChannelId();
    }

    // Counts only the blocks of the driver's own module, so a count taken before a session and one
    // taken after it show whether the session left memory behind.
    size_t PoolBlocks() { return Kernel().GetPool().BlocksOf(module).size(); }

    // The client's side of a session: the handle, registered as ASIO client, with its counter
    // pair and buffer event registered for kPeriod.
    struct Client {
        HANDLE handle;
        HANDLE event;
        ZEL_USB_BUFFER_SWITCH_COUNTERS* counters;
    };
    // Has to run inside the client process, as its callers do, because the handle, the event and
    // the counter memory belong to that process. It checks with EXPECT because the ASSERT macros
    // cannot be used in a function that returns a value.
    Client Register()
    {
        // The event resets itself, so each successful wait uses up one signal. The eight bytes
        // hold the two 32-bit counters.
        Client c{OpenControl(), CreateEventA(nullptr, FALSE, FALSE, nullptr),
                 static_cast<ZEL_USB_BUFFER_SWITCH_COUNTERS*>(VirtualAlloc(nullptr, 8, MEM_COMMIT, PAGE_READWRITE))};
        EXPECT_NE(c.handle, INVALID_HANDLE_VALUE);
        EXPECT_TRUE(Ioctl(c.handle, IOCTL_ZEL_USB_REGISTER_ASIO_CLIENT).ok);
        EXPECT_TRUE(
            Send(c.handle, IOCTL_ZEL_USB_REGISTER_BUFFER_SWITCH, ZEL_USB_BUFFER_SWITCH{c.counters, c.event, kPeriod}).ok);
        return c;
    }
    // A double buffer of the client's for the channel, mapped.
    LONG* Map(HANDLE handle, ULONG channelId)
    {
        // The caller frees the ring once the driver has let go of it. The channel must already be
        // open on the same handle, or the mapping is refused as not found.
        auto* ring = static_cast<LONG*>(VirtualAlloc(nullptr, 2 * kHalfBytes, MEM_COMMIT, PAGE_READWRITE));
        EXPECT_TRUE(Send(handle, IOCTL_ZEL_USB_MAP_ASIO_CHANNEL_BUFFER,
                         ZEL_USB_CHANNEL_BUFFER{channelId, kHalfBytes, 4, ring})
                        .ok);
        return ring;
    }
    // A timeout of zero only looks at the event without waiting. A true result also clears it, so
    // asking twice after one switch gives true and then false.
    bool EventSet(HANDLE event)
    {
        DWORD result = WAIT_FAILED;
        InApp([&] { result = WaitForSingleObject(event, 0); });
        return result == WAIT_OBJECT_0;
    }

    InBoundle* capture = nullptr;
    OutBoundle* playback = nullptr;
    InBoundle* beyond = nullptr;
    InBoundle* midi = nullptr;
    const platform::Module* module = nullptr;
};

TEST_F(AsioSessionTest, CountersStartAt1And1AndTheEventFiresOnThe22ndAdvanceOf48Samples)
{
    Client c{};
    InApp([&] {
        c = Register();
        // The driver reports the priority of the thread that starts the session; time-critical is
        // 15, the figure expected below.
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
        // A leftover value in the shared memory, to show that the start itself sets the counters
        // to 1 and does not count on from what it finds.
        c.counters->BuffersIssued = 7;
        ASSERT_TRUE(Ioctl(c.handle, IOCTL_ZEL_USB_START_ASIO_STREAMING).ok);
        EXPECT_EQ(Ioctl(c.handle, IOCTL_ZEL_USB_START_ASIO_STREAMING).error, ZEL_USB_STATUS_ALREADY_SET);
    });
    EXPECT_EQ(c.counters->BuffersIssued, 1u);
    EXPECT_EQ(c.counters->BuffersAcknowledged, 1u);
    EXPECT_EQ(Figures().SessionThreadPriority, 15);

    // 21 advances make 1008 samples, 16 short of the period. The 22nd brings 1056 and crosses it.
    Advance(21);
    EXPECT_FALSE(EventSet(c.event));
    Advance(1);
    EXPECT_TRUE(EventSet(c.event));
    EXPECT_EQ(c.counters->BuffersIssued, 2u);
    // The first switch is never a miss: both counters stood at 1, so the client had nothing
    // outstanding when it came.
    EXPECT_EQ(Figures().MissedBufferSwitches, 0u);

    // The client never acknowledges: after k switches k - 1 were missed.
    for (uint32_t k = 2; k <= 5; ++k) {
        SCOPED_TRACE(k);
        const uint32_t issued = c.counters->BuffersIssued;
        // 1024 is not a multiple of 48, so the number of advances between switches is not fixed.
        // Stepping until the counter moves avoids relying on one.
        while (c.counters->BuffersIssued == issued)
            Advance(1);
        EXPECT_TRUE(EventSet(c.event));
        EXPECT_EQ(Figures().MissedBufferSwitches, k - 1);
        EXPECT_EQ(Figures().MissedBuffers, k - 1);
        // The client wrote nothing, so it is the driver that pulls the acknowledged count up to
        // one behind the issued one. After the third switch the pair is 4 and 3. This way each
        // late switch is counted as one miss and not again at the next.
        EXPECT_EQ(c.counters->BuffersAcknowledged, c.counters->BuffersIssued - 1);
    }

    // Stopped, the notifier no longer counts for the handle.
    InApp([&] { EXPECT_TRUE(Ioctl(c.handle, IOCTL_ZEL_USB_STOP_ASIO_STREAMING).ok); });
    // -1 stands for no running session.
    EXPECT_EQ(Figures().SessionThreadPriority, -1);
    const uint32_t issued = c.counters->BuffersIssued;
    // 100 advances are 4800 samples, more than four periods, so a handle still joined to the
    // notifier would show it.
    Advance(100);
    EXPECT_EQ(c.counters->BuffersIssued, issued);
    InApp([&] {
        EXPECT_TRUE(CloseHandle(c.handle));
        EXPECT_TRUE(CloseHandle(c.event));
        EXPECT_TRUE(VirtualFree(c.counters, 0, MEM_RELEASE));
    });
}

// The handle is not registered as an ASIO client here: opening, mapping, unmapping and closing
// channels work without that, and only a start asks for it.
TEST_F(AsioSessionTest, ChannelCodesFindTheirChannelOnceAndKeepToItsPermissions)
{
    InApp([&] {
        HANDLE handle = OpenControl();
        EXPECT_EQ(SendId(handle, IOCTL_ZEL_USB_OPEN_ASIO_CHANNEL, 0x7777).error, ZEL_USB_STATUS_NOT_FOUND);
        // The MIDI channel is found but is not one that ASIO can open, so the error differs from
        // that of an unknown code.
        EXPECT_EQ(SendId(handle, IOCTL_ZEL_USB_OPEN_ASIO_CHANNEL, Id(midi)).error, ZEL_USB_STATUS_INVALID_STATE);
        ASSERT_TRUE(SendId(handle, IOCTL_ZEL_USB_OPEN_ASIO_CHANNEL, Id(capture)).ok);
        EXPECT_EQ(SendId(handle, IOCTL_ZEL_USB_OPEN_ASIO_CHANNEL, Id(capture)).error, ZEL_USB_STATUS_ALREADY_SET);
        // The refused second open has not raised the count, so a single close brings it back to
        // zero.
        EXPECT_EQ(capture->FirstChannel()->AsioOpenCount(), 1u);
        EXPECT_EQ(Figures().AsioChannelOpens, 1u);

        // The playback channel exists, but this handle never opened it. Close, unmap and map
        // search only the handle's own channels and so report it as not found.
        EXPECT_EQ(SendId(handle, IOCTL_ZEL_USB_CLOSE_ASIO_CHANNEL, Id(playback)).error, ZEL_USB_STATUS_NOT_FOUND);
        EXPECT_EQ(SendId(handle, IOCTL_ZEL_USB_UNMAP_ASIO_CHANNEL_BUFFER, Id(playback)).error, ZEL_USB_STATUS_NOT_FOUND);
        auto* ring = static_cast<LONG*>(VirtualAlloc(nullptr, 2 * kHalfBytes, MEM_COMMIT, PAGE_READWRITE));
        EXPECT_EQ(Send(handle, IOCTL_ZEL_USB_MAP_ASIO_CHANNEL_BUFFER,
                       ZEL_USB_CHANNEL_BUFFER{Id(playback), kHalfBytes, 4, ring})
                      .error,
                  ZEL_USB_STATUS_NOT_FOUND);
        // A double buffer the process does not own is refused as a bad user buffer.
        auto* gone = VirtualAlloc(nullptr, 2 * kHalfBytes, MEM_COMMIT, PAGE_READWRITE);
        // Allocating and then releasing the range gives an address that was valid a moment ago and
        // is surely no longer the process's own.
        ASSERT_TRUE(VirtualFree(gone, 0, MEM_RELEASE));
        EXPECT_EQ(Send(handle, IOCTL_ZEL_USB_MAP_ASIO_CHANNEL_BUFFER,
                       ZEL_USB_CHANNEL_BUFFER{Id(capture), kHalfBytes, 4, gone})
                      .error,
                  static_cast<DWORD>(ERROR_INVALID_USER_BUFFER));
        ASSERT_TRUE(Send(handle, IOCTL_ZEL_USB_MAP_ASIO_CHANNEL_BUFFER,
                         ZEL_USB_CHANNEL_BUFFER{Id(capture), kHalfBytes, 4, ring})
                        .ok);
        // One region covers the whole double buffer. That there is exactly one also shows that the
        // refused mapping above left nothing locked.
        EXPECT_EQ(app->Memory().LockedRegions(), 1u);
        EXPECT_TRUE(SendId(handle, IOCTL_ZEL_USB_UNMAP_ASIO_CHANNEL_BUFFER, Id(capture)).ok);
        EXPECT_EQ(app->Memory().LockedRegions(), 0u);

        EXPECT_TRUE(SendId(handle, IOCTL_ZEL_USB_CLOSE_ASIO_CHANNEL, Id(capture)).ok);
        EXPECT_EQ(capture->FirstChannel()->AsioOpenCount(), 0u);
        EXPECT_EQ(Figures().AsioChannelOpens, 0u);
        EXPECT_TRUE(CloseHandle(handle));
        EXPECT_TRUE(VirtualFree(ring, 0, MEM_RELEASE));
    });
}

// A refused start must be all or nothing. The first channel is ready and only the second lacks a
// buffer, yet neither may stay attached, and the same handle must be able to start once the gap is
// filled.
TEST_F(AsioSessionTest, AStartNeedsARegistrationAndEveryChannelMappedAndLeavesNothingAttachedWhenRefused)
{
    Client c{};
    LONG* left = nullptr;
    LONG* right = nullptr;
    InApp([&] {
        HANDLE unregistered = OpenControl();
        EXPECT_EQ(Ioctl(unregistered, IOCTL_ZEL_USB_START_ASIO_STREAMING).error, ZEL_USB_STATUS_NOT_SUPPORTED);
        EXPECT_TRUE(CloseHandle(unregistered));

        c = Register();
        ASSERT_TRUE(SendId(c.handle, IOCTL_ZEL_USB_OPEN_ASIO_CHANNEL, Id(capture, 0)).ok);
        ASSERT_TRUE(SendId(c.handle, IOCTL_ZEL_USB_OPEN_ASIO_CHANNEL, Id(capture, 1)).ok);
        left = Map(c.handle, Id(capture, 0));
        EXPECT_EQ(Ioctl(c.handle, IOCTL_ZEL_USB_START_ASIO_STREAMING).error, ZEL_USB_STATUS_NOT_SUPPORTED);
    });
    EXPECT_EQ(Figures().AttachedAsioChannelBuffers, 0u);
    EXPECT_EQ(capture->AsioBufferCount(), 0u);
    EXPECT_FALSE(capture->IsActive());
    // Enough advances for one switch, had the refused start left the handle with the notifier.
    Advance(22);
    EXPECT_FALSE(EventSet(c.event));  // not joined to the notifier either

    InApp([&] {
        // Nothing is registered or opened again: the refusal kept the registration and the first
        // mapping, so adding the missing buffer is enough.
        right = Map(c.handle, Id(capture, 1));
        ASSERT_TRUE(Ioctl(c.handle, IOCTL_ZEL_USB_START_ASIO_STREAMING).ok);
    });
    EXPECT_EQ(Figures().AttachedAsioChannelBuffers, 2u);
    EXPECT_TRUE(capture->IsActive());
    Advance(22);
    EXPECT_TRUE(EventSet(c.event));

    // Closing one channel stops the session for all of the handle's channels.
    InApp([&] { EXPECT_TRUE(SendId(c.handle, IOCTL_ZEL_USB_CLOSE_ASIO_CHANNEL, Id(capture, 0)).ok); });
    EXPECT_EQ(Figures().AttachedAsioChannelBuffers, 0u);
    EXPECT_FALSE(capture->IsActive());
    const uint32_t issued = c.counters->BuffersIssued;
    Advance(50);
    EXPECT_EQ(c.counters->BuffersIssued, issued);

    // Unmapping a channel stops a session as well.
    InApp([&] { ASSERT_TRUE(Ioctl(c.handle, IOCTL_ZEL_USB_START_ASIO_STREAMING).ok); });
    // Channel 0 was closed above, so the restart finds only channel 1 and attaches a single
    // buffer.
    EXPECT_EQ(Figures().AttachedAsioChannelBuffers, 1u);
    InApp([&] { EXPECT_TRUE(SendId(c.handle, IOCTL_ZEL_USB_UNMAP_ASIO_CHANNEL_BUFFER, Id(capture, 1)).ok); });
    EXPECT_EQ(Figures().AttachedAsioChannelBuffers, 0u);

    // The handle goes first, because closing it makes the driver unlock the counter pair; only
    // then is the memory given back.
    InApp([&] {
        EXPECT_TRUE(CloseHandle(c.handle));
        EXPECT_TRUE(CloseHandle(c.event));
        for (void* memory : {static_cast<void*>(c.counters), static_cast<void*>(left), static_cast<void*>(right)})
            EXPECT_TRUE(VirtualFree(memory, 0, MEM_RELEASE));
    });
}

// Both channels are mapped, so the refusal cannot come from a missing buffer, although the status
// is the same. It comes from the attach itself, when the codec is given a slot past the end of its
// data blocks.
TEST_F(AsioSessionTest, AnAttachTheCodecRefusesDetachesEveryBufferOfTheHandleAgain)
{
    Client c{};
    std::vector<LONG*> rings;
    InApp([&] {
        c = Register();
        for (ULONG id : {Id(capture), Id(beyond)}) {
            ASSERT_TRUE(SendId(c.handle, IOCTL_ZEL_USB_OPEN_ASIO_CHANNEL, id).ok);
            rings.push_back(Map(c.handle, id));
        }
        EXPECT_EQ(Ioctl(c.handle, IOCTL_ZEL_USB_START_ASIO_STREAMING).error, ZEL_USB_STATUS_NOT_SUPPORTED);
    });
    EXPECT_EQ(Figures().AttachedAsioChannelBuffers, 0u);
    EXPECT_EQ(beyond->AsioBufferCount(), 0u);
    // The bundle's count and the channel's own list are separate records of an attached buffer,
    // and the roll-back has to clear both.
    EXPECT_TRUE(beyond->FirstChannel()->AsioBuffers().IsEmpty());
    EXPECT_EQ(capture->AsioBufferCount(), 0u);
    EXPECT_FALSE(capture->IsActive());
    InApp([&] {
        EXPECT_TRUE(CloseHandle(c.handle));
        EXPECT_TRUE(CloseHandle(c.event));
        EXPECT_TRUE(VirtualFree(c.counters, 0, MEM_RELEASE));
        for (LONG* ring : rings)
            EXPECT_TRUE(VirtualFree(ring, 0, MEM_RELEASE));
    });
}

TEST_F(AsioSessionTest, AHandleClosedMidSessionLeavesNoPoolBlockAndNoLockedPage)
{
    // Taken before the handle is opened, so that everything the session allocates, registration
    // included, has to be gone again for the counts to match.
    const size_t blocksBefore = PoolBlocks();
    const ZEL_USB_ASIO_STATISTICS before = Figures();
    Client c{};
    std::vector<LONG*> rings;
    InApp([&] {
        c = Register();
        HANDLE notify = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        EXPECT_TRUE(Send(c.handle, IOCTL_ZEL_USB_REGISTER_NOTIFICATION_EVENT, ZEL_USB_NOTIFICATION_EVENT{notify}).ok);
        for (ULONG id : {Id(capture, 0), Id(capture, 1), Id(playback, 0)}) {
            ASSERT_TRUE(SendId(c.handle, IOCTL_ZEL_USB_OPEN_ASIO_CHANNEL, id).ok);
            rings.push_back(Map(c.handle, id));
        }
        ASSERT_TRUE(Ioctl(c.handle, IOCTL_ZEL_USB_START_ASIO_STREAMING).ok);
        EXPECT_TRUE(CloseHandle(notify));  // the driver still holds its reference
    });
    EXPECT_EQ(Notify(ZEL_USB_EVENT_DEVICES_STARTED), STATUS_SUCCESS);
    // 30 advances are 1440 samples, so one switch has already happened when the handle is closed.
    Advance(30);
    EXPECT_EQ(Figures().AttachedAsioChannelBuffers, 3u);
    // Four locked regions: the counter pair and one double buffer for each of the three channels.
    EXPECT_EQ(app->Memory().LockedRegions(), 4u);
    EXPECT_GT(PoolBlocks(), blocksBefore);

    // Closing the handle is all the client does. Stopping, detaching, unmapping, closing the
    // channels and dropping both registrations follow from it.
    InApp([&] { EXPECT_TRUE(CloseHandle(c.handle)); });
    EXPECT_EQ(app->Memory().LockedRegions(), 0u);
    EXPECT_EQ(PoolBlocks(), blocksBefore);
    const ZEL_USB_ASIO_STATISTICS after = Figures();
    EXPECT_EQ(after.AttachedAsioChannelBuffers, 0u);
    EXPECT_EQ(after.AsioChannelOpens, 0u);
    EXPECT_EQ(after.AsioClientRegistrations, before.AsioClientRegistrations);
    EXPECT_EQ(Driver()->AsioClientHandles(), 0u);
    EXPECT_FALSE(capture->IsActive());
    EXPECT_FALSE(playback->IsActive());
    EXPECT_EQ(capture->FirstChannel()->AsioOpenCount(), 0u);
    EXPECT_EQ(Control().ClientCount(), 0u);
    // The counter memory still belongs to the client, so a notifier that kept using it after the
    // close would be seen changing it here.
    const uint32_t issued = c.counters->BuffersIssued;
    Advance(50);
    EXPECT_EQ(c.counters->BuffersIssued, issued);
    InApp([&] {
        EXPECT_TRUE(CloseHandle(c.event));
        EXPECT_TRUE(VirtualFree(c.counters, 0, MEM_RELEASE));
        for (LONG* ring : rings)
            EXPECT_TRUE(VirtualFree(ring, 0, MEM_RELEASE));
    });
}

// The main road: the device's capture samples reach the client's double buffer through the
// running stream engine, and a client thread that acknowledges every switch misses none.
TEST_F(AsioSessionTest, AClientThatAcknowledgesEverySwitchMissesNoneAndReadsTheDevicesSamples)
{
    constexpr uint32_t kSwitches = 8;
    // A ramp rises by one step with every sample, so a lost, repeated or misplaced sample shows as
    // a wrong difference between neighbours.
    device->SetSource(streamtest::kCaptureEp, 0, devsim::sources::Ramp(0x100));
    // Lives on the stack of the test, so the thread has to end before the test returns. Its list
    // is written by the worker alone and read by the test only after the atomic count has reached
    // the full number.
    struct Worker {
        HANDLE event = nullptr;
        ZEL_USB_BUFFER_SWITCH_COUNTERS* counters = nullptr;
        std::vector<uint32_t> halves;
        // What the test thread reads while the worker runs (on another processor, perhaps):
        // published once a switch is recorded and acknowledged.
        std::atomic<uint32_t> switches{0};
    };
    Client c{};
    LONG* ring = nullptr;
    Worker worker{};
    HANDLE thread = nullptr;
    InApp([&] {
        c = Register();
        ASSERT_TRUE(SendId(c.handle, IOCTL_ZEL_USB_OPEN_ASIO_CHANNEL, Id(capture)).ok);
        ring = Map(c.handle, Id(capture));
        worker.event = c.event;
        worker.counters = c.counters;
        thread = CreateThread(
            nullptr, 0,
            [](LPVOID context) -> DWORD {
                auto* w = static_cast<Worker*>(context);
                SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
                while (w->halves.size() < kSwitches) {
                    if (WaitForSingleObject(w->event, INFINITE) != WAIT_OBJECT_0)
                        return 1;
                    // The low bit of the issued count names the half: the first switch raises it
                    // from 1 to 2 and gives half 0, the next to 3 and gives half 1.
                    w->halves.push_back(w->counters->BuffersIssued & 1);
                    // The addition is atomic because the driver may change the same counter from
                    // its side when it finds a switch not acknowledged.
                    __atomic_add_fetch(&w->counters->BuffersAcknowledged, 1, __ATOMIC_SEQ_CST);
                    // Stored last and with release order, so a test thread that reads the new
                    // count with acquire order also sees the recorded half and the
                    // acknowledgement.
                    w->switches.store(static_cast<uint32_t>(w->halves.size()), std::memory_order_release);
                }
                return 0;
            },
            &worker, 0, nullptr);
        ASSERT_NE(thread, nullptr);
        // The worker exists before the session starts, and the engine starts only after both, so
        // no switch can come before there is a thread to answer it.
        ASSERT_TRUE(Ioctl(c.handle, IOCTL_ZEL_USB_START_ASIO_STREAMING).ok);
    });
    StartEngine();
    ASSERT_TRUE(RunUntil([&] { return worker.switches.load(std::memory_order_acquire) == kSwitches; }, 500));
    EXPECT_EQ(Figures().MissedBufferSwitches, 0u);
    // Both counters began at 1 and moved eight times, so they meet at 9.
    EXPECT_EQ(c.counters->BuffersAcknowledged, c.counters->BuffersIssued);
    EXPECT_EQ(worker.halves, (std::vector<uint32_t>{0, 1, 0, 1, 0, 1, 0, 1}));

    // The ring holds the ramp in order, left-justified, broken only where writing goes on.
    const ULONG samples = 2 * kPeriod;
    // Eight switches stand for 8192 samples, four times round the ring of 2048, so nothing of its
    // initial zeros is left. Neighbours differ by 256, one 24-bit step moved up by eight bits. The
    // index wraps so that the step from the last sample to the first is checked too; the only jump
    // allowed is between the newest sample and the oldest.
    int breaks = 0;
    for (ULONG i = 0; i < samples; ++i) {
        const LONG current = ring[i];
        const LONG next = ring[(i + 1) % samples];
        breaks += next - current != (1 << 8);
    }
    EXPECT_LE(breaks, 1);
    EXPECT_NE(ring[0], 0);

    InApp([&] {
        // The thread is waited for first, since it uses the event and the counters that are
        // released after it. It ends by itself after the eighth switch.
        EXPECT_EQ(WaitForSingleObject(thread, INFINITE), static_cast<DWORD>(WAIT_OBJECT_0));
        EXPECT_TRUE(CloseHandle(thread));
        EXPECT_TRUE(CloseHandle(c.handle));
        EXPECT_TRUE(CloseHandle(c.event));
        EXPECT_TRUE(VirtualFree(c.counters, 0, MEM_RELEASE));
        EXPECT_TRUE(VirtualFree(ring, 0, MEM_RELEASE));
    });
}

}  // namespace
