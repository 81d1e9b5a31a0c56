// The COM base interface and the string form of class ids (ole32).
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

typedef GUID IID;
typedef const IID& REFIID;

#define S_OK ((HRESULT)0)
#define E_NOINTERFACE ((HRESULT)0x80004002)
#define E_POINTER ((HRESULT)0x80004003)

// Every COM interface starts with these three slots, in this order.
struct IUnknown {
    virtual HRESULT QueryInterface(REFIID riid, void** ppvObject) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" to its class id; CO_E_CLASSSTRING for anything else.
HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid);
