// The whole control-code interface of the USB audio driver, for the driver and its clients.
#pragma once

#include "zelusb/ControlCodes.h"
#include "zelusb/Events.h"
#include "zelusb/Interface.h"
#include "zelusb/Records.h"
#include "zelusb/Status.h"
