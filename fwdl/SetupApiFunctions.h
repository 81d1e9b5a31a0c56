// The device-setup functions, loaded from "setupapi.dll" at run time by the first enumeration or
// open that needs them (one table per process). All five must be found, else the library is
// released again and the table stays empty. Released at unload.
#pragma once

#include "setupapi.h"

namespace quel_fwdl {

struct SetupApiFunctions {
    HMODULE module = nullptr;
    PFN_SetupDiGetClassDevsA GetClassDevs = nullptr;
    PFN_SetupDiDestroyDeviceInfoList DestroyDeviceInfoList = nullptr;
    PFN_SetupDiEnumDeviceInterfaces EnumDeviceInterfaces = nullptr;
    PFN_SetupDiGetDeviceInterfaceDetailA GetDeviceInterfaceDetail = nullptr;
    PFN_SetupDiEnumDeviceInfo EnumDeviceInfo = nullptr;

    // True when the table is (now) filled.
    bool Load();
    void Unload();
};

extern SetupApiFunctions gSetupApi;

}  // namespace quel_fwdl
