// The library's process-wide settings and their optional override file custom.cfg beside it.
#pragma once

#include <string>

#include "objbase.h"
#include "windows.h"

namespace quel_asio {

// The section that carries this build's driver keys: each width has its own, so that one file can
// serve both libraries.
inline constexpr const char* kDriverSection = sizeof(void*) == 8 ? "ASIOx64" : "ASIOx86";
inline constexpr char kInterfacesSection[] = "Interfaces";
inline constexpr char kConfigFileName[] = "custom.cfg";

struct CustomisationSettings {
    std::string vendorSpecificInterfaceGuid;
    CLSID clsid;
    std::string driverName;
    std::string description;
    std::string extensionDll;
    std::string controlPanelExe;
    // The host program asked for power-of-two buffer sizes.
    bool compatibleBufferSizes;
    // A file was read: later loads return at once.
    bool loaded;
};

// The built-in defaults that the file can replace.
CustomisationSettings DefaultCustomisation();

// The settings of this process.
CustomisationSettings& Customisation();

// This library's own module handle, which the entry point records at process attach.
extern HMODULE gModuleInstance;

class ConfigFile;

// The settings of a read file over `settings` (which then count as loaded), for a library in
// `folder` (ending with its separator) loaded by the host program `hostFileName` (its file name,
// empty when unknown).
void ApplyCustomisation(const ConfigFile& file, const std::string& folder, const std::string& hostFileName,
                        CustomisationSettings* settings);

// Reads custom.cfg (its .BAK first) beside this library once per process; without a file every
// call looks again and the defaults stay.
void LoadCustomisation();

// The state of a freshly loaded library: the defaults, nothing read yet.
void ResetCustomisation();

}  // namespace quel_asio
