// The ASIO driver object as a host calls it, against the scripted control device: what each
// operation answers and sends, the refusals of createBuffers, sample-rate changes, the worker's
// buffer switches as the peer's period events drive them, and the driver's notifications.
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "AsioHost.h"
#include "AsioUsb.h"
#include "ScriptedControlDevice.h"
#include "mmsystem.h"
#include "platform/machine/ModuleRegistry.h"

using namespace asiotest;
using asiohost::AsioHost;
using asiohost::ChannelRequest;

namespace {

// Fixture for tests that play the host. Whatever calls into the driver runs through InHost, in the
// host's process, while gPeer is the other side: tests script its answers beforehand and read back
// the codes it received. After an action the machine runs until idle where the worker must have
// finished, and only then are the host's records compared.
class AsioObjectTest : public PeerTest {
protected:
    void TearDown() override
    {
        // Tests that release the host themselves, or never loaded one, leave this null. Otherwise
        // the driver object has to be released in the host's process, and before the base fixture
        // is torn down.
        if (host)
            InHost([&] { host.reset(); });
        PeerTest::TearDown();
    }

    // The host loads the driver and, when asked, initialises it.
    void Load(bool init = true)
    {
        // Registration comes first because LoadDriver depends on it. Tests that load once per case
        // come here repeatedly, so registering again must succeed too. A failed ASSERT leaves only
        // this lambda, not the test that called Load.
        InHost([&] {
            ASSERT_EQ(AsioHost::RegisterLibrary(kLibraryPath), S_OK);
            host = std::make_unique<AsioHost>(AsioHost::LoadDriver());
            ASSERT_NE(host->Driver(), nullptr);
            if (init) {
                // init answers with an ASIOBool, so success is ASIOTrue and not ASE_OK.
                ASSERT_EQ(host->Driver()->init(nullptr), ASIOTrue);
            }
        });
    }

    // custom.cfg with the peer's interface and these lines in this build's driver section.
    void Customise(const std::string& driverLines)
    {
        // The old settings are dropped before the file is rewritten and read again in the host's
        // process, so nothing carries over from an earlier case. The interface section is written
        // each time because the new file replaces the whole old one, and the driver must still
        // find the peer.
        quel_asio::ResetCustomisation();
        WriteFile(kLibraryFolder + "custom.cfg", std::string("[Interfaces]\nVendorSpecificInterfaceGuid=") +
                                                     kPeerInterface + "\n[" + quel_asio::kDriverSection + "]\n" +
                                                     driverLines);
        InHost([] { quel_asio::LoadCustomisation(); });
    }

    // Runs body with the driver in the host's process and hands its answer back out of the lambda.
    // The body has to return a value, since a result of type void could not be declared.
    template <class F>
    auto Call(F body)
    {
        // The null pointer only serves to name the return type: decltype does not evaluate the
        // call.
        decltype(body(static_cast<IASIO*>(nullptr))) result{};
        InHost([&] { result = body(host->Driver()); });
        return result;
    }

    // Asks for one channel's information. The record starts zeroed, so after a refusal an empty
    // name shows that the driver wrote none; the error code goes to result when the caller wants
    // it.
    ASIOChannelInfo Info(bool input, int32_t channel, ASIOError* result = nullptr)
    {
        ASIOChannelInfo info{};
        info.isInput = input;
        info.channel = channel;
        const ASIOError r = Call([&](IASIO* asio) { return asio->getChannelInfo(&info); });
        if (result)
            *result = r;
        return info;
    }

    // Counts the channels that have buffers, by adding up isActive over the whole device. The
    // bounds 2 and 3 are the peer's input and output counts and must change with them, as an index
    // beyond them is refused and would add nothing.
    int ActiveChannels()
    {
        int active = 0;
        for (bool input : {true, false})
            for (int32_t i = 0; i < (input ? 2 : 3); ++i)
                active += Info(input, i).isActive;
        return active;
    }

    // The driver's side of a period end, as the period notifier does it: issued + 1, then the
    // buffer event.
    void PeriodEnd()
    {
        // The count has to be up before the event is set: the worker may run as soon as it is
        // signalled, and it must then find the new number.
        InHost([&] {
            ++gPeer.bufferSwitch.Counters->BuffersIssued;
            SetEvent(gPeer.bufferSwitch.BufferEvent);
        });
        // The worker gets to serve the period before this returns, so callers can check switch
        // counts straight away.
        machine.RunUntilIdle();
    }

    // Queues the codes and then signals once for all of them, so the worker has to drain the queue
    // on a single wake-up. An empty list still signals, which tests a wake-up with nothing to
    // read.
    void Notify(const std::vector<uint32_t>& codes)
    {
        for (uint32_t code : codes)
            gPeer.notifications.push_back(ZEL_USB_EVENT{code, 0, 0});
        KeSetEvent(gPeer.notifyEvent, IO_NO_INCREMENT, FALSE);
        machine.RunUntilIdle();
    }

