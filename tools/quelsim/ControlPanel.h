// The control panel in the main job: started as a user starts it, with the driver running.
#pragma once

#include <ostream>
#include <string>

#include "platform/machine/Machine.h"
#include "windows.h"

namespace quelsim {

class ControlPanel {
public:
    explicit ControlPanel(platform::Machine& machine) : machine_(machine) {}
    // Starts the program without options and prints what its status bar shows; with a pictures
    // folder, writes there a picture of its window showing each page in turn, of each name
    // dialog opened on a page's first row and cancelled, and of its About box.
    bool Start(std::ostream& out, const std::string& pictures);
    // Sets the ASIO buffer size as a user does: the Settings page, the size picked from its list
    // (the page then makes the driver restart its devices); false when the page or the size is
    // not there. The page stays in front.
    bool SetAsioBufferSize(uint32_t samples, std::ostream& out);
    // Prints the status bar again (after a change of devices).
    void Report(std::ostream& out);
    // Quits it as its tray menu does; its exit code.
    uint32_t Quit(std::ostream& out);

private:
    void WritePagePictures(std::ostream& out, HWND frame, const std::string& pictures);
    void WritePicture(std::ostream& out, HWND window, const std::string& pictures, const std::string& name,
                      const std::string& what);

    platform::Machine& machine_;
    platform::Process* process_ = nullptr;
};

}  // namespace quelsim
