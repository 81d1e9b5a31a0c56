/*
 * Measures the round trip of an impulse for a set of driver settings and compares it with the
 * latencies the driver reports. Run saves the current settings, switches the device's loopback on,
 * and takes each row through Configure, which sets up and restarts the driver, and then Measure,
 * which streams through ASIO. Driver calls are made inside the tester's process, while the waits
 * between them run the whole machine. The saved settings go back at the end, whether or not the
 * rows agreed.
 */
#include "LatencyTable.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "AsioHost.h"
#include "RoundTripProbe.h"
#include "devsim/DefaultDevice.h"
#include "devsim/LoopbackDelay.h"
#include "windows.h"
#include "zelusb/ZelUsb.h"

namespace quelsim {

namespace {

constexpr char kTesterImage[] = "rtltester.exe";
constexpr char kTesterPath[] = "C:\\Program Files\\Round Trip\\rtltester.exe";
constexpr uint32_t kDepthsMs[] = {1, 2, 3};
// 64 stands for the smallest size the driver serves: it raises a smaller one to that.
constexpr uint32_t kBufferSizes[] = {64, 128, 256, 512};
constexpr uint32_t kTableRate = 48000;
// One row at each of the higher rates.
constexpr uint32_t kOtherRates[] = {96000, 192000};
constexpr uint32_t kOtherRatesDepth = 2;
constexpr uint32_t kOtherRatesBuffer = 256;
// The impulse goes out after the tester's first buffers; it streams long enough for the longest
// round trip to come back.
constexpr uint64_t kImpulseBuffers = 4;
// With the impulse going out after 4 buffers, 12 remain for it to come back: at a buffer of 256
// samples, 3072 samples or 64 ms at 48000 Hz.
constexpr uint64_t kStreamBuffers = 16;
constexpr int64_t kSettleMs = 20;

// 480 samples at 48000 Hz give "10.00"; negative values are allowed, and an unmeasured row's -1
// prints as "-0.02".
std::string Ms(int64_t samples, uint32_t rate)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%.2f", 1000.0 * static_cast<double>(samples) / rate);
    return text;
}

// The record is input only; the cast is there because the call takes a pointer to non-const data.
template <class Record>
bool Send(HANDLE control, ULONG code, const Record& record)
{
    DWORD bytes = 0;
    return DeviceIoControl(control, code, const_cast<Record*>(&record), sizeof(record), nullptr, 0, &bytes, nullptr) != FALSE;
}

template <class Record>
bool Read(HANDLE control, ULONG code, Record* record)
{
    DWORD bytes = 0;
    return DeviceIoControl(control, code, nullptr, 0, record, sizeof(*record), &bytes, nullptr) != FALSE;
}

// Gives INVALID_HANDLE_VALUE on failure; otherwise the caller closes the handle, in the process
// that opened it.
HANDLE OpenControl()
{
    return CreateFileA((std::string("\\\\.\\") + ZEL_USB_INTERFACE_STRING).c_str(), GENERIC_READ, FILE_SHARE_READ,
                       nullptr, OPEN_EXISTING, 0, nullptr);
}

}  // namespace

LatencyTable::LatencyTable(platform::Machine& machine, devsim::AudioDevice& device) : machine_(machine), device_(device) {}

bool LatencyTable::Configure(uint32_t rate, uint32_t depth, uint32_t bufferSize)
{
    bool ok = false;
    machine_.RunInProcess(*process_, "tester", [&] {
        HANDLE control = OpenControl();
        if (control == INVALID_HANDLE_VALUE)
            return;
        DWORD bytes = 0;
        // The chain stops at the first refusal, so the restart is requested only once all three
        // settings were accepted. Settings accepted before a refusal are not taken back here.
        ok = Send(control, IOCTL_ZEL_USB_SET_ISO_BUFFER_DEPTH, depth) &&
             Send(control, IOCTL_ZEL_USB_SET_ASIO_BUFFER_SAMPLES, bufferSize) &&
             Send(control, IOCTL_ZEL_USB_SET_SAMPLE_RATE, ZEL_USB_SAMPLE_RATE{0, rate}) &&
             DeviceIoControl(control, IOCTL_ZEL_USB_RESTART_ALL_DEVICES, nullptr, 0, nullptr, 0, &bytes, nullptr);
        CloseHandle(control);
    });
    machine_.RunFor(platform::Milliseconds(kSettleMs));
    return ok;
}