    // Null until Load, and to be reset only through InHost, because its destruction releases the
    // driver object.
    std::unique_ptr<AsioHost> host;
};

// A control panel program on the machine that records how it was started.
std::string gPanelCommandLine;
// Keeps the whole command line, so a test can check both the path and the arguments. A test clears
// the string first, and finding it still empty afterwards means that no panel ran.
int PanelEntry()
{
    gPanelCommandLine = GetCommandLineA();
    return 0;
}
// Makes the panel known to the simulated machine under the name the driver starts by default. A
// name without such an image, like not_installed further down, is a program that does not exist.
platform::ImageRegistrar gPanelImage{platform::ModuleImage{
    "quel_usb_cpl", platform::ModuleKind::Program, nullptr, {{PROGRAM_ENTRY_EXPORT, reinterpret_cast<void*>(&PanelEntry)}}}};

// Inputs 0 and 1 and output 2, which the peer knows as channels 0x101, 0x102 and 0x203. Taking the
// last output rather than the first shows that channel numbers are used and not positions in the
// list.
const std::vector<ChannelRequest> kTwoInOneOut = {{true, 0}, {true, 1}, {false, 2}};

TEST_F(AsioObjectTest, WithoutADeviceInitFailsAndEveryOperationThatNeedsChannelsAnswersNotPresent)
{
    // This has to come before Load, and Load must not initialise, because the failing init is
    // itself under test.
    UseInterface("{No Such Interface}");
    Load(false);
    InHost([&] {
        IASIO* asio = host->Driver();
        char text[kAsioErrorMessageBytes] = "unchanged";
        // Before any init there is no error, so the text must be overwritten with an empty string
        // and not left as it was.
        asio->getErrorMessage(text);
        EXPECT_STREQ(text, "");
        EXPECT_EQ(asio->init(nullptr), ASIOFalse);
        asio->getErrorMessage(text);
        EXPECT_STREQ(text, "No audio device is connected to the PC.");
        EXPECT_EQ(asio->getDriverVersion(), 1555);
        char name[kAsioDriverNameBytes] = {};
        asio->getDriverName(name);
        EXPECT_STREQ(name, "Quellmar USB ASIO Driver");

        // The counts start at -1, so a sum of 0 shows that they were written in spite of the
        // refusal.
        int32_t inputs = -1, outputs = -1;
        EXPECT_EQ(asio->getChannels(&inputs, &outputs), ASE_NotPresent);
        EXPECT_EQ(inputs + outputs, 0);
        ASIOSampleRate rate = 0;
        EXPECT_EQ(asio->getSampleRate(&rate), ASE_NotPresent);
        EXPECT_EQ(asio->canSampleRate(48000), ASE_NotPresent);
        EXPECT_EQ(asio->setSampleRate(48000), ASE_NotPresent);
        ASIOClockSource clocks[1] = {};
        int32_t sources = 1;
        EXPECT_EQ(asio->getClockSources(clocks, &sources), ASE_NotPresent);
        EXPECT_EQ(asio->setClockSource(0), ASE_NotPresent);
        EXPECT_EQ(host->CreateBuffers({{true, 0}}, 256), ASE_NotPresent);
        EXPECT_EQ(asio->start(), ASE_NotPresent);
        // Stopping and disposing with nothing running or allocated are harmless requests and
        // succeed, unlike start.
        EXPECT_EQ(asio->stop(), ASE_OK);
        EXPECT_EQ(asio->disposeBuffers(), ASE_OK);
        int32_t in = -1, out = -1;
        EXPECT_EQ(asio->getLatencies(&in, &out), ASE_OK);
        EXPECT_EQ(in + out, 0);
        // Non-zero starting values again, so that the zero sum proves both records were cleared.
        ASIOSamples position{1, 1};
        ASIOTimeStamp stamp{1, 1};
        EXPECT_EQ(asio->getSamplePosition(&position, &stamp), ASE_OK);
        EXPECT_EQ(position.hi + position.lo + stamp.hi + stamp.lo, 0u);
        EXPECT_EQ(asio->outputReady(), ASE_NotPresent);
        // future reports success as ASE_SUCCESS, a value of its own in the ASIO interface; ASE_OK
        // would be read as a failure by a host.
        EXPECT_EQ(asio->future(kAsioEnableTimeCodeRead, nullptr), ASE_SUCCESS);
        EXPECT_EQ(asio->future(kAsioDisableTimeCodeRead, nullptr), ASE_SUCCESS);
        EXPECT_EQ(asio->future(kAsioCanTimeInfo, nullptr), ASE_SUCCESS);
        // A selector outside the supported ones is refused.
        EXPECT_EQ(asio->future(3, nullptr), ASE_NotPresent);
    });
    // Without a matching interface the driver has nothing to open, so the peer saw no attempt.
    EXPECT_EQ(gPeer.opens, 0);

    // The name is the Description of custom.cfg, cut to the host's 32 bytes.
    Customise("Description=Studio Interface With A Rather Long Name\n");
    // The object loaded above picks up the new Description without being loaded again. The buffer
    // is not initialised, so the terminator must come from the driver: 31 characters, the last one
    // a space, and the zero make up the 32 bytes.
    InHost([&] {
        char name[kAsioDriverNameBytes];
        host->Driver()->getDriverName(name);
        EXPECT_STREQ(name, "Studio Interface With A Rather ");
    });
}

// Hosts may call init twice. The second call must keep the existing connection, since another open
// or another client registration would leave the driver counting one client as two.
TEST_F(AsioObjectTest, ASecondInitAnswersTrueWithoutOpeningAgain)
{
    Load();
    EXPECT_EQ(Call([](IASIO* asio) { return asio->init(nullptr); }), ASIOTrue);
    EXPECT_EQ(gPeer.opens, 1);
    EXPECT_EQ(std::count(gPeer.codes.begin(), gPeer.codes.end(), IOCTL_ZEL_USB_REGISTER_ASIO_CLIENT), 1);
}

TEST_F(AsioObjectTest, ChannelsClocksAndRatesComeFromTheDriverInformation)
{
    Load();
    InHost([&] {
        IASIO* asio = host->Driver();
        int32_t inputs = 0, outputs = 0;
        EXPECT_EQ(asio->getChannels(&inputs, &outputs), ASE_OK);
        EXPECT_EQ(inputs, 2);
        EXPECT_EQ(outputs, 3);

        ASIOSampleRate rate = 0;
        EXPECT_EQ(asio->getSampleRate(&rate), ASE_OK);
        // The peer's own current rate, read from its driver information.
        EXPECT_EQ(rate, 96000.0);
        struct RateCase {
            ASIOSampleRate rate;
            ASIOError result;
        };
        // The rate is a double from the host and is cut to whole Hz, so 44100.9 counts as 44100. A
        // negative rate, 1e12 and NaN do not fit an unsigned 32-bit number; converting them
        // unchecked would be undefined, so they must be refused like the unsupported 32000.
        for (const RateCase& c : std::initializer_list<RateCase>{{48000, ASE_OK},
                                                                 {44100.9, ASE_OK},  // whole Hz
                                                                 {32000, ASE_NoClock},
                                                                 {-48000, ASE_NoClock},
                                                                 {1e12, ASE_NoClock},
                                                                 {std::nan(""), ASE_NoClock}}) {
            SCOPED_TRACE(c.rate);
            EXPECT_EQ(asio->canSampleRate(c.rate), c.result);
        }

        ASIOClockSource clocks[2] = {};
        // The count is the room in the caller's array on the way in and the number of entries
        // written on the way out. No room is an error, and room for two comes back as one.
        int32_t sources = 0;
        EXPECT_EQ(asio->getClockSources(clocks, &sources), ASE_InvalidParameter);
        sources = 2;
        EXPECT_EQ(asio->getClockSources(clocks, &sources), ASE_OK);
        EXPECT_EQ(sources, 1);
        EXPECT_EQ(clocks[0].index, 0);
        // -1 stands for no association, since 0 would name a real channel and group.
        EXPECT_EQ(clocks[0].associatedChannel, -1);
        EXPECT_EQ(clocks[0].associatedGroup, -1);
        EXPECT_EQ(clocks[0].isCurrentSource, ASIOTrue);
        EXPECT_STREQ(clocks[0].name, "Internal");
        EXPECT_EQ(asio->setClockSource(0), ASE_OK);
        EXPECT_EQ(asio->setClockSource(1), ASE_InvalidParameter);
    });

    struct InfoCase {
        bool input;
        int32_t channel;
        ASIOError result;
        const char* name;
    };
    // Channel numbers start at 0, so output 2 is Line Out 3 and the first refused numbers are 2
    // for inputs and 3 for outputs. The second input's name is cut to 31 characters to leave room
    // for the terminator in the 32-byte field.
    for (const InfoCase& c : std::initializer_list<InfoCase>{{true, 0, ASE_OK, "Analog In 1"},
                                                             {true, 1, ASE_OK, "Analog In 2 with a name too lon"},
                                                             {false, 2, ASE_OK, "Line Out 3"},
                                                             {true, 2, ASE_InvalidParameter, ""},
                                                             {false, 3, ASE_InvalidParameter, ""},
                                                             // Negative numbers are out of range, never indexes.
                                                             {true, -1, ASE_InvalidParameter, ""},
                                                             {false, INT32_MIN, ASE_InvalidParameter, ""}}) {
        SCOPED_TRACE(std::to_string(c.input) + " " + std::to_string(c.channel));
        ASIOError result = ASE_OK;
        const ASIOChannelInfo info = Info(c.input, c.channel, &result);
        EXPECT_EQ(result, c.result);
        EXPECT_STREQ(info.name, c.name);
        if (result == ASE_OK) {
            EXPECT_EQ(info.type, ASIOSTInt32LSB);
            EXPECT_EQ(info.channelGroup, 0);
            // No buffers have been created yet, so no channel is active.
            EXPECT_EQ(info.isActive, ASIOFalse);
        }
    }
}

TEST_F(AsioObjectTest, LatenciesAddTheBufferInUseOnlyWhenTheDriverReportsAny)
{
    struct Case {
        ZEL_USB_LATENCIES driver;
        NTSTATUS status;
        int32_t input, output;
    };
    Load();
    // No channels are needed here: the call only puts a buffer size of 256 in use, which the sums
    // below contain.
    ASSERT_EQ(Call([&](IASIO*) { return host->CreateBuffers({}, 256); }), ASE_OK);
    // One non-zero figure is enough to add the buffer to both directions: 5 and 0 become 5 + 256 =
    // 261 and 0 + 256 = 256. Two zeros stay zero. When the request fails, the peer's 5 and 5 are
    // ignored and the host still gets ASE_OK with zeros.
    for (const Case& c : {Case{{0, 0}, STATUS_SUCCESS, 0, 0}, Case{{5, 0}, STATUS_SUCCESS, 261, 256},
                          Case{{40, 72}, STATUS_SUCCESS, 296, 328},
                          Case{{5, 5}, static_cast<NTSTATUS>(ZEL_USB_STATUS_NOT_SUPPORTED), 0, 0}}) {
        SCOPED_TRACE(c.input);
        gPeer.latencies = c.driver;
        gPeer.latencyStatus = c.status;
        int32_t input = -1, output = -1;
        EXPECT_EQ(Call([&](IASIO* asio) { return asio->getLatencies(&input, &output); }), ASE_OK);
        EXPECT_EQ(input, c.input);
        EXPECT_EQ(output, c.output);
    }
}

TEST_F(AsioObjectTest, BufferSizesArePowersOfTwoOnlyForAListedHostProgram)
{
    struct Case {
        const char* list;
        uint32_t driver;
        int32_t reported;
    };
    // The host program counts as listed when a comma-separated entry equals its file name,
    // ignoring case and surrounding blanks; Studio without the extension does not match. For a
    // listed program 1000 is rounded up to 1024, 1024 stays, and 0 becomes 1. An unlisted program
    // sees 1000 as it is.
    for (const Case& c : {Case{"", 1000, 1000}, Case{"studio.EXE", 1000, 1024}, Case{"Other.exe, STUDIO.exe", 1000, 1024},
                          Case{"Studio", 1000, 1000}, Case{"Studio.exe", 1, 1}, Case{"", 1, 1},
                          Case{"Studio.exe", 0, 1}, Case{"Studio.exe", 1024, 1024}}) {
        SCOPED_TRACE(std::string(c.list) + " " + std::to_string(c.driver));
        // List and buffer size are both in place before Load, so the new driver object starts out
        // with them.
        Customise(std::string("ReportCompatibleBufferSizesFor=") + c.list + "\n");
        gPeer.info.AsioBufferSamples = c.driver;
        Load();
        // Granularity starts at -1 so that the expected 0 must have been written. With minimum,
        // maximum and preferred equal, the host is left one size to choose.
        int32_t minimum = 0, maximum = 0, preferred = 0, granularity = -1;
        EXPECT_EQ(Call([&](IASIO* asio) { return asio->getBufferSize(&minimum, &maximum, &preferred, &granularity); }),
                  ASE_OK);
        EXPECT_EQ(minimum, c.reported);
        EXPECT_EQ(maximum, c.reported);
        EXPECT_EQ(preferred, c.reported);
        EXPECT_EQ(granularity, 0);
        // Released here because Load builds the new host before it lets go of the one it replaces;
        // two driver objects would otherwise exist for a moment.
        InHost([&] { host.reset(); });
    }
}

TEST_F(AsioObjectTest, CreateBuffersRegistersTheSwitchOpensAndMapsEachChannelAndAsksTheHost)
{
    Load();
    // Only time info is accepted as a mode, and the size-change message is declined. The answers
    // must be set before CreateBuffers, which is when the driver asks.
    asiohost::Answers answers;
    answers.timeInfo = true;
    answers.engineVersion = 2;
    answers.bufferSizeChange = false;
    host->SetAnswers(answers);
    // Marks the end of the codes sent so far, so that the comparison covers createBuffers alone
    // and not the requests of init.
    const size_t from = gPeer.codes.size();
    ASSERT_EQ(Call([&](IASIO*) { return host->CreateBuffers(kTwoInOneOut, 128); }), ASE_OK);

    // The switch and the notification event are registered before the first channel opens, and
    // each channel is mapped right after its own open, in the order the host listed them.
    const std::vector<uint32_t> expected = {
        IOCTL_ZEL_USB_REGISTER_BUFFER_SWITCH, IOCTL_ZEL_USB_REGISTER_NOTIFICATION_EVENT,
        IOCTL_ZEL_USB_OPEN_ASIO_CHANNEL,      IOCTL_ZEL_USB_MAP_ASIO_CHANNEL_BUFFER,
        IOCTL_ZEL_USB_OPEN_ASIO_CHANNEL,      IOCTL_ZEL_USB_MAP_ASIO_CHANNEL_BUFFER,
        IOCTL_ZEL_USB_OPEN_ASIO_CHANNEL,      IOCTL_ZEL_USB_MAP_ASIO_CHANNEL_BUFFER};
    EXPECT_EQ(CodesSince(from), expected);
    EXPECT_EQ(gPeer.bufferSwitch.BufferSamples, 128u);
    EXPECT_NE(gPeer.bufferSwitch.Counters, nullptr);
    EXPECT_NE(gPeer.notifyEvent, nullptr);

    const uint32_t ids[] = {0x101, 0x102, 0x203};
    ASSERT_EQ(gPeer.mappings.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const ASIOBufferInfo& info = host->Buffers()[i];
        EXPECT_EQ(gPeer.mappings[i].ChannelId, ids[i]);
        // 128 samples of 4 bytes make 512 bytes per half.
        EXPECT_EQ(gPeer.mappings[i].BytesPerHalfBuffer, 128u * 4);
        EXPECT_EQ(gPeer.mappings[i].BytesPerSample, 4u);
        void* const mapped = gPeer.mappings[i].Buffer;  // a packed field: read, never bound
        EXPECT_EQ(mapped, info.buffers[0]);
        // Both halves lie in one block, the second directly behind the first. Only the first
        // address is sent to the driver, which has to find the second half from the 512 bytes per
        // half.
        EXPECT_EQ(static_cast<uint8_t*>(info.buffers[1]) - static_cast<uint8_t*>(info.buffers[0]), 128 * 4);
    }
    EXPECT_EQ(ActiveChannels(), 3);

    // The engine version is requested only after the host said it supports that selector. The four
    // selectors after it are merely probed, so that the driver knows later which messages it may
    // send.
    const std::vector<std::pair<int32_t, int32_t>> asked = {{kAsioSupportsTimeInfo, 0},
                                                            {kAsioSelectorSupported, kAsioEngineVersion},
                                                            {kAsioEngineVersion, 0},
                                                            {kAsioSelectorSupported, kAsioResetRequest},
                                                            {kAsioSelectorSupported, kAsioBufferSizeChange},
                                                            {kAsioSelectorSupported, kAsioResyncRequest},
                                                            {kAsioSelectorSupported, kAsioLatenciesChanged}};
    std::vector<std::pair<int32_t, int32_t>> got;
    for (const asiohost::Message& m : host->Messages())
        got.emplace_back(m.selector, m.value);
    EXPECT_EQ(got, asked);

    // A second time, or while the buffers exist, is refused; dispose closes every channel.
    EXPECT_EQ(Call([&](IASIO*) { return host->CreateBuffers(kTwoInOneOut, 128); }), ASE_NotPresent);
    const size_t beforeDispose = gPeer.codes.size();
    EXPECT_EQ(Call([](IASIO* asio) { return asio->disposeBuffers(); }), ASE_OK);
    // The reverse of the set-up: channels are closed while the switch is still registered, then
    // the switch and the notification event are given back.
    EXPECT_EQ(CodesSince(beforeDispose),
              (std::vector<uint32_t>{IOCTL_ZEL_USB_CLOSE_ASIO_CHANNEL, IOCTL_ZEL_USB_CLOSE_ASIO_CHANNEL,
                                     IOCTL_ZEL_USB_CLOSE_ASIO_CHANNEL, IOCTL_ZEL_USB_UNREGISTER_BUFFER_SWITCH,
                                     IOCTL_ZEL_USB_UNREGISTER_NOTIFICATION_EVENT}));
    EXPECT_EQ(ActiveChannels(), 0);
    EXPECT_EQ(gPeer.notifyEvent, nullptr);

    // No channel at all still registers the counter pair and both events.
    const size_t beforeEmpty = gPeer.codes.size();
    EXPECT_EQ(Call([&](IASIO*) { return host->CreateBuffers({}, 64); }), ASE_OK);
    // Just the two registrations, with no open or map request.
    EXPECT_EQ(CodesSince(beforeEmpty).size(), 2u);
    EXPECT_EQ(gPeer.bufferSwitch.BufferSamples, 64u);
}

TEST_F(AsioObjectTest, CreateBuffersRefusalsLeaveEveryChannelInactive)
{
    struct Case {
        const char* what;
        std::vector<ChannelRequest> channels;
        int32_t size;
        ASIOError result;
    };
    // The two kinds of refusal differ: a bad or repeated channel is ASE_InvalidMode, a bad size
    // ASE_InvalidParameter. Several cases put a good channel first, so that a half-finished set-up
    // would show. For the last size one half is 536870911 * 4 = 2147483644 bytes, which still fits
    // an int32_t, while both halves together do not.
    const Case cases[] = {
        {"an index equal to the count", {{true, 0}, {false, 3}}, 128, ASE_InvalidMode},
        {"a negative channel number", {{true, 0}, {true, -1}}, 128, ASE_InvalidMode},
        {"the lowest channel number", {{false, INT32_MIN}}, 128, ASE_InvalidMode},
        {"a channel named twice", {{true, 1}, {false, 0}, {true, 1}}, 128, ASE_InvalidMode},
        {"a size of 0", kTwoInOneOut, 0, ASE_InvalidParameter},
        {"a negative size", kTwoInOneOut, -256, ASE_InvalidParameter},
        {"a size whose double buffer overflows", kTwoInOneOut, INT32_MAX / 4, ASE_InvalidParameter},
    };
    Load();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Call([&](IASIO*) { return host->CreateBuffers(c.channels, c.size); }), c.result);
        EXPECT_EQ(ActiveChannels(), 0);
        // The host's own records must hold null as well, including those of valid channels listed
        // ahead of the bad one.
        for (const ASIOBufferInfo& info : host->Buffers())
            EXPECT_EQ(info.buffers[0], nullptr);
        // Nothing was left behind: the next try succeeds.
        ASSERT_EQ(Call([&](IASIO*) { return host->CreateBuffers(kTwoInOneOut, 128); }), ASE_OK);
        // The next case must start without buffers, or it would be refused for those and not for
        // its own fault.
        Call([](IASIO* asio) { return asio->disposeBuffers(); });
    }
}

