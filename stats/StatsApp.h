// The statistics panel's entry: the WTL module, the frame and its message loop.
#pragma once

#include "atlapp.h"

extern CAppModule _Module;

// Runs the program until its frame ends; the message loop's exit code.
int ZelUsbStatsMain();
