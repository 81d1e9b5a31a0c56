// The class factory that COM gets from DllGetClassObject, the table of the classes the library
// serves and the server lock that keeps the library loaded between creations.
#pragma once

#include <atomic>

#include "ComBase.h"

namespace quel_asio {

struct CFactoryTemplate {
    const char* name;
    const CLSID* classId;
    // Makes an object aggregated by `outer` (or of its own); null when it cannot be allocated.
    INonDelegatingUnknown* (*create)(IUnknown* outer);
    // Called at process attach (true) and detach (false); may be null.
    void (*initialise)(BOOL loading);
};

// The classes of this library.
const CFactoryTemplate* FactoryTemplates();
size_t FactoryTemplateCount();
const CFactoryTemplate* FindFactoryTemplate(REFCLSID classId);

class CClassFactory : public IClassFactory {
public:
    explicit CClassFactory(const CFactoryTemplate* factoryTemplate) : template_(factoryTemplate) {}
    virtual ~CClassFactory() = default;
    CClassFactory(const CClassFactory&) = delete;
    CClassFactory& operator=(const CClassFactory&) = delete;

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override;
    HRESULT LockServer(BOOL lock) override;

    static LONG ServerLocks();

private:
    static std::atomic<LONG> serverLocks_;

    // Interlocked, as the server lock count: a host may hand the factory to another thread.
    std::atomic<LONG> references_{0};
    const CFactoryTemplate* template_;
};

}  // namespace quel_asio
