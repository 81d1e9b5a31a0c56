#include "audio/ClockSource.h"

namespace quel_usb {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
size_t ClockSource::ListLinkOffset() { return offsetof(ClockSource, mLink); }
#pragma GCC diagnostic pop

}  // namespace quel_usb