// The driver cannot open or map a channel: createBuffers gives its buffers back and fails, so a
// host never streams with a null buffer it was told is fine.
TEST_F(AsioObjectTest, AChannelTheDriverCannotOpenOrMapFailsCreateBuffersAndDisposesAll)
{
    Load();
    for (bool map : {false, true}) {
        SCOPED_TRACE(map ? "map" : "open");
        // Both maps are emptied so that the second round fails in the map request only. Channel
        // 0x102 is the middle one of three, so a channel before it has been opened and mapped by
        // then.
        gPeer.openFailures.clear();
        gPeer.mapFailures.clear();
        (map ? gPeer.mapFailures : gPeer.openFailures)[0x102] = static_cast<NTSTATUS>(ZEL_USB_STATUS_BUSY);
        const size_t from = gPeer.codes.size();
        EXPECT_EQ(Call([&](IASIO*) { return host->CreateBuffers(kTwoInOneOut, 128); }), ASE_NotPresent);
        EXPECT_EQ(ActiveChannels(), 0);
        for (const ASIOBufferInfo& info : host->Buffers())
            EXPECT_EQ(info.buffers[0], nullptr);
        const std::vector<uint32_t> codes = CodesSince(from);
        // The number of closes is the same whether the channel fails in its open or in its map.
        EXPECT_EQ(std::count(codes.begin(), codes.end(), IOCTL_ZEL_USB_CLOSE_ASIO_CHANNEL), 2);
        // The clean-up runs to its end, with the same last request as a normal disposeBuffers.
        EXPECT_EQ(codes.back(), IOCTL_ZEL_USB_UNREGISTER_NOTIFICATION_EVENT);
        // With the buffers gone there is nothing to stream, so start is refused.
        EXPECT_EQ(Call([](IASIO* asio) { return asio->start(); }), ASE_NotPresent);
    }
}

