// One simulated machine for the whole fuzz run: booted once in the target's set-up and reused by
// every input (a machine boot costs far more than one input). It runs in virtual time on one
// processor, so an input's run is deterministic, and its verifier stops the run on any finding.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "core/UsbAudioDriver.h"
#include "devsim/AudioDevice.h"
#include "framework/Guards.h"
#include "platform/kernel/Kernel.h"
#include "platform/kernel/PnpManager.h"
#include "platform/machine/Machine.h"
#include "platform/usb/HostController.h"
#include "usb/UsbAudioDevice.h"
#include "wdm.h"

namespace fuzzsupport {

inline constexpr const char* kDriverService = "quel_usb";
// The ids the simulated device reports, to which Plug and Play binds the driver.
inline constexpr const char16_t* kDeviceHardwareId = u"USB\\VID_1234&PID_5678";

class FuzzMachine {
public:
    FuzzMachine() : machine_(platform::Clock::Mode::Virtual, 1) {}

    platform::Machine& Machine() { return machine_; }
    platform::Kernel& Kernel() { return machine_.GetKernel(); }

    // Loads the USB audio driver without a device (the codec and control-device targets).
    void LoadDriver()
    {
        if (Kernel().LoadDriver(kDriverService) != STATUS_SUCCESS || !quel_usb::gUsbAudioDriver)
            Fail("the driver did not load");
    }

    // Plugs the device into a port of a new host controller (both live as long as the machine):
    // Plug and Play loads the driver and starts its function device, which is returned. The start
    // streams every device; unless `started` is asked for, all devices stop again, since the
    // targets configure their own state and a configuration selected under running pipes would
    // free them under their transfers.
    enum class AfterPlug { Idle, Started };
    quel_usb::UsbAudioDevice* PlugDevice(devsim::AudioDevice& device, AfterPlug after = AfterPlug::Idle)
    {
        Kernel().Pnp().BindDriver(kDeviceHardwareId, kDriverService);
        auto* controller = new platform::usb::HostController(machine_);
        platform::usb::UsbPort& port = controller->Plug(device);
        PDEVICE_OBJECT top = platform::PnpManager::TopOfStack(port.Pdo());
        if (top == port.Pdo())
            Fail("no function device on the port");
        if (after == AfterPlug::Idle) {
            AsDriver([] { quel_usb::gUsbAudioDriver->StopAllDevices(quel_usb::UsbAudioDriver::kFullStart); });
            machine_.RunUntilIdle();
        }
        return static_cast<quel_usb::UsbAudioDevice*>(static_cast<quel_usb::DeviceBase*>(top->DeviceExtension));
    }

    // Runs `body` as driver code under the driver's global mutex, as a device start would. Within
    // a body of the same thread it runs in that hold: a target may hold the mutex for a whole
    // input, as a stream's period holds it for its packets, instead of once for every step.
    template <class F>
    void AsDriver(F body)
    {
        if (holder_ == std::this_thread::get_id()) {
            body();
            return;
        }
        // The driver, once loaded, stays for the whole run: its image is looked up once.
        if (!driverModule_)
            driverModule_ = Kernel().FindDriver(kDriverService)->PlatformModule;
        platform::ModuleScope scope(driverModule_);
        quel_usb::MutexGuard guard(quel_usb::gUsbAudioDriver->Mutex());
        holder_ = std::this_thread::get_id();
        body();
        holder_ = std::thread::id();
    }

    // ... and with the driver's spin lock held, as the streams run the packet codec.
    template <class F>
    void Streaming(F body)
    {
        AsDriver([&] {
            quel_usb::SpinLockGuard lock(quel_usb::gUsbAudioDriver->SpinLock());
            body();
        });
    }

    [[noreturn]] static void Fail(const char* what)
    {
        std::fprintf(stderr, "fuzz set-up failed: %s\n", what);
        std::abort();
    }

private:
    platform::Machine machine_;
    void* driverModule_ = nullptr;
    // The thread in AsDriver's hold, if any.
    std::thread::id holder_;
};

// A thread of a user process that runs what it is handed, one body at a time, and waits in
// between: requests then come from that process as a program's would, without a new thread for
// every input.
class ProcessWorker {
public:
    ProcessWorker(platform::Machine& machine, const std::string& imageName) : process_(&machine.CreateProcess(imageName))
    {
        KeInitializeEvent(&work_, SynchronizationEvent, FALSE);
        KeInitializeEvent(&done_, SynchronizationEvent, FALSE);
        machine.GetScheduler().CreateThread(imageName + " worker", process_, false, [this] { Loop(); });
    }

    platform::Process& Process() { return *process_; }

    // Runs `body` on the worker and returns when it is done.
    void Run(std::function<void()> body)
    {
        job_ = std::move(body);
        KeSetEvent(&work_, IO_NO_INCREMENT, FALSE);
        KeWaitForSingleObject(&done_, Executive, KernelMode, FALSE, nullptr);
    }

private:
    void Loop()
    {
        for (;;) {
            KeWaitForSingleObject(&work_, Executive, KernelMode, FALSE, nullptr);
            job_();
            job_ = nullptr;
            KeSetEvent(&done_, IO_NO_INCREMENT, FALSE);
        }
    }

    platform::Process* process_;
    KEVENT work_;
    KEVENT done_;
    std::function<void()> job_;
};

}  // namespace fuzzsupport
