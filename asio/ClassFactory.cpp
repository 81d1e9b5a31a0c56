/*
 * Serves COM's requests for the library's class. FindFactoryTemplate looks a class id up in the
 * table, a CClassFactory holds one entry of it, and CreateInstance runs that entry's create
 * function and queries the new object. The table keeps the address of the settings' class id, not
 * a copy, so a CLSID read from custom.cfg changes what later lookups match.
 */
#include "ClassFactory.h"

#include <new>

#include "AsioUsb.h"
#include "Customisation.h"

namespace quel_asio {

namespace {

INonDelegatingUnknown* CreateAsioUsb(IUnknown* outer)
{
    // Comes before construction, so that OpenConnection builds its device path from the configured
    // interface string.
    LoadCustomisation();
    auto* object = new (std::nothrow) AsioUsb(outer);
    return object;
}

const CFactoryTemplate kTemplates[] = {
    {"ZELUASIO", &Customisation().clsid, &CreateAsioUsb, nullptr},
};

}  // namespace

const CFactoryTemplate* FactoryTemplates() { return kTemplates; }

size_t FactoryTemplateCount() { return std::size(kTemplates); }

const CFactoryTemplate* FindFactoryTemplate(REFCLSID classId)
{
    for (const CFactoryTemplate& entry : kTemplates)
        if (*entry.classId == classId)
            return &entry;
    return nullptr;
}

std::atomic<LONG> CClassFactory::serverLocks_{0};

LONG CClassFactory::ServerLocks() { return serverLocks_.load(); }

HRESULT CClassFactory::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
        *ppv = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

ULONG CClassFactory::AddRef() { return static_cast<ULONG>(references_.fetch_add(1) + 1); }

ULONG CClassFactory::Release()
{
    // Kept in a local because references_ is gone after the delete.
    const LONG count = references_.fetch_sub(1) - 1;
    if (count == 0)
        delete this;
    return static_cast<ULONG>(count);
}

HRESULT CClassFactory::CreateInstance(IUnknown* outer, REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    // An aggregating object may only ask for the inner object's own unknown.
    if (outer && !(riid == IID_IUnknown))
        return E_NOINTERFACE;
    INonDelegatingUnknown* object = template_->create(outer);
    if (!object)
        return E_OUTOFMEMORY;
    // The release after the query deletes an object that nobody took.
    object->NonDelegatingAddRef();
    // The count goes from 0 to 1 before this query; a reference taken here makes it 2, and the
    // release leaves the caller's 1.
    const HRESULT result = object->NonDelegatingQueryInterface(riid, ppv);
    object->NonDelegatingRelease();
    return result;
}

HRESULT CClassFactory::LockServer(BOOL lock)
{
    if (lock)
        serverLocks_.fetch_add(1);
    else
        serverLocks_.fetch_sub(1);
    return S_OK;
}

}  // namespace quel_asio