TEST_F(AsioObjectTest, SetSampleRateAsksTheHostForAResetOnlyWhenTheRateChanges)
{
    Load();
    ASSERT_EQ(Call([&](IASIO*) { return host->CreateBuffers(kTwoInOneOut, 128); }), ASE_OK);
    // Drops the questions asked during createBuffers, so that only messages caused by the rate
    // calls are left to count.
    host->ClearRecords();

    const size_t from = gPeer.codes.size();
    // 96000 is already the current rate: the driver information is read twice, but no rate is set
    // and the buffers stay.
    EXPECT_EQ(Call([](IASIO* asio) { return asio->setSampleRate(96000); }), ASE_OK);
    EXPECT_EQ(CodesSince(from), std::vector<uint32_t>(2, IOCTL_ZEL_USB_GET_ASIO_DRIVER_INFO));
    // An unsupported rate is refused before anything is disposed, so all three channels are still
    // active below.
    EXPECT_EQ(Call([](IASIO* asio) { return asio->setSampleRate(32000); }), ASE_NoClock);
    EXPECT_TRUE(host->Messages().empty());
    EXPECT_EQ(ActiveChannels(), 3);

    EXPECT_EQ(Call([](IASIO* asio) { return asio->setSampleRate(48000); }), ASE_OK);
    EXPECT_EQ(gPeer.ratesSet, std::vector<uint32_t>{48000});
    EXPECT_EQ(host->MessagesOf(kAsioResetRequest).size(), 1u);
    EXPECT_EQ(host->Messages().size(), 1u);
    // A real change disposes the buffers, which is why the host needs the reset request: it has to
    // create them again.
    EXPECT_EQ(ActiveChannels(), 0);
    EXPECT_EQ(gPeer.opens, 2);  // the connection was opened again
    EXPECT_EQ(gPeer.closes, 1);
}

