// The WTL-style application: the module and its message loop with message filters and idle
// handlers.
#pragma once

#include <vector>

#include "atlwin.h"

#ifndef _HRESULT_DEFINED
#define _HRESULT_DEFINED
typedef LONG HRESULT;
#endif

namespace WTL {

class CMessageFilter {
public:
    virtual ~CMessageFilter() = default;
    virtual BOOL PreTranslateMessage(MSG* msg) = 0;
};

class CIdleHandler {
public:
    virtual ~CIdleHandler() = default;
    virtual BOOL OnIdle() = 0;
};

class CMessageLoop {
public:
    BOOL AddMessageFilter(CMessageFilter* filter);
    BOOL RemoveMessageFilter(CMessageFilter* filter);
    BOOL AddIdleHandler(CIdleHandler* handler);
    BOOL RemoveIdleHandler(CIdleHandler* handler);
    // Until WM_QUIT: the filters see each message first (the last added first); the idle handlers
    // run each time the queue has run empty. The exit code of WM_QUIT.
    int Run();

private:
    std::vector<CMessageFilter*> filters_;
    std::vector<CIdleHandler*> idle_;
};

class CAppModule {
public:
    HRESULT Init(void*, HINSTANCE instance, const GUID* = nullptr);
    void Term();
    BOOL AddMessageLoop(CMessageLoop* loop);
    BOOL RemoveMessageLoop();
    CMessageLoop* GetMessageLoop() const;
    HINSTANCE GetResourceInstance() const { return instance_; }
    HINSTANCE GetModuleInstance() const { return instance_; }

private:
    HINSTANCE instance_ = nullptr;
};

}  // namespace WTL

using namespace WTL;
