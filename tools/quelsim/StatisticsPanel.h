// The statistics panel in the main job: started as a user starts it, with the driver running.
#pragma once

#include <ostream>
#include <string>

#include "platform/machine/Machine.h"
#include "windows.h"

namespace quelsim {

class StatisticsPanel {
public:
    explicit StatisticsPanel(platform::Machine& machine) : machine_(machine) {}
    // Starts the program and prints its tree; with a pictures folder, writes there a picture of
    // its window showing the driver-information page.
    bool Start(std::ostream& out, const std::string& pictures);
    // After streaming: prints the tree again and, with a pictures folder, writes a picture of
    // every page its tree offers and of its About box (opened from the menu and closed).
    void AfterStreaming(std::ostream& out, const std::string& pictures);
    // Ends it through File/Exit; whether it ended as the program does (exit code 1).
    bool Quit(std::ostream& out);

private:
    void PrintTree(std::ostream& out);
    void WritePicture(std::ostream& out, const std::string& pictures, const std::string& item);

    platform::Machine& machine_;
    platform::Process* process_ = nullptr;
};

}  // namespace quelsim
