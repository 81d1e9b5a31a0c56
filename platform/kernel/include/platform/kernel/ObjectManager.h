// The object manager: reference-counted kernel objects, the object namespace and handle tables.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "ntdef.h"
#include "ntstatus.h"

namespace platform {

enum class ObjectKind {
    Event,
    Mutant,
    Semaphore,
    Timer,
    Thread,
    Process,
    Key,
    Device,
    Driver,
    SymbolicLink,
    File,
    Section,
    Other,
};

const char* ObjectKindName(ObjectKind kind);

// Every kernel object starts with this header; the body is what Windows code sees
// (a KEVENT, a DEVICE_OBJECT, ...).
struct ObjectHeader {
    explicit ObjectHeader(ObjectKind k) : kind(k) {}
    virtual ~ObjectHeader() = default;
    ObjectKind kind;
    std::atomic<int32_t> references{1};
    std::u16string name;  // in the namespace, or empty
    void* body = nullptr;
    std::function<void()> onLastReference;  // runs before the object is freed
};

class ObjectManager {
public:
    ~ObjectManager();

    // Takes ownership of a new object (one reference, held by the caller).
    void Register(ObjectHeader* header);
    ObjectHeader* FromBody(const void* body);

    void Reference(ObjectHeader* header);
    void Dereference(ObjectHeader* header);

    // Names are case-insensitive paths such as \Device\Foo or \GLOBAL??\Foo.
    NTSTATUS InsertName(ObjectHeader* header, const std::u16string& name);
    void RemoveName(ObjectHeader* header);
    ObjectHeader* Lookup(const std::u16string& name);  // referenced for the caller, or null

    size_t LiveObjects(ObjectKind kind);

private:
    std::recursive_mutex mutex_;
    std::unordered_map<const void*, ObjectHeader*> byBody_;
    std::map<std::u16string, ObjectHeader*> names_;
};

// A process's (or the kernel's) handle table.
class HandleTable {
public:
    struct Entry {
        ObjectHeader* object = nullptr;
        ACCESS_MASK access = 0;
        const void* module = nullptr;  // the driver image whose code opened it, or null
    };

    explicit HandleTable(ObjectManager& objects, bool kernel) : objects_(objects), kernel_(kernel) {}
    ~HandleTable();

    // Takes over one reference of the object; module: the driver image whose code opens it.
    HANDLE Insert(ObjectHeader* object, ACCESS_MASK access, const void* module = nullptr);
    bool Lookup(HANDLE handle, Entry* entry);  // the entry's object is referenced for the caller
    bool Close(HANDLE handle);
    size_t Count();
    // The kinds of the objects whose handles the code of `module` opened and has not closed.
    std::vector<ObjectKind> KindsOpenedBy(const void* module);
    void CloseAll();

    static bool IsKernelHandle(HANDLE handle);

private:
    bool IndexOf(HANDLE handle, size_t* index) const;  // the caller holds the lock

    ObjectManager& objects_;
    bool kernel_;
    std::mutex mutex_;
    std::vector<Entry> entries_;
};

std::u16string FoldCase(const std::u16string& text);

}  // namespace platform
