// A host program's process with the ASIO library loaded at its place on drive C:, and files
// written there as an installer would.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "Customisation.h"
#include "platform/machine/Machine.h"
#include "platform/machine/ModuleRegistry.h"
#include "DriveFiles.h"
#include "platform/win32/Drive.h"

namespace asiotest {

using drivefiles::HostPath;
using drivefiles::WriteFile;
using drivefiles::RemoveFile;

inline const std::string kLibraryFolder = "C:\\Program Files\\Quellmar\\ASIO\\";
inline const std::string kLibraryPath = kLibraryFolder + platform::ImageName("quel_usb_asio") + ".dll";
inline const std::string kHostPath = "C:\\Program Files\\Studio\\Studio.exe";

// The library's module handle in the host process: any value the loader would hand out.
inline HMODULE LibraryModule() { return reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x10000000)); }

// Makes the host process with its program at `programPath` and the library loaded; the
// settings start as a freshly loaded library's.
inline platform::Process& StartHost(platform::Machine& machine, const std::string& programPath = kHostPath)
{
    platform::Process& process = machine.CreateProcess("Studio.exe");
    process.GetProgram().modulePath = programPath;
    process.LibraryPaths()[LibraryModule()] = kLibraryPath;
    quel_asio::gModuleInstance = LibraryModule();
    quel_asio::ResetCustomisation();
    return process;
}

}  // namespace asiotest
