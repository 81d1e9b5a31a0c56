// The COM object bases of the library: a count of its live objects, and the non-delegating
// unknown through which an object is reference counted and asked for interfaces, also when an
// outer object aggregates it.
#pragma once

#include <atomic>

#include "objbase.h"
#include "windows.h"

namespace quel_asio {

// Counts the library's live objects (interlocked: objects come and go on any thread): the library may be unloaded only when none is left.
class CBaseObject {
public:
    CBaseObject();
    virtual ~CBaseObject();
    CBaseObject(const CBaseObject&) = delete;
    CBaseObject& operator=(const CBaseObject&) = delete;

    static LONG ObjectsActive();

private:
    static std::atomic<LONG> objectsActive_;
};

struct INonDelegatingUnknown {
    virtual HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) = 0;
    virtual ULONG NonDelegatingAddRef() = 0;
    virtual ULONG NonDelegatingRelease() = 0;

protected:
    ~INonDelegatingUnknown() = default;
};

class CUnknown : public INonDelegatingUnknown, public CBaseObject {
public:
    // `outer`: the aggregating object, or null for an object of its own.
    explicit CUnknown(IUnknown* outer);
    ~CUnknown() override = default;

    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    ULONG NonDelegatingAddRef() override;
    ULONG NonDelegatingRelease() override;

    // The object's own unknown, as callers hold it: its calls are the non-delegating ones.
    IUnknown* NonDelegatingUnknown() { return &inner_; }

protected:
    // Where the object's interfaces send their IUnknown calls: the aggregating object, else the
    // object's own unknown.
    IUnknown* GetOwner() const { return outer_; }

private:
    // The non-delegating unknown in the form of an IUnknown, so that a caller that gets it as
    // IUnknown calls through a real IUnknown table.
    class InnerUnknown : public IUnknown {
    public:
        explicit InnerUnknown(CUnknown& object) : object_(object) {}
        HRESULT QueryInterface(REFIID riid, void** ppv) override { return object_.NonDelegatingQueryInterface(riid, ppv); }
        ULONG AddRef() override { return object_.NonDelegatingAddRef(); }
        ULONG Release() override { return object_.NonDelegatingRelease(); }

    private:
        CUnknown& object_;
    };

    InnerUnknown inner_{*this};
    IUnknown* outer_;
    std::atomic<LONG> references_{0};
};

}  // namespace quel_asio
