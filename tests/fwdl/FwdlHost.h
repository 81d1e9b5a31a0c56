// A program's process with the firmware library loaded at its place on drive C:, and the files
// an installer or a user would put there.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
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

// An object of the library as the program holds it: made and destroyed on a thread of the
// program's process. Its critical sections and events are then handles of that process; made on
// the test's own thread they would be the system process's handles, which the program's threads
// cannot wait on or set.
template <class T>
class InProgram {
public:
    explicit InProgram(LibraryHost& host) : host_(host)
    {
        host_.Run([&] { object_ = std::make_unique<T>(); });
    }
    ~InProgram() { Reset(); }
    InProgram(const InProgram&) = delete;
    InProgram& operator=(const InProgram&) = delete;

    // Destroys the object on a thread of the program; on one of its threads already, call
    // ResetHere.
    void Reset()
    {
        if (object_)
            host_.Run([&] { object_.reset(); });
    }
    void ResetHere() { object_.reset(); }

    T* operator->() const { return object_.get(); }
    T& operator*() const { return *object_; }

private:
    LibraryHost& host_;
    std::unique_ptr<T> object_;
};

}  // namespace fwdltest
