// One ASIO buffer switch on the user side, as the worker serves a period event of the driver:
// the buffer index read from the counter pair, the time record written under its lock, the host's
// bufferSwitch called (an empty one here, so that the figure is the driver's own), the running
// sample count advanced and the acknowledge added. Beside it, memcpy of the bytes a host moves in
// the same switch (every input half read, every output half written), at 48 kHz with 256-sample
// buffers on the default device's 10 channels each way.
//
// Everything runs as on the machine: the driver bound to the simulated device, the ASIO driver
// initialised, its buffers created and streaming started in a host process. The machine's clock
// does not move while the switches are measured, so no period event interferes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "AsioUsb.h"
#include "Customisation.h"
#include "TimesReporter.h"
#include "devsim/AudioDevice.h"
#include "devsim/DefaultDevice.h"
#include "platform/kernel/PnpManager.h"
#include "platform/machine/Machine.h"
#include "platform/machine/ModuleRegistry.h"
#include "platform/usb/HostController.h"

namespace {

constexpr int32_t kBufferSize = 256;
constexpr double kPeriodNs = 1e9 * kBufferSize / 48000;
constexpr uint32_t kChannels = devsim::DefaultDevice::kChannels;

// The worker's step, reached as a derived object may.
class MeasuredAsioUsb : public quel_asio::AsioUsb {
public:
    using AsioUsb::ServeBufferEvent;
};

int64_t gSwitches = 0;
void EmptyBufferSwitch(int32_t, ASIOBool) { benchmark::DoNotOptimize(++gSwitches); }
int32_t NoMessages(int32_t, int32_t, void*, double*) { return 0; }

class Rig {
public:
    Rig()
    {
        machine_.GetKernel().Pnp().BindDriver(u"USB\\VID_1234&PID_5678", "quel_usb");
        controller_ = std::make_unique<platform::usb::HostController>(machine_);
        device_ = std::make_unique<devsim::AudioDevice>(devsim::DefaultDevice::Description());
        port_ = &controller_->Plug(*device_);
        machine_.RunUntilIdle();

        process_ = &machine_.CreateProcess("quelhost.exe");
        process_->GetProgram().modulePath = "C:\\Program Files\\Quellmar\\quelhost.exe";
        const auto module = reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x10000000));
        process_->LibraryPaths()[module] =
            "C:\\Program Files\\Quellmar\\ASIO\\" + platform::ImageName("quel_usb_asio") + ".dll";
        quel_asio::gModuleInstance = module;

        callbacks_.bufferSwitch = &EmptyBufferSwitch;
        callbacks_.asioMessage = &NoMessages;
        InHost([&] {
            quel_asio::LoadCustomisation();
            asio_ = new MeasuredAsioUsb();
            asio_->AddRef();
            if (asio_->init(nullptr) != ASIOTrue)
                return;
            for (uint32_t c = 0; c < 2 * kChannels; ++c)
                buffers_.push_back(ASIOBufferInfo{c < kChannels, static_cast<int32_t>(c % kChannels), {}});
            running_ = asio_->createBuffers(buffers_.data(), static_cast<int32_t>(buffers_.size()), kBufferSize,
                                            &callbacks_) == ASE_OK &&
                       asio_->start() == ASE_OK;
        });
    }

    ~Rig()
    {
        InHost([&] {
            asio_->stop();
            asio_->disposeBuffers();
            asio_->Release();
        });
        // The device leaves while the driver still has it.
        controller_->Unplug(*port_);
        machine_.RunUntilIdle();
    }

    bool Running() const { return running_; }

    template <class F>
    void InHost(F body)
    {
        machine_.RunInProcess(*process_, "host", body);
    }

    MeasuredAsioUsb& Asio() { return *asio_; }

private:
    platform::Machine machine_{platform::Clock::Mode::Virtual, 1};
    std::unique_ptr<platform::usb::HostController> controller_;
    std::unique_ptr<devsim::AudioDevice> device_;
    platform::usb::UsbPort* port_ = nullptr;
    platform::Process* process_ = nullptr;
    MeasuredAsioUsb* asio_ = nullptr;
    ASIOCallbacks callbacks_{};
    std::vector<ASIOBufferInfo> buffers_;
    bool running_ = false;
};

void BufferSwitch(benchmark::State& state)
{
    Rig rig;
    if (!rig.Running()) {
        state.SkipWithError("the ASIO driver did not start streaming");
        return;
    }
    bool served = true;
    rig.InHost([&] {
        for (auto _ : state)
            served = rig.Asio().ServeBufferEvent() && served;
    });
    if (!served)
        state.SkipWithError("a switch was not acknowledged");
}

void BufferSwitchMemcpy(benchmark::State& state)
{
    const size_t half = kBufferSize * sizeof(int32_t);
    std::vector<uint8_t> driverSide(2 * kChannels * half, 0x5A), hostSide(2 * kChannels * half, 0xA5);
    for (auto _ : state) {
        // Each input half read out, each output half written.
        std::memcpy(hostSide.data(), driverSide.data(), kChannels * half);
        std::memcpy(driverSide.data() + kChannels * half, hostSide.data() + kChannels * half, kChannels * half);
        benchmark::DoNotOptimize(hostSide.data());
        benchmark::DoNotOptimize(driverSide.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * kChannels * half);
}

class SwitchReporter : public benchsupport::TimesReporter {
public:
    void Finalize() override
    {
        double serve = 0, copy = 0;
        if (TimeOf("BufferSwitch", &serve) && TimeOf("BufferSwitch_memcpy", &copy) && copy > 0)
            std::printf("\n%14s %12s %7s %22s\n%14.1f %12.1f %7.2f %22.5f\n", "switch ns", "memcpy ns", "ratio",
                        "% of a 256-sample period", serve, copy, serve / copy, 100.0 * serve / kPeriodNs);
        ConsoleReporter::Finalize();
    }
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RegisterBenchmark("BufferSwitch", BufferSwitch);
    benchmark::RegisterBenchmark("BufferSwitch_memcpy", BufferSwitchMemcpy);
    SwitchReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
