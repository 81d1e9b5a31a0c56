// The control panel's options: tokens of the command line separated by white space, each an
// option only when it equals the option's name in any letter case.
#pragma once

namespace cpl {

struct CommandLine {
    bool exit = false;  // tell a running instance to quit
    bool asio = false;  // open on (or switch a running instance to) the Settings page
    bool hide = false;  // start with only the tray icon
};

CommandLine ParseCommandLine(const char* arguments);

}  // namespace cpl
