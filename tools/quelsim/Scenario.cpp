#include "Scenario.h"

#include "AsioLoopback.h"
#include "AvsLoopback.h"
#include "AvsMidi.h"
#include "ControlPanel.h"
#include "FirmwareUpgrade.h"
#include "LatencyTable.h"
#include "Report.h"
#include "StatisticsPanel.h"
#include "Streaming.h"
#include "devsim/DefaultDevice.h"
#include "platform/gui/Rendering.h"
#include "platform/kernel/PnpManager.h"
#include "platform/ks/AudioEndpointService.h"
#include "platform/usb/HostController.h"

namespace quelsim {

int RunDefaultScenario(const Options& options, std::ostream& out)
{
    platform::Machine machine(options.realTime ? platform::Clock::Mode::Real : platform::Clock::Mode::Virtual);
    // Findings are printed at the end instead of stopping the machine.
    machine.GetVerifier().SetMode(platform::Verifier::Mode::Record);
    platform::PnpManager& pnp = machine.GetKernel().Pnp();
    pnp.BindDriver(u"USB\\VID_1234&PID_5678", "quel_usb");
    // The AVStream driver on the device's KS child, and the system's audio endpoints it names.
    pnp.BindDriver(u"ZELUSB_ENUM\\VID_1234&PID_5678&AVS", "quel_usb_avs");
    platform::ks::AudioEndpointService endpoints(machine);

    auto device = devsim::DefaultDevice::Create();
    platform::usb::HostController controller(machine);
    out << "Plugging the default device into port 1.\n";
    platform::usb::UsbPort& port = controller.Plug(*device);
    machine.RunUntilIdle();
    PrintDeviceTree(machine, out);
    PrintInterfaces(machine, out);

    // The user opens the control panel on the running driver.
    ControlPanel panel(machine);
    const bool panelShown = panel.Start(out, options.pictures);
    // And the statistics panel.
    StatisticsPanel statistics(machine);
    const bool statisticsShown = statistics.Start(out, options.pictures);

    Streaming streaming(machine, port, *device);
    bool asioGood = true;
    bool avsGood = true;
    if (streaming.Start(out)) {
        // An ASIO host plays and records through the loopback while the streams run.
        AsioLoopbackOptions asio;
        asio.seconds = options.seconds;
        asio.wavFolder = options.wavFolder;
        asioGood = AsioLoopback(machine, *device).Run(asio, panel, out);
        // A user's round-trip tester over stream depths, buffer sizes and rates.
        asioGood = LatencyTable(machine, *device).Run(out) && asioGood;
        // A Windows-audio program plays and records through the AVStream driver.
        AvsLoopbackOptions avs;
        avs.seconds = options.seconds;
        avs.input = options.avsInput;
        avs.wavFolder = options.wavFolder;
        avsGood = AvsLoopback(machine, *device).Run(avs, out);
        // And sends and receives MIDI through the AVStream MIDI pins.
        avsGood = AvsMidi(machine, *device).Run(out) && avsGood;
        streaming.Report(out);
        statistics.AfterStreaming(out, options.pictures);
    }

    // The user upgrades the device's firmware; the device comes back running the new image.
    const bool upgraded = FirmwareUpgrade(machine, *device).Run(out, options.pictures);

    // Its removal stops the streams.
    out << "Unplugging the device.\n";
    controller.Unplug(port);
    machine.RunUntilIdle();
    PrintDeviceTree(machine, out);
    panel.Report(out);
    if (!options.pictures.empty()) {
        // What the programs' windows show at the end, while they are still open, as a person
        // would look at them.
        std::vector<std::string> written = platform::gui::WritePictures(options.pictures);
        out << "Pictures of " << written.size() << " window(s) in " << options.pictures << "\n";
    }
    const bool panelEnded = panel.Quit(out) == 0;
    const bool statisticsEnded = statistics.Quit(out);
    PrintEventLog(machine, out);
    const bool verifierClean = PrintVerifier(machine, out);
    return verifierClean && asioGood && avsGood && panelShown && panelEnded && statisticsShown && statisticsEnded && upgraded ? 0 : 1;
}

}  // namespace quelsim
