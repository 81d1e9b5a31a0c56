// Reference counts change with interlocked operations: COM may call an object from any thread.
#include "ComBase.h"

#include <algorithm>

namespace quel_asio {

std::atomic<LONG> CBaseObject::objectsActive_{0};

CBaseObject::CBaseObject() { objectsActive_.fetch_add(1); }

CBaseObject::~CBaseObject() { objectsActive_.fetch_sub(1); }

LONG CBaseObject::ObjectsActive() { return objectsActive_.load(); }

CUnknown::CUnknown(IUnknown* outer) : outer_(outer ? outer : &inner_) {}

HRESULT CUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IUnknown) {
        *ppv = NonDelegatingUnknown();
        NonDelegatingAddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG CUnknown::NonDelegatingAddRef()
{
    const LONG count = references_.fetch_add(1) + 1;
    return static_cast<ULONG>(std::max<LONG>(count, 1));
}

ULONG CUnknown::NonDelegatingRelease()
{
    const LONG count = references_.fetch_sub(1) - 1;
    if (count == 0) {
        // A count of 1 keeps a release made by the destructor (through an aggregated interface)
        // from deleting the object a second time.
        references_ = 1;
        delete this;
        return 0;
    }
    return static_cast<ULONG>(std::max<LONG>(count, 1));
}

}  // namespace quel_asio
