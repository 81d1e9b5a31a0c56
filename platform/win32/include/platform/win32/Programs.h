// Programs as processes of the machine (for tests and tools): a program starts in a new process
// with its command line and module path, runs its entry on the process's main thread, and ends
// with an exit code; at its end its windows and tray icons go and its handles are closed, so the
// named objects it alone held (a single-instance mutex) go with it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/machine/Machine.h"

namespace platform::win32 {

// The folder that holds the programs' images.
inline constexpr char kProgramFolder[] = "C:\\Program Files\\Quellmar\\";

// Starts `image` with `arguments` (the command line is the quoted module path, a blank and the
// arguments); `entry` runs on the new process's main thread and returns the exit code.
Process& StartProgram(Machine& machine, const std::string& image, const std::string& arguments,
                      std::function<int()> entry);
// Waits (letting the machine run) until the program has ended; its exit code.
uint32_t WaitForProgram(Machine& machine, Process& process);
bool HasEnded(Process& process);

// The system the machine plays: a 64-bit system runs 32-bit programs under WOW64. The setting is
// the machine's PROCESSOR_ARCHITECTURE ("AMD64" or "x86"); without one the system has the width
// of this build.
void SetSystemArchitecture(Machine& machine, bool is64Bit);

}  // namespace platform::win32