// Another client streams: the driver refuses the rate after the buffers were disposed, and the
// host is told to reset so that it makes them again.
TEST_F(AsioObjectTest, ARateTheDriverRefusesStillAsksTheHostToResetItsDisposedBuffers)
{
    Load();
    ASSERT_EQ(Call([&](IASIO*) { return host->CreateBuffers(kTwoInOneOut, 128); }), ASE_OK);
    host->ClearRecords();
    gPeer.setRateStatus = static_cast<NTSTATUS>(ZEL_USB_STATUS_STREAMING_IN_PROGRESS);
    // 44100 is a supported rate, so this gets past the check that stopped 32000 and fails only at
    // the peer, with a different error.
    EXPECT_EQ(Call([](IASIO* asio) { return asio->setSampleRate(44100); }), ASE_HWMalfunction);
    EXPECT_EQ(host->MessagesOf(kAsioResetRequest).size(), 1u);
    EXPECT_EQ(ActiveChannels(), 0);
    // The host goes on: new buffers on the same connection.
    EXPECT_EQ(Call([&](IASIO*) { return host->CreateBuffers(kTwoInOneOut, 128); }), ASE_OK);
    // Unlike a successful change, a refused one keeps the first connection.
    EXPECT_EQ(gPeer.opens, 1);
}

