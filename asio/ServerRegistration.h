// The library's entries in the registry: its class id under HKEY_CLASSES_ROOT\CLSID, naming the
// library as in-process server, and its driver key under HKEY_LOCAL_MACHINE\SOFTWARE\ASIO where
// hosts look for ASIO drivers.
#pragma once

#include <string>

#include "objbase.h"
#include "windows.h"

namespace quel_asio {

enum : int32_t {
    kRegistrationOk = 0,
    kRegistrationNoLibraryPath = -102,
    kRegistrationNoClassIdText = -103,
    kRegistrationNoAnsiClassId = -104,
};

// The library path is written in lower case. Failures of single registry calls do not change
// the code.
int32_t RegisterServer(REFCLSID classId, const std::string& driverName, const std::string& description,
                       const std::string& libraryPath);
int32_t UnregisterServer(REFCLSID classId, const std::string& driverName, const std::string& libraryPath);

// Deletes `subKey` of `root` with all its subkeys, deepest first; a key that cannot be opened is
// left alone.
void DeleteKeyTree(HKEY root, const std::string& subKey);

}  // namespace quel_asio
