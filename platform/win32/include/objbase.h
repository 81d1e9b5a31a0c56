// The COM base interfaces, the string forms of class ids and the creation of an in-process
// object by its class id (ole32).
#pragma once

#include "ntdef.h"

typedef uint32_t DWORD;
typedef int32_t BOOL;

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
typedef const CLSID& REFCLSID;
typedef WCHAR* LPOLESTR;

#define S_OK ((HRESULT)0)
#define S_FALSE ((HRESULT)1)
#define E_NOINTERFACE ((HRESULT)0x80004002)
#define E_POINTER ((HRESULT)0x80004003)
#define E_FAIL ((HRESULT)0x80004005)
#define E_OUTOFMEMORY ((HRESULT)0x8007000E)
#define E_INVALIDARG ((HRESULT)0x80070057)
#define CLASS_E_NOAGGREGATION ((HRESULT)0x80040110)
#define CLASS_E_CLASSNOTAVAILABLE ((HRESULT)0x80040111)
#define REGDB_E_CLASSNOTREG ((HRESULT)0x80040154)
#define CO_E_ERRORINDLL ((HRESULT)0x800401F9)
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)
#define HRESULT_FROM_WIN32(x) \
    ((HRESULT)(x) <= 0 ? (HRESULT)(x) : (HRESULT)(((x) & 0x0000FFFF) | (7 << 16) | 0x80000000))

#define CLSCTX_INPROC_SERVER 0x1

// Every COM interface starts with these three slots, in this order.
struct IUnknown {
    virtual HRESULT QueryInterface(REFIID riid, void** ppvObject) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};

extern const IID IID_IUnknown;
extern const IID IID_IClassFactory;

struct IClassFactory : public IUnknown {
    virtual HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
    virtual HRESULT LockServer(BOOL fLock) = 0;

protected:
    ~IClassFactory() = default;
};

// The export every in-process server has: its class factory for a class id.
#define DLL_GET_CLASS_OBJECT_EXPORT "DllGetClassObject"
typedef HRESULT (*DLL_GET_CLASS_OBJECT)(REFCLSID rclsid, REFIID riid, void** ppv);

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" to its class id; CO_E_CLASSSTRING for anything else.
HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid);
// The braced form with upper-case digits, terminated; the characters written with the terminator,
// 0 when the 39 do not fit in cchMax.
int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);

// Creates an object of an in-process server: the library named by the default value of
// HKEY_CLASSES_ROOT\CLSID\{class id}\InprocServer32 is loaded into the calling process (and stays
// loaded), its DllGetClassObject gives the class factory, whose CreateInstance makes the object.
// A class id that is not registered: REGDB_E_CLASSNOTREG; a library that cannot be loaded: the
// loader's error as HRESULT; one without the export: CO_E_ERRORINDLL; else the server's answer.
HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, void** ppv);

// A thread's use of COM: the first initialisation answers S_OK, each further one of the same
// model S_FALSE; every successful one is ended by one CoUninitialize.
#define COINIT_MULTITHREADED 0x0
#define COINIT_APARTMENTTHREADED 0x2
#define RPC_E_CHANGED_MODE ((HRESULT)0x80010106)
HRESULT CoInitializeEx(void* pvReserved, DWORD dwCoInit);
HRESULT CoInitialize(void* pvReserved);
void CoUninitialize();
