/*
 * Drives an ASIO host through a buffer size change and then checks a looped-back recording against
 * what was played. Run works in stages inside the host's process: load and stream once, let the
 * panel change the size, reload and stream again with a signal, then close and compare. The stages
 * share local variables through lambdas, and the flag ok makes later stages skip their work after
 * a failure, while control still reaches the closing of the host and the end of the loopback.
 * Samples are gathered in the buffer switch handler, so the comparison waits until the host is
 * gone.
 */
#include "AsioLoopback.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "AsioHost.h"
#include "LoopbackSignal.h"
#include "WavFile.h"
#include "core/UsbAudioDriver.h"
#include "devsim/DefaultDevice.h"
#include "devsim/LoopbackDelay.h"
#include "framework/Guards.h"
#include "platform/machine/ModuleRegistry.h"
#include "windows.h"

namespace quelsim {

namespace {

// Kept without its extension, because Run adds .exe both to the process name and to the module
// path.
constexpr char kHostImage[] = "quelhost";
constexpr char kHostFolder[] = "C:\\Program Files\\Quellmar\\";
constexpr char kLibraryFolder[] = "C:\\Program Files\\Quellmar\\ASIO\\";
// Where the impulse is played: after the sweep has started, well inside the run.
constexpr double kImpulseSeconds = 0.25;
// The signal ends this long before the run, so that its tail comes back before the stop.
constexpr double kTailSeconds = 0.25;
// The host streams at the driver's size this long before the user changes it, and as long after.
constexpr int64_t kStreamBeforeChangeMs = 100;

// What the driver counted for ASIO, read as its statistics page would.
ZEL_USB_ASIO_STATISTICS DriverFigures(platform::Machine& machine)
{
    // Zeroed first, so the early return below hands back zero counts when the driver is not found.
    ZEL_USB_ASIO_STATISTICS figures{};
    PDRIVER_OBJECT driver = machine.GetKernel().FindDriver("quel_usb");
    if (!driver || !quel_usb::gUsbAudioDriver)
        return figures;
    platform::ModuleScope scope(driver->PlatformModule);
    // Held while the figures are copied out. Being declared after the module scope, the guard is
    // destroyed first, so the mutex is released before the scope ends.
    quel_usb::MutexGuard guard(quel_usb::gUsbAudioDriver->Mutex());
    quel_usb::gUsbAudioDriver->GetAsioStatistics(&figures);
    return figures;
}

// Converts a sample count at the given rate to text with two decimals: 480 samples at 48000 Hz
// give "10.00 ms".
std::string Milliseconds(int64_t samples, double rate)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.2f ms", 1000.0 * static_cast<double>(samples) / rate);
    return text;
}

}  // namespace

AsioLoopback::AsioLoopback(platform::Machine& machine, devsim::AudioDevice& device) : machine_(machine), device_(device) {}

