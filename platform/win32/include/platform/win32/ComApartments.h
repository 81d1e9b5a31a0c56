// How often each machine thread has initialised COM and not yet uninitialised it, for tests to
// see that a program brackets its run with CoInitialize and CoUninitialize.
#pragma once

#include <cstdint>

namespace platform::win32 {

int ComInitialisations(uint64_t threadId);

}  // namespace platform::win32
