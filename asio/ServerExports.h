// The library's exports: the class factory of its classes, whether it may be unloaded, its
// registration and unregistration, and its entry point.
#pragma once

#include "objbase.h"
#include "windows.h"

extern "C" HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv);
extern "C" HRESULT DllCanUnloadNow();
extern "C" HRESULT DllRegisterServer();
extern "C" HRESULT DllUnregisterServer();
extern "C" BOOL DllMain(HMODULE hinstDLL, DWORD fdwReason, void* lpvReserved);
