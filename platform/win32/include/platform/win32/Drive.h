// Drive C: of the machine: a host folder in which Windows paths find their files.
#pragma once

#include <string>

namespace platform::win32 {

// The host path of an absolute Windows path on drive C: ("C:\Dir\File", either slash, any case).
// Each existing component is found whatever its case; a missing one is taken as written, so a
// new file gets the name it was given. False for other drives and relative paths, and for a
// component "..", which would leave the drive.
bool HostPathOf(const std::string& windowsPath, std::string* hostPath);

}  // namespace platform::win32
