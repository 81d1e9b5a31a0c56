/*
 * Tracks kernel objects by body address and by case-folded name, and gives them out through handle
 * tables. Headers are reference counted: a handle table entry owns one reference, lookups by name
 * or handle add one for the caller, and the last release drops the name and deletes the header.
 * The manager and each table guard their maps with their own mutex, and tables release references
 * after letting go of theirs.
 */
#include "platform/kernel/ObjectManager.h"

namespace platform {

namespace {
// Kernel handles have the top bit set, as on Windows.
constexpr uintptr_t kKernelHandleBit = uintptr_t(1) << (sizeof(uintptr_t) * 8 - 1);
}

const char* ObjectKindName(ObjectKind kind)
{
    switch (kind) {
    case ObjectKind::Event: return "Event";
    case ObjectKind::Mutant: return "Mutant";
    case ObjectKind::Semaphore: return "Semaphore";
    case ObjectKind::Timer: return "Timer";
    case ObjectKind::Thread: return "Thread";
    case ObjectKind::Process: return "Process";
    case ObjectKind::Key: return "Key";
    case ObjectKind::Device: return "Device";
    case ObjectKind::Driver: return "Driver";
    case ObjectKind::SymbolicLink: return "SymbolicLink";
    case ObjectKind::File: return "File";
    case ObjectKind::Section: return "Section";
    case ObjectKind::Other: return "Other";
    }
    return "?";
}

// Folds a to z and nothing else, so names that differ in the case of an accented letter stay
// distinct.
std::u16string FoldCase(const std::u16string& text)
{
    std::u16string folded = text;
    for (char16_t& c : folded)
        if (c >= u'a' && c <= u'z')
            c = static_cast<char16_t>(c - u'a' + u'A');
    return folded;
}

ObjectManager::~ObjectManager()
{
    // Headers still registered are deleted whatever their count, without running onLastReference.
    for (auto& [body, header] : byBody_)
        delete header;
}

void ObjectManager::Register(ObjectHeader* header)
{
    std::lock_guard lock(mutex_);
    byBody_[header->body] = header;
}

// Adds no reference, unlike Lookup: the caller needs some other guarantee that the object stays
// alive.
ObjectHeader* ObjectManager::FromBody(const void* body)
{
    std::lock_guard lock(mutex_);
    auto it = byBody_.find(body);
    return it == byBody_.end() ? nullptr : it->second;
}

// Takes no lock, which lets both Lookup methods call it while they hold their mutex.
void ObjectManager::Reference(ObjectHeader* header) { header->references.fetch_add(1); }

void ObjectManager::Dereference(ObjectHeader* header)
{
    // fetch_sub returns the count before the decrement: 2 means one reference remains, 1 means
    // this call released the last.
    if (header->references.fetch_sub(1) != 1)
        return;
    // Runs before mutex_ is taken, while the header and its name are still registered, so the
    // callback can call back into the manager.
    if (header->onLastReference)
        header->onLastReference();
    std::lock_guard lock(mutex_);
    if (!header->name.empty()) {
        // The name is erased when it still leads to this header, so another object's entry is left
        // alone.
        auto it = names_.find(FoldCase(header->name));
        if (it != names_.end() && it->second == header)
            names_.erase(it);
    }
    byBody_.erase(header->body);
    delete header;
}

NTSTATUS ObjectManager::InsertName(ObjectHeader* header, const std::u16string& name)
{
    std::lock_guard lock(mutex_);
    // The folded key finds collisions, while the header keeps the caller's spelling. A collision
    // changes nothing.
    auto key = FoldCase(name);
    if (names_.count(key))
        return STATUS_OBJECT_NAME_COLLISION;
    names_[key] = header;
    header->name = name;
    return STATUS_SUCCESS;
}

void ObjectManager::RemoveName(ObjectHeader* header)
{
    std::lock_guard lock(mutex_);
    if (header->name.empty())
        return;
    auto it = names_.find(FoldCase(header->name));
    if (it != names_.end() && it->second == header)
        names_.erase(it);
    header->name.clear();
}

ObjectHeader* ObjectManager::Lookup(const std::u16string& name)
{
    std::lock_guard lock(mutex_);
    auto it = names_.find(FoldCase(name));
    if (it == names_.end())
        return nullptr;
    // Referenced under the lock, before another thread can remove the entry; the caller must
    // Dereference the result.
    Reference(it->second);
    return it->second;
}

size_t ObjectManager::LiveObjects(ObjectKind kind)
{
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (auto& [body, header] : byBody_)
        n += header->kind == kind;
    return n;
}

HandleTable::~HandleTable() { CloseAll(); }

// Takes over the caller's reference rather than adding one; Close or CloseAll releases it. The
// first free slot is reused, so a closed handle's value can come back for another object.
HANDLE HandleTable::Insert(ObjectHeader* object, ACCESS_MASK access, const void* module)
{
    std::lock_guard lock(mutex_);
    size_t index = 0;
    while (index < entries_.size() && entries_[index].object)
        ++index;
    if (index == entries_.size())
        entries_.push_back({});
    entries_[index] = Entry{object, access, module};
    // Values are multiples of 4 starting at 4, so null is never a handle: index 0 gives 4 and
    // index 2 gives 12.
    uintptr_t value = (index + 1) * 4;
    if (kernel_)
        value |= kKernelHandleBit;
    return reinterpret_cast<HANDLE>(value);
}

// Callers hold mutex_, and may use the index just when the result is true.
bool HandleTable::IndexOf(HANDLE handle, size_t* index) const
{
    // A process's own table holds no kernel handle: there such a value names nothing (as on
    // Windows), not the process's handle of the same number.
    if (!kernel_ && IsKernelHandle(handle))
        return false;
    uintptr_t value = reinterpret_cast<uintptr_t>(handle) & ~kKernelHandleBit;
    // Reverses Insert: 12 gives index 2, while 0 and 6 are refused.
    if (value == 0 || value % 4 != 0)
        return false;
    *index = value / 4 - 1;
    return *index < entries_.size() && entries_[*index].object;
}

bool HandleTable::Lookup(HANDLE handle, Entry* entry)
{
    std::lock_guard lock(mutex_);
    size_t index;
    if (!IndexOf(handle, &index))
        return false;
    *entry = entries_[index];
    objects_.Reference(entry->object);
    return true;
}

bool HandleTable::Close(HANDLE handle)
{
    ObjectHeader* object = nullptr;
    {
        // The slot is emptied under the lock, so two closes of one handle cannot both release it.
        // The release waits until the lock is gone, because onLastReference may run and use this
        // table.
        std::lock_guard lock(mutex_);
        size_t index;
        if (!IndexOf(handle, &index))
            return false;
        object = entries_[index].object;
        entries_[index] = Entry{};
    }
    objects_.Dereference(object);
    return true;
}

size_t HandleTable::Count()
{
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (auto& e : entries_)
        n += e.object != nullptr;
    return n;
}

// Gives one kind per open handle, duplicates included; a null module matches nothing.
std::vector<ObjectKind> HandleTable::KindsOpenedBy(const void* module)
{
    std::lock_guard lock(mutex_);
    std::vector<ObjectKind> kinds;
    for (auto& e : entries_)
        if (e.object && module && e.module == module)
            kinds.push_back(e.object->kind);
    return kinds;
}

void HandleTable::CloseAll()
{
    // Objects are gathered first and released after unlocking, for the same reason as in Close.
    std::vector<ObjectHeader*> objects;
    {
        std::lock_guard lock(mutex_);
        for (auto& e : entries_)
            if (e.object)
                objects.push_back(e.object);
        entries_.clear();
    }
    for (ObjectHeader* o : objects)
        objects_.Dereference(o);
}

bool HandleTable::IsKernelHandle(HANDLE handle)
{
    return (reinterpret_cast<uintptr_t>(handle) & kKernelHandleBit) != 0;
}

}  // namespace platform