void LatencyTable::Measure(Row& row)
{
    // Both live outside the lambdas because setting up, stopping and disposing are separate visits
    // to the process, with machine time between them.
    std::unique_ptr<asiohost::AsioHost> host;
    std::unique_ptr<asiohost::RoundTripProbe> probe;
    machine_.RunInProcess(*process_, "tester", [&] {
        IASIO* driver = asiohost::AsioHost::LoadDriver();
        if (!driver)
            return;
        host = std::make_unique<asiohost::AsioHost>(driver);
        IASIO* asio = host->Driver();
        int32_t minimum = 0, maximum = 0, granularity = 0;
        // The driver's preferred size goes straight into the row and is the size used from here
        // on; it can differ from the requested one, as with 64.
        if (asio->init(nullptr) != ASIOTrue || asio->getBufferSize(&minimum, &maximum, &row.buffer, &granularity) != ASE_OK ||
            host->CreateBuffers({{true, 0}, {false, 0}}, row.buffer) != ASE_OK)
            return;
        // Asked after the buffers are created, as ASIO latencies can depend on the buffer size.
        asio->getLatencies(&row.input, &row.output);
        probe = std::make_unique<asiohost::RoundTripProbe>(*host, 0, 1, kImpulseBuffers * static_cast<uint64_t>(row.buffer));
        // Installed before the start so that the probe is in place from the first buffer. A failed
        // start drops the probe, which skips the measurement and leaves the row at -1.
        probe->Install();
        if (asio->start() != ASE_OK)
            probe.reset();
    });
    if (probe) {
        // For 256 samples at 48000 Hz this is 4096 x 1000 / 48000 = 85 ms, rounded down, plus the
        // 20 ms of settling.
        machine_.RunFor(platform::Milliseconds(
            static_cast<int64_t>(kStreamBuffers * static_cast<uint64_t>(row.buffer) * 1000 / row.rate) + kSettleMs));
        machine_.RunInProcess(*process_, "tester", [&] { host->Driver()->stop(); });
        row.measured = probe->RoundTrip().value_or(-1);
    }
    // Reached after a failed setup too; the buffers are disposed of before the host goes, and the
    // host is null if no driver was loaded.
    machine_.RunInProcess(*process_, "tester", [&] {
        if (host)
            host->Driver()->disposeBuffers();
        host.reset();
    });
}

bool LatencyTable::Run(std::ostream& out)
{
    process_ = &machine_.CreateProcess(kTesterImage);
    process_->GetProgram().modulePath = kTesterPath;
    const devsim::LoopbackDelay converters = devsim::LoopbackDelay::Converters();
    device_.EnableLoopback(devsim::DefaultDevice::kPlaybackEndpoint, devsim::DefaultDevice::kCaptureEndpoint, converters);

    // What the user had set, to be put back.
    uint32_t depth = 0, bufferSize = 0;
    ZEL_USB_SAMPLE_RATES rates{};
    machine_.RunInProcess(*process_, "tester", [&] {
        HANDLE control = OpenControl();
        if (control == INVALID_HANDLE_VALUE)
            return;
        Read(control, IOCTL_ZEL_USB_GET_CONFIGURED_ISO_BUFFER_DEPTH, &depth);
        Read(control, IOCTL_ZEL_USB_GET_CONFIGURED_ASIO_BUFFER_SAMPLES, &bufferSize);
        Read(control, IOCTL_ZEL_USB_GET_SAMPLE_RATES, &rates);
        CloseHandle(control);
    });

    // Three depths by four sizes and one row for each of the two other rates make 14 rows.
    std::vector<Row> rows;
    for (uint32_t d : kDepthsMs)
        for (uint32_t size : kBufferSizes)
            rows.push_back(Row{kTableRate, d, size});
    for (uint32_t rate : kOtherRates)
        rows.push_back(Row{rate, kOtherRatesDepth, kOtherRatesBuffer});

    out << "Latency: a round-trip tester's impulse through the loopback (converters "
        << devsim::LoopbackDelay::kConverterMicroseconds << " us each way), the buffer size set in the driver and taken\n"
           "  from it (64 stands for the smallest it serves); driver-added = measured - 2 x buffer - converters\n";
    out << "    rate  depth  set  buffer | measured        | reported in + out        | diff | driver-added\n";
    bool good = true;
    for (Row& row : rows) {
        // A row that could not be configured is not measured but is still printed, with its buffer
        // and latencies at 0 and its measured value at -1.
        if (Configure(row.rate, row.depth, row.requested))
            Measure(row);
        const int64_t reported = int64_t{row.input} + row.output;
        const auto device = static_cast<int64_t>(converters.At(row.rate));
        // The buffer counts twice, once for each direction: a measured 700 samples with a buffer
        // of 256 and converters of 50 leaves 138.
        const int64_t added = row.measured - 2 * int64_t{row.buffer} - device;
        char line[200];
        std::snprintf(line, sizeof(line), "  %6u  %2u ms  %3u  %6d | %5lld %8s ms | %4d + %4d = %5lld %8s ms | %4lld | %4lld %6s ms\n",
                      row.rate, row.depth, row.requested, row.buffer, static_cast<long long>(row.measured),
                      Ms(row.measured, row.rate).c_str(), row.input, row.output, static_cast<long long>(reported),
                      Ms(reported, row.rate).c_str(), static_cast<long long>(row.measured - reported),
                      static_cast<long long>(added), Ms(added, row.rate).c_str());
        out << line;
        // One bad row fails the table, but the remaining rows still run.
        if (row.measured < 0 || row.measured != reported)
            good = false;
    }
    // Uses the same path as the rows, so the driver is restarted with the saved values as well.
    Configure(rates.CurrentSampleRate, depth, bufferSize);
    device_.DisableLoopback();
    out << "Latency: " << (good ? "every measured round trip equals the reported input + output latency"
                                : "a measured round trip differs from the reported latencies")
        << "; back to " << rates.CurrentSampleRate << " Hz, " << depth << " ms, " << bufferSize << " samples.\n";
    return good;
}

}  // namespace quelsim