TEST_F(AsioObjectTest, StartFillsBothHalvesBeforeTheDeviceRunsThenSwitchesToTheIssuedHalf)
{
    Load();
    ASSERT_EQ(Call([&](IASIO*) { return host->CreateBuffers(kTwoInOneOut, 64); }), ASE_OK);
    // Input halves hold old data: the worker clears them before the first switch.
    std::memset(host->Buffers()[0].buffers[0], 0x5A, 64 * 4);
    size_t beforeStart = gPeer.codes.size();
    uint64_t switchesBeforeStart = 0;
    // Counts the switches that happen while the start request is not yet the last code the peer
    // has seen, that is, the ones that fill the buffers ahead of the device.
    host->OnSwitch([&](int32_t) {
        if (gPeer.codes.back() != IOCTL_ZEL_USB_START_ASIO_STREAMING)
            ++switchesBeforeStart;
    });
    EXPECT_EQ(Call([](IASIO* asio) { return asio->start(); }), ASE_OK);
    // start raises the timer resolution once for the process; the matching release is checked
    // after stop.
    EXPECT_EQ(platform::win32::OpenTimerPeriods(*hostProcess), 1);
    EXPECT_EQ(CodesSince(beforeStart), std::vector<uint32_t>{IOCTL_ZEL_USB_START_ASIO_STREAMING});
    EXPECT_EQ(switchesBeforeStart, 2u);
    // Both counters stand at 1 after the two filling switches, so the first period end brings the
    // issued count to 2.
    EXPECT_EQ(gPeer.bufferSwitch.Counters->BuffersIssued, 1u);
    EXPECT_EQ(gPeer.bufferSwitch.Counters->BuffersAcknowledged, 1u);

    for (int i = 0; i < 4; ++i)
        PeriodEnd();
    const std::vector<asiohost::Switch> switches = host->Switches();
    ASSERT_EQ(switches.size(), 6u);
    // Two filling switches take halves 0 and 1. The four period ends raise the issued count to 2,
    // 3, 4 and 5, and the half served is that count modulo 2: 0, 1, 0, 1.
    const int32_t indexes[] = {0, 1, 0, 1, 0, 1};
    for (size_t i = 0; i < switches.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(switches[i].index, indexes[i]);
        EXPECT_EQ(switches[i].directProcess, ASIOTrue);
        EXPECT_FALSE(switches[i].timeInfo);
    }
    // Only the filling switches are checked for silence, as the 0x5A bytes written above would
    // otherwise reach the host as recorded sound.
    EXPECT_TRUE(switches[0].silentInputs);
    EXPECT_TRUE(switches[1].silentInputs);
    // 1 after the start plus one for each of the four period ends.
    EXPECT_EQ(gPeer.bufferSwitch.Counters->BuffersAcknowledged, 5u);
    EXPECT_EQ(Call([&](IASIO*) { return host->CreateBuffers(kTwoInOneOut, 64); }), ASE_NotPresent);

    beforeStart = gPeer.codes.size();
    EXPECT_EQ(Call([](IASIO* asio) { return asio->stop(); }), ASE_OK);
    EXPECT_EQ(CodesSince(beforeStart), std::vector<uint32_t>{IOCTL_ZEL_USB_STOP_ASIO_STREAMING});
    EXPECT_EQ(platform::win32::OpenTimerPeriods(*hostProcess), 0);
    // A repeated stop succeeds and must not release the timer resolution a second time, which
    // would upset the balance of the calls.
    EXPECT_EQ(Call([](IASIO* asio) { return asio->stop(); }), ASE_OK);
    EXPECT_EQ(platform::win32::OpenTimerPeriods(*hostProcess), 0);
}

TEST_F(AsioObjectTest, InTimeInfoModeEachSwitchCarriesTheRunningSamplePosition)
{
    Load();
    asiohost::Answers answers;
    answers.timeInfo = true;
    // Set before createBuffers, because that is where the driver decides between the plain
    // callback and the one with time info.
    host->SetAnswers(answers);
    ASSERT_EQ(Call([&](IASIO*) { return host->CreateBuffers(kTwoInOneOut, 64); }), ASE_OK);
    ASSERT_EQ(Call([](IASIO* asio) { return asio->start(); }), ASE_OK);
    PeriodEnd();
    PeriodEnd();
    const std::vector<asiohost::Switch> switches = host->Switches();
    ASSERT_EQ(switches.size(), 4u);
    for (size_t i = 0; i < switches.size(); ++i) {
        EXPECT_TRUE(switches[i].timeInfo);
        // The position counts the samples before this switch, filling switches included: 0, 64,
        // 128, 192.
        EXPECT_EQ(switches[i].samplePosition, 64 * i);
    }
    ASIOSamples position{};
    ASIOTimeStamp stamp{};
    EXPECT_EQ(Call([&](IASIO* asio) { return asio->getSamplePosition(&position, &stamp); }), ASE_OK);
    // Outside a callback the host gets the position of the latest switch, the fourth, so 3 * 64 =
    // 192.
    EXPECT_EQ(position.lo, 3u * 64);
    Call([](IASIO* asio) { return asio->stop(); });
}

// A host that stops from inside its buffer switch: the worker cannot wait for itself, so the stop
// only asks, and the worker ends once the callback returns.
TEST_F(AsioObjectTest, AStopFromInsideTheBufferSwitchEndsTheWorkerWithoutADeadlock)
{
    Load();
    ASSERT_EQ(Call([&](IASIO*) { return host->CreateBuffers(kTwoInOneOut, 64); }), ASE_OK);
    ASSERT_EQ(Call([](IASIO* asio) { return asio->start(); }), ASE_OK);
    // The callback already runs in the host's process, on the worker's thread, so it calls the
    // driver directly and not through InHost.
    host->OnSwitch([&](int32_t) { host->Driver()->stop(); });
    PeriodEnd();
    EXPECT_EQ(gPeer.codes.back(), IOCTL_ZEL_USB_STOP_ASIO_STREAMING);
    EXPECT_EQ(platform::win32::OpenTimerPeriods(*hostProcess), 0);
    // A further period end finds no worker and must not reach the host.
    PeriodEnd();
    // Two filling switches and the single one that asked for the stop.
    EXPECT_EQ(host->SwitchCount(), 3u);
    // The host starts again: the ended worker is joined and a new one runs.
    host->OnSwitch(nullptr);
    // The new start fills both halves again, which makes 5 switches, and the period end after it
    // makes 6. The callback was removed first, or the first of them would stop the stream again.
    ASSERT_EQ(Call([](IASIO* asio) { return asio->start(); }), ASE_OK);
    PeriodEnd();
    EXPECT_EQ(host->SwitchCount(), 6u);
    EXPECT_EQ(Call([](IASIO* asio) { return asio->disposeBuffers(); }), ASE_OK);
}

