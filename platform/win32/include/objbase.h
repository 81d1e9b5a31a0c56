// The COM string form of class ids (ole32).
#pragma once

#include "ntdef.h"

typedef LONG HRESULT;
typedef GUID CLSID;
typedef CLSID* LPCLSID;
typedef const WCHAR* LPCOLESTR;

#ifndef NOERROR
#define NOERROR 0
#endif
#define CO_E_CLASSSTRING ((HRESULT)0x800401F3)

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" to its class id; CO_E_CLASSSTRING for anything else.
HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid);
