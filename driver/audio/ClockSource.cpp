/*
 * Gives intrusive lists the place of a clock source's link.
 */
#include "audio/ClockSource.h"

namespace quel_usb {

size_t ClockSource::ListLinkOffset() { return QUEL_LINK_OFFSET(ClockSource, mLink); }

}  // namespace quel_usb
