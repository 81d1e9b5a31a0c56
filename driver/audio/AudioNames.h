// The room of every name in the audio-function model.
#pragma once

#include "wdm.h"

namespace quel_usb {

// 40 characters, the terminator included.
constexpr ULONG kAudioNameChars = 40;

}  // namespace quel_usb
