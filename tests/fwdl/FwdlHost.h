// A program's process with the firmware library loaded at its place on drive C:, and the files
// an installer or a user would put there.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "Logger.h"
#include "Module.h"
#include "SetupApiFunctions.h"
#include "platform/machine/Machine.h"
#include "platform/machine/ModuleRegistry.h"
#include "DriveFiles.h"
#include "platform/win32/Drive.h"

namespace fwdltest {

using drivefiles::HostPath;
using drivefiles::WriteFile;
using drivefiles::ReadFile;
using drivefiles::Exists;

inline const std::string kLibraryFolder = "C:\\Program Files\\Quellmar\\Firmware\\";
inline const std::string kLibraryName = platform::ImageName("quel_usb_fwdl");
inline const std::string kLibraryPath = kLibraryFolder + kLibraryName + ".dll";
inline const std::string kCfgPath = kLibraryFolder + kLibraryName + ".cfg";
inline const std::string kLogFolder = "C:\\Logs\\";

// The library's module handle in the program's process: any value the loader would hand out.
inline HMODULE LibraryModule() { return reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x10000000)); }

// The program's process with the library at `libraryPath`; Load and Unload do what the library's
// load and unload do for the parts built so far (logger, module handle, device-setup table).
class LibraryHost {
public:
    explicit LibraryHost(platform::Machine& machine, const std::string& libraryPath = kLibraryPath)
        : machine_(machine), process_(machine.CreateProcess("QuelUsbFwUpgrade.exe"))
    {
        process_.GetProgram().modulePath = "C:\\Program Files\\Quellmar\\QuelUsbFwUpgrade.exe";
        process_.LibraryPaths()[LibraryModule()] = libraryPath;
        std::filesystem::create_directories(HostPath(kLibraryFolder));
        std::filesystem::create_directories(HostPath(kLogFolder));
    }

    template <class F>
    void Run(F body)
    {
        machine_.RunInProcess(process_, "program", body);
    }

    void Load()
    {
        Run([] {
            quel_fwdl::gModuleInstance = LibraryModule();
            quel_fwdl::gLogger.Initialise(LibraryModule());
        });
        loaded_ = true;
    }
    void Unload()
    {
        if (!loaded_)
            return;
        Run([] {
            quel_fwdl::gSetupApi.Unload();
            quel_fwdl::gLogger.Uninitialise();
            quel_fwdl::gModuleInstance = nullptr;
        });
        loaded_ = false;
    }

    platform::Process& Process() { return process_; }

private:
    platform::Machine& machine_;
    platform::Process& process_;
    bool loaded_ = false;
};

}  // namespace fwdltest