// A period end that the worker has not served yet when the host stops. On one processor the worker
// runs only once the host waits in its stop: it wakes with both events set and the stop wins. On
// several it may serve the period end before the stop asks, and that switch is over by the time
// stop returns. Either way nothing reaches the host after stop returned.
TEST_F(AsioObjectTest, APeriodEndStillUnservedAtTheStopReachesTheHostNoMore)
{
    Load();
    ASSERT_EQ(Call([&](IASIO*) { return host->CreateBuffers(kTwoInOneOut, 64); }), ASE_OK);
    ASSERT_EQ(Call([](IASIO* asio) { return asio->start(); }), ASE_OK);
    PeriodEnd();
    ASSERT_EQ(host->SwitchCount(), 3u);
    uint64_t whenStopReturned = 0;
    InHost([&] {
        // Signalled by hand and not through PeriodEnd, which would let the machine run idle and so
        // serve the period before the stop.
        ++gPeer.bufferSwitch.Counters->BuffersIssued;
        SetEvent(gPeer.bufferSwitch.BufferEvent);
        EXPECT_EQ(host->Driver()->stop(), ASE_OK);
        whenStopReturned = host->SwitchCount();
    });
    // Gives a worker that was still alive the chance to make a late switch, which the comparison
    // of the counts below would show.
    machine.RunUntilIdle();
    if (machine.ProcessorCount() == 1) {
        EXPECT_EQ(whenStopReturned, 3u);
    }
    EXPECT_GE(whenStopReturned, 3u);
    EXPECT_LE(whenStopReturned, 4u);
    EXPECT_EQ(host->SwitchCount(), whenStopReturned);
    EXPECT_EQ(gPeer.codes.back(), IOCTL_ZEL_USB_STOP_ASIO_STREAMING);
}

// A host that stops while the worker is inside its buffer switch: stop returns only once that
// switch is over, and the worker ends without another.
TEST_F(AsioObjectTest, AStopDuringABufferSwitchReturnsOnlyOnceTheSwitchIsOver)
{
    Load();
    ASSERT_EQ(Call([&](IASIO*) { return host->CreateBuffers(kTwoInOneOut, 64); }), ASE_OK);
    ASSERT_EQ(Call([](IASIO* asio) { return asio->start(); }), ASE_OK);
    ASSERT_EQ(host->SwitchCount(), 2u);
    HANDLE inside = nullptr;
    // A manual-reset event: once the worker has been inside the callback it stays set, whatever
    // the order of the wait and the signal.
    InHost([&] { inside = CreateEventA(nullptr, TRUE, FALSE, nullptr); });
    ASSERT_NE(inside, nullptr);
    // The host's processing takes a while of machine time, which only passes once the host's own
    // thread waits (in its stop).
    constexpr DWORD kProcessingMilliseconds = 5;
    host->OnSwitch([&](int32_t) {
        SetEvent(inside);
        Sleep(kProcessingMilliseconds);
    });
    uint64_t whenStopReturned = 0;
    InHost([&] {
        ++gPeer.bufferSwitch.Counters->BuffersIssued;
        SetEvent(gPeer.bufferSwitch.BufferEvent);
        // From here on the worker is known to be inside the callback, so the stop really meets a
        // switch in progress.
        ASSERT_EQ(WaitForSingleObject(inside, INFINITE), WAIT_OBJECT_0);
        // A second period ends during that switch. The worker then finds both this and the stop
        // pending, and the stop must win, so the count stays at 3.
        ++gPeer.bufferSwitch.Counters->BuffersIssued;
        SetEvent(gPeer.bufferSwitch.BufferEvent);
        EXPECT_EQ(host->Driver()->stop(), ASE_OK);
        whenStopReturned = host->SwitchCount();
        // Closed only after stop has returned, since the callback uses the handle until then.
        CloseHandle(inside);
    });
    machine.RunUntilIdle();
    EXPECT_EQ(whenStopReturned, 3u);
    EXPECT_EQ(host->SwitchCount(), 3u);
    EXPECT_EQ(gPeer.codes.back(), IOCTL_ZEL_USB_STOP_ASIO_STREAMING);
    // The callback refers to a local variable of this test, so it is removed before that goes out
    // of scope; TearDown still releases the driver afterwards.
    host->OnSwitch(nullptr);
}

TEST_F(AsioObjectTest, AWorkerThatCannotStartStreamingMakesStartFail)
{
    Load();
    ASSERT_EQ(Call([&](IASIO*) { return host->CreateBuffers(kTwoInOneOut, 64); }), ASE_OK);
    // The start request is sent by the worker, so start has to wait for its outcome to report the
    // failure. The timer resolution must be given back on this path too.
    gPeer.startStatus = static_cast<NTSTATUS>(ZEL_USB_STATUS_NOT_SUPPORTED);
    EXPECT_EQ(Call([](IASIO* asio) { return asio->start(); }), ASE_NotPresent);
    EXPECT_EQ(platform::win32::OpenTimerPeriods(*hostProcess), 0);
    gPeer.startStatus = STATUS_SUCCESS;
    // The buffers survive the failed start: the host can try again without creating them anew.
    EXPECT_EQ(Call([](IASIO* asio) { return asio->start(); }), ASE_OK);
    Call([](IASIO* asio) { return asio->stop(); });
}

