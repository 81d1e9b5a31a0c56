#include "Scenario.h"

#include "Report.h"
#include "Streaming.h"
#include "devsim/DefaultDevice.h"
#include "platform/gui/Rendering.h"
#include "platform/kernel/PnpManager.h"
#include "platform/usb/HostController.h"

namespace quelsim {

int RunDefaultScenario(const Options& options, std::ostream& out)
{
    platform::Machine machine(options.realTime ? platform::Clock::Mode::Real : platform::Clock::Mode::Virtual);
    // Findings are printed at the end instead of stopping the machine.
    machine.GetVerifier().SetMode(platform::Verifier::Mode::Record);
    platform::PnpManager& pnp = machine.GetKernel().Pnp();
    pnp.BindDriver(u"USB\\VID_1234&PID_5678", "quel_usb");

    auto device = devsim::DefaultDevice::Create();
    platform::usb::HostController controller(machine);
    out << "Plugging the default device into port 1.\n";
    platform::usb::UsbPort& port = controller.Plug(*device);
    machine.RunUntilIdle();
    PrintDeviceTree(machine, out);
    PrintInterfaces(machine, out);

    Streaming streaming(machine, port, *device);
    if (streaming.Start(out)) {
        out << "Running for " << options.seconds << " s of machine time.\n";
        machine.RunFor(static_cast<platform::Time>(options.seconds * platform::kTicksPerSecond));
        streaming.Report(out);
    }

    // Its removal stops the streams.
    out << "Unplugging the device.\n";
    controller.Unplug(port);
    machine.RunUntilIdle();
    PrintDeviceTree(machine, out);
    PrintEventLog(machine, out);
    if (!options.pictures.empty()) {
        // What the programs' windows show at the end, as a person would look at them.
        std::vector<std::string> written = platform::gui::WritePictures(options.pictures);
        out << "Pictures of " << written.size() << " window(s) in " << options.pictures << "\n";
    }
    return PrintVerifier(machine, out) ? 0 : 1;
}

}  // namespace quelsim
