/*
 * Tells a list of jacks where each jack's link lies.
 */
#include "audio/MidiJack.h"

namespace quel_usb {

size_t MidiJack::ListLinkOffset() { return QUEL_LINK_OFFSET(MidiJack, mLink); }

}  // namespace quel_usb