TEST_F(AsioObjectTest, NotificationsBecomeResetAndBufferSizeMessages)
{
    // One host attitude and one batch of events: which messages the host supports, what it answers
    // to a size change (0 declines it), and the selector and value pairs it should then receive,
    // in order.
    struct Case {
        const char* what;
        bool reset, sizeChange;
        int32_t sizeAnswer;
        std::vector<uint32_t> events;
        std::vector<std::pair<int32_t, int32_t>> messages;
    };
    const Case cases[] = {
        {"reset but no size change", true, false, 1, {3, 100}, {{kAsioResetRequest, 0}, {kAsioResetRequest, 0}}},
        {"size changes carry the new size", true, true, 1, {100}, {{kAsioBufferSizeChange, 1000}}},
        {"a size change the host declines", true, true, 0, {100}, {{kAsioBufferSizeChange, 1000}, {kAsioResetRequest, 0}}},
        {"neither", false, false, 1, {2, 3, 100, 7}, {}},
        {"devices started", true, true, 1, {2, 55}, {{kAsioResetRequest, 0}}},
        {"an empty queue", true, true, 1, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The size known at load differs from the one set before the events, so a message carrying
        // 1000 proves that the driver read its information again.
        gPeer.info.AsioBufferSamples = 512;
        Load();
        asiohost::Answers answers;
        answers.resetRequest = c.reset;
        answers.bufferSizeChange = c.sizeChange;
        answers.bufferSizeChangeAnswer = c.sizeAnswer;
        host->SetAnswers(answers);
        ASSERT_EQ(Call([&](IASIO*) { return host->CreateBuffers(kTwoInOneOut, 64); }), ASE_OK);
        ASSERT_EQ(Call([](IASIO* asio) { return asio->start(); }), ASE_OK);
        // Removes the questions and switches of the set-up, leaving only what the events cause.
        host->ClearRecords();
        gPeer.info.AsioBufferSamples = 1000;  // what the driver reads from now on
        const size_t from = gPeer.codes.size();
        Notify(c.events);
        std::vector<std::pair<int32_t, int32_t>> got;
        for (const asiohost::Message& m : host->Messages())
            got.emplace_back(m.selector, m.value);
        EXPECT_EQ(got, c.messages);
        const std::vector<uint32_t> codes = CodesSince(from);
        // One read for each event and one more that finds the queue empty, which ends the loop.
        // For the empty queue that is a single read.
        EXPECT_EQ(std::count(codes.begin(), codes.end(), IOCTL_ZEL_USB_GET_NOTIFICATION),
                  static_cast<std::ptrdiff_t>(c.events.size() + 1));
        // Released while still streaming, without stop or disposeBuffers, so the driver object has
        // to end its worker on its own before the next case loads another.
        InHost([&] { host.reset(); });
    }
}

// The worker refreshes the driver information on every configuration change while a host thread
// asks for the rate, the clock source and the rates: each reads one whole record, never one the
// worker is writing (two and four processors run the two at once under the race detector).
TEST_F(AsioObjectTest, HostThreadsReadTheDriverInformationWhileTheWorkerRefreshesIt)
{
    constexpr int kEvents = 40;
    constexpr int kReads = 40;
    gPeer.info.AsioBufferSamples = 512;
    Load();
    ASSERT_EQ(Call([&](IASIO*) { return host->CreateBuffers(kTwoInOneOut, 64); }), ASE_OK);
    ASSERT_EQ(Call([](IASIO* asio) { return asio->start(); }), ASE_OK);
    // The whole queue is filled before the event is set, so the worker refreshes forty times in a
    // row while the reader is busy.
    for (int i = 0; i < kEvents; ++i)
        gPeer.notifications.push_back(ZEL_USB_EVENT{ZEL_USB_EVENT_CONFIGURATION_CHANGED, 0, 0});
    IASIO* asio = host->Driver();
    // The reader belongs to the host's process and can therefore call the driver without InHost.
    platform::MachineThread* reader = machine.GetScheduler().CreateThread("host reader", hostProcess, false, [&] {
        for (int i = 0; i < kReads; ++i) {
            ASIOSampleRate rate = 0;
            EXPECT_EQ(asio->getSampleRate(&rate), ASE_OK);
            EXPECT_EQ(rate, 96000.0);  // the peer's rate, whichever refresh it comes from
            ASIOClockSource clocks[1] = {};
            int32_t count = 1;
            EXPECT_EQ(asio->getClockSources(clocks, &count), ASE_OK);
            // Gives up the processor between reads, so that on one processor too the worker's
            // refreshes can fall between them.
            Sleep(0);
        }
    });
    KeSetEvent(gPeer.notifyEvent, IO_NO_INCREMENT, FALSE);
    // The reader uses the driver object and must be finished before the stream is stopped and the
    // host released.
    Join(reader);
    machine.RunUntilIdle();
    EXPECT_TRUE(gPeer.notifications.empty());
    EXPECT_EQ(Call([](IASIO* asio) { return asio->stop(); }), ASE_OK);
}

TEST_F(AsioObjectTest, TheControlPanelStartsFromTheLibrarysFolderAndAMissingOneIsNoError)
{
    Load();
    gPanelCommandLine.clear();
    EXPECT_EQ(Call([](IASIO* asio) { return asio->controlPanel(); }), ASE_OK);
    machine.RunUntilIdle();
    // The library runs from the path its registration wrote, in lower case.
    EXPECT_EQ(gPanelCommandLine, "\"c:\\program files\\quellmar\\asio\\quel_usb_cpl.exe\" -asio");

    // A library path longer than the room for it is not read whole: nothing starts from a folder
    // cut from it.
    gPanelCommandLine.clear();
    // 3 + 244 + 1 = 248 characters of folder still fit in MAX_PATH, which is 260, but the 17 of
    // the library's file name bring the path to 265.
    const std::string longFolder = "C:\\" + std::string(MAX_PATH - 16, 'f') + "\\";
    // A reference to the path the process reports for the library, so assigning to it moves the
    // library in the driver's eyes only.
    std::string& libraryPath = hostProcess->LibraryPaths()[quel_asio::gModuleInstance];
    const std::string loadedFrom = libraryPath;
    libraryPath = longFolder + "quel_usb_asio.dll";
    // Here the folder itself is unknown, which is an error, unlike the panel program that is
    // merely not installed below.
    EXPECT_EQ(Call([](IASIO* asio) { return asio->controlPanel(); }), ASE_NotPresent);
    machine.RunUntilIdle();
    EXPECT_EQ(gPanelCommandLine, "");
    libraryPath = loadedFrom;

    gPanelCommandLine.clear();
    // The old object goes before the settings change, and Load then creates one under the new
    // panel name.
    InHost([&] { host.reset(); });
    Customise("ControlPanelExe=not_installed\n");
    Load();
    EXPECT_EQ(Call([](IASIO* asio) { return asio->controlPanel(); }), ASE_OK);
    machine.RunUntilIdle();
    EXPECT_EQ(gPanelCommandLine, "");
}

}  // namespace
