// What quelsim prints about the machine: the device tree, the device interfaces, the event log
// and the verifier's findings.
#pragma once

#include <ostream>

#include "platform/machine/Machine.h"

namespace quelsim {

void PrintDeviceTree(platform::Machine& machine, std::ostream& out);
void PrintInterfaces(platform::Machine& machine, std::ostream& out);
void PrintEventLog(platform::Machine& machine, std::ostream& out);
// False when the verifier found anything.
bool PrintVerifier(platform::Machine& machine, std::ostream& out);

std::string Narrow(const std::u16string& text);

}  // namespace quelsim