// The reported latencies are only printed beside the measured round trip; a difference between the
// two does not make the result false.
bool AsioLoopback::Run(const AsioLoopbackOptions& options, ControlPanel& panel, std::ostream& out)
{
    // What the device plays comes back on its capture channels, through its converters.
    device_.EnableLoopback(devsim::DefaultDevice::kPlaybackEndpoint, devsim::DefaultDevice::kCaptureEndpoint,
                           devsim::LoopbackDelay::Converters());
    out << "ASIO: the device's outputs are wired to its inputs (converters " << devsim::LoopbackDelay::kConverterMicroseconds
        << " us each way).\n";

    // The host program; the ASIO library is installed in its folder and registered there.
    platform::Process& process = machine_.CreateProcess(std::string(kHostImage) + ".exe");
    process.GetProgram().modulePath = std::string(kHostFolder) + kHostImage + ".exe";
    const std::string libraryPath = kLibraryFolder + platform::ImageName("quel_usb_asio") + ".dll";

    // From here to signal and position, these variables outlive the separate calls into the
    // process. The switch handler refers to several of them, so the host has to be closed before
    // Run returns.
    std::unique_ptr<asiohost::AsioHost> host;
    bool ok = true;
    int32_t inputs = 0, outputs = 0, minimum = 0, maximum = 0, preferred = 0, granularity = 0;
    int32_t inputLatency = 0, outputLatency = 0;
    ASIOSampleRate rate = 0;
    std::vector<std::vector<int32_t>> played(LoopbackSignal::kChannels), recorded(LoopbackSignal::kChannels);
    std::unique_ptr<LoopbackSignal> signal;
    uint64_t position = 0;  // of the next half the host writes

    // As a host opens its driver: load it, init, and take the buffer size it offers.
    auto open = [&] {
        HRESULT creation = S_OK;
        IASIO* driver = asiohost::AsioHost::LoadDriver(std::string(), &creation);
        if (!driver) {
            out << "  creation 0x" << std::hex << creation << std::dec << "\n";
            ok = false;
            return;
        }
        host = std::make_unique<asiohost::AsioHost>(driver);
        IASIO* asio = host->Driver();
        if (asio->init(nullptr) != ASIOTrue) {
            char message[kAsioErrorMessageBytes] = {};
            asio->getErrorMessage(message);
            out << "  init failed: " << message << "\n";
            ok = false;
            return;
        }
        // Each open overwrites these shared values, so after the second one preferred holds the
        // size offered since the user's change.
        asio->getChannels(&inputs, &outputs);
        asio->getSampleRate(&rate);
        asio->getBufferSize(&minimum, &maximum, &preferred, &granularity);
    };
    // Stops the stream and gives the buffers back before the host is destroyed. With no host it
    // does nothing more than reset an empty pointer, so it can also run after a failed load.
    auto close = [&] {
        if (host) {
            host->Driver()->stop();
            host->Driver()->disposeBuffers();
        }
        host.reset();
    };

    out << "ASIO: the driver is registered and the host loads it by its registry entry.\n";
    machine_.RunInProcess(process, "host", [&] {
        // Registration comes before open, since LoadDriver finds the library through its registry
        // entry.
        const HRESULT registered = asiohost::AsioHost::RegisterLibrary(libraryPath);
        if (FAILED(registered)) {
            out << "  registration 0x" << std::hex << registered << std::dec << "\n";
            ok = false;
            return;
        }
        // The lambda returns nothing; success or failure is read from ok.
        open();
        if (!ok)
            return;
        char name[kAsioDriverNameBytes] = {};
        host->Driver()->getDriverName(name);
        out << "  driver \"" << name << "\", version " << host->Driver()->getDriverVersion() << "\n";
        out << "  " << inputs << " inputs, " << outputs << " outputs at " << rate << " Hz; the driver offers "
            << preferred << " samples (min " << minimum << ", max " << maximum << ", granularity " << granularity
            << "), the host takes them and streams\n";
        // start is tried only once the buffers exist. No switch handler is given for this first
        // stream, so nothing from it reaches played or recorded.
        if (host->CreateAllBuffers(preferred) != ASE_OK || host->Driver()->start() != ASE_OK) {
            out << "  the host could not stream at that size\n";
            ok = false;
        }
    });
    if (ok) {
        machine_.RunFor(platform::Milliseconds(kStreamBeforeChangeMs));
        // The user sets the size the host is to use; the driver restarts its devices and tells the
        // host, which resets and takes the new size.
        ok = panel.SetAsioBufferSize(static_cast<uint32_t>(options.bufferSize), out);
        // Streaming goes on for a while before the next step counts the messages that the driver
        // sent.
        machine_.RunFor(platform::Milliseconds(kStreamBeforeChangeMs));
    }
    machine_.RunInProcess(process, "host", [&] {
        if (!ok || !host)
            return;
        // Both counts are taken before close, which destroys the host that is asked for them.
        const size_t resets = host->MessagesOf(kAsioResetRequest).size();
        const size_t sizeChanges = host->MessagesOf(kAsioBufferSizeChange).size();
        out << "  the driver asked the host to reset " << resets << " time(s) and told it of " << sizeChanges
            << " buffer size change(s); the host resets\n";
        // Either kind of message is enough to go on: no reset request and one size change passes,
        // none of either fails.
        if (resets + sizeChanges == 0) {
            ok = false;
            return;
        }
        // The old host is taken down before its successor is loaded. The new one starts without
        // buffers, which is why CreateAllBuffers is called a second time below.
        close();
        open();
        if (!ok)
            return;
        out << "  the driver now offers " << preferred << " samples; the host takes them\n";
        if (preferred != options.bufferSize) {
            out << "  not the size the user set (" << options.bufferSize << ")\n";
            ok = false;
            return;
        }
        // The handler indexes this many inputs and outputs without checking, so the counts are
        // settled before it is installed.
        if (inputs < static_cast<int32_t>(LoopbackSignal::kChannels) ||
            outputs < static_cast<int32_t>(LoopbackSignal::kChannels)) {
            out << "  too few channels for the loopback signal\n";
            ok = false;
            return;
        }
        const uint32_t hz = static_cast<uint32_t>(rate);
        // With 2 s at 48000 Hz the signal lasts (2 - 0.25) * 48000 = 84000 samples, and the
        // impulse falls at sample 12000.
        const auto length = static_cast<uint64_t>((options.seconds - kTailSeconds) * hz);
        signal = std::make_unique<LoopbackSignal>(hz, length, static_cast<uint64_t>(kImpulseSeconds * hz));
        const ASIOError created = host->CreateAllBuffers(preferred);
        if (created != ASE_OK) {
            out << "  createBuffers failed: " << created << "\n";
            ok = false;
            return;
        }
        IASIO* asio = host->Driver();
        // Asked for after the buffers are created, so that the latencies belong to the size in
        // use.
        asio->getLatencies(&inputLatency, &outputLatency);

        // The host's processing: the signal into both halves of the first output channels, the first
        // input channels into the recording.
        const size_t samples = static_cast<size_t>(preferred);
        std::vector<ASIOBufferInfo>& buffers = host->Buffers();
        // Installed before start, so that the first switches already carry the signal. samples is
        // captured by value because it is local to this lambda, which has returned by the time
        // later switches run; the other state lives in Run or in the host.
        host->OnSwitch([&, samples](int32_t index) {
            for (uint32_t c = 0; c < LoopbackSignal::kChannels; ++c) {
                // The buffer list holds the inputs first and then the outputs: with 8 inputs,
                // output 1 is entry 9.
                auto* output = static_cast<int32_t*>(buffers[static_cast<size_t>(inputs) + c].buffers[index]);
                const auto* input = static_cast<const int32_t*>(buffers[c].buffers[index]);
                for (size_t i = 0; i < samples; ++i) {
                    output[i] = signal->Sample(c, position + i);
                    // Both vectors grow by one entry for the same i of the same switch, so equal
                    // indexes mean the same host position, and the round trip shows as an offset
                    // between them.
                    played[c].push_back(output[i]);
                    recorded[c].push_back(input[i]);
                }
            }
            // Advanced once per switch and after the channel loop, because each channel must read
            // the signal from the same position.
            position += samples;
        });
        const ASIOError started = asio->start();
        if (started != ASE_OK) {
            out << "  start failed: " << started << "\n";
            ok = false;
        }
    });

    const platform::Time startedAt = machine_.Now();
    if (ok) {
        out << "ASIO: playing a sweep and an impulse through the loopback for " << options.seconds
            << " s of machine time.\n";
        machine_.RunFor(static_cast<platform::Time>(options.seconds * platform::kTicksPerSecond));
    }
    const platform::Time elapsed = machine_.Now() - startedAt;
    // The driver's counts are read while the host still exists, ahead of the close that follows.
    const ZEL_USB_ASIO_STATISTICS figures = DriverFigures(machine_);

    // Runs after failures too. Once it is done no switch can append to the vectors, so they can be
    // compared and written.
    machine_.RunInProcess(process, "host", close);
    device_.DisableLoopback();
    if (!ok || !signal)
        return false;

    // position grows by exactly preferred per switch, so the division leaves no remainder: 96256 /
    // 256 is 376 switches.
    const uint64_t switches = position / static_cast<uint64_t>(preferred);
    // Two switches fill both halves before the device runs; then one per period, the last of the
    // run's time falling on either side of its end depending on where the streams started.
    const uint64_t periods = static_cast<uint64_t>(elapsed) * static_cast<uint64_t>(rate) /
                             static_cast<uint64_t>(platform::kTicksPerSecond) / static_cast<uint64_t>(preferred);
    // The number of periods is there for the reader to compare and does not affect the result. For
    // 2 s at 48000 Hz with 256 samples it is 96000 / 256 = 375.
    out << "ASIO: " << switches << " buffer switches (2 to fill both halves, then one per period; " << periods
        << " whole periods of " << preferred << " samples elapsed after start), missed buffer switches "
        << figures.MissedBufferSwitches << ", missed buffers " << figures.MissedBuffers << "\n";

    const LoopbackResult result = CompareLoopback(*signal, played, recorded);
    bool good = true;
    if (!result.impulseFound) {
        out << "ASIO: the impulse did not come back.\n";
        good = false;
    } else {
        out << "ASIO: round trip measured from the impulse: " << result.roundTrip << " samples ("
            << Milliseconds(result.roundTrip, rate) << "); reported latencies: input " << inputLatency
            << " + output " << outputLatency << " = " << inputLatency + outputLatency << " samples ("
            << Milliseconds(inputLatency + outputLatency, rate) << ")\n";
        out << "ASIO: recording " << (result.mismatches == 0 ? "bit-exact" : "NOT bit-exact") << ": "
            << result.compared << " samples compared on " << LoopbackSignal::kChannels << " channels, "
            << result.mismatches << " differ\n";
        // Requiring at least one compared sample keeps an empty comparison from passing as
        // bit-exact.
        good = result.mismatches == 0 && result.compared > 0;
    }
    // A miss fails the run even when the recording matches.
    if (figures.MissedBufferSwitches != 0 || figures.MissedBuffers != 0)
        good = false;

    if (!options.wavFolder.empty()) {
        std::error_code error;
        // The error code overload does not throw. A folder that could not be made shows up as a
        // failed WriteWav below, which is printed but leaves the result as it was.
        std::filesystem::create_directories(options.wavFolder, error);
        const uint32_t hz = static_cast<uint32_t>(rate);
        const std::string playedPath = options.wavFolder + "/asio-played.wav";
        const std::string recordedPath = options.wavFolder + "/asio-recorded.wav";
        if (WriteWav(playedPath, hz, played) && WriteWav(recordedPath, hz, recorded))
            out << "ASIO: wrote " << playedPath << " and " << recordedPath
                << " (channel 1 the sweep, channel 2 the impulse)\n";
        else
            out << "ASIO: the WAV files could not be written in " << options.wavFolder << "\n";
    }
    return good;
}

}  // namespace quelsim
