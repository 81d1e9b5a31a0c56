// The Windows kernel interface (WDM) as this machine provides it.
#pragma once

#include "ketypes.h"
#include "ntdef.h"
#include "ntstatus.h"
#include "wdm/ex.h"
#include "wdm/io.h"
#include "wdm/ke.h"
#include "wdm/ob.h"
#include "wdm/pnp.h"
#include "wdm/reg.h"
#include "wdm/rtl.h"
