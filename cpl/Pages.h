// The six pages of the view.
#pragma once

#include "DialogPage.h"
#include "DlgPgASIOSettings.h"
#include "DlgPgChannels.h"
#include "DlgPgDevices.h"
#include "DlgPgStreams.h"
#include "DlgPgSync.h"
