#include "audio/MidiJack.h"

namespace quel_usb {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
size_t MidiJack::ListLinkOffset() { return offsetof(MidiJack, mLink); }
#pragma GCC diagnostic pop

}  // namespace quel_usb
