// The registry: the key tree, the Zw* key and value calls and the query-table reader.
#include "platform/kernel/Registry.h"

#include <cstring>
#include <iterator>

#include "platform/kernel/Kernel.h"
#include "platform/kernel/KernelCalls.h"
#include "platform/kernel/PnpManager.h"
#include "platform/machine/Machine.h"

namespace platform {

namespace {

std::vector<std::u16string> SplitPath(const std::u16string& path)
{
    std::vector<std::u16string> parts;
    std::u16string part;
    for (char16_t c : path) {
        if (c == u'\\') {
            if (!part.empty())
                parts.push_back(part);
            part.clear();
        } else {
            part.push_back(c);
        }
    }
    if (!part.empty())
        parts.push_back(part);
    return parts;
}

bool EqualFold(const std::u16string& a, const std::u16string& b) { return FoldCase(a) == FoldCase(b); }

}  // namespace

Registry::Value* Registry::Key::FindValue(const std::u16string& name)
{
    for (Value& v : values)
        if (EqualFold(v.name, name))
            return &v;
    return nullptr;
}

// An existing value is changed in place and keeps its position and the spelling of its name. A new
// one goes to the end, so enumeration follows the order of first writing.
void Registry::Key::Put(const std::u16string& name, ULONG type, std::vector<uint8_t> data)
{
    if (Value* v = FindValue(name)) {
        v->type = type;
        v->data = std::move(data);
    } else {
        values.push_back(Value{name, type, std::move(data)});
    }
}

// One match is enough, since Put does not add a second name that differs just in case.
bool Registry::Key::Erase(const std::u16string& name)
{
    for (auto it = values.begin(); it != values.end(); ++it) {
        if (EqualFold(it->name, name)) {
            values.erase(it);
            return true;
        }
    }
    return false;
}

Registry::Registry() : root_(std::make_shared<Key>())
{
    // The root has a name but no parent. The missing parent is how DeleteKeyTree and ZwDeleteKey
    // recognize it and refuse to delete it.
    root_->name = u"REGISTRY";
}

// Climbs the parent links and puts each name in front, so a key Machine under the root gives
// \REGISTRY\Machine.
std::u16string Registry::PathOf(const Key* key)
{
    std::u16string path;
    for (const Key* k = key; k; k = k->parent)
        path = u"\\" + k->name + path;
    return path;
}

// Takes no lock itself: callers hold the registry mutex, both for the walk and for what they then
// do with the key. Without a start key the path must be absolute; with one it is relative, and an
// empty path yields the start key. The result is written on success alone.
NTSTATUS Registry::Open(const std::shared_ptr<Key>& from, const std::u16string& path, bool create,
                        bool createIntermediate, std::shared_ptr<Key>* result, bool* created)
{
    if (created)
        *created = false;
    std::vector<std::u16string> parts = SplitPath(path);
    std::shared_ptr<Key> key = from;
    size_t first = 0;
    if (!from) {
        // The first part must be Registry in any case. It stands for the root itself, so the walk
        // then begins at the second part.
        if (path.empty() || path[0] != u'\\' || parts.empty() || !EqualFold(parts[0], u"Registry"))
            return STATUS_OBJECT_PATH_NOT_FOUND;
        key = root_;
        first = 1;
    }
    // The start key may come from a handle that outlived the key's deletion. Further down the walk
    // follows the children maps, from which a deleted key has been taken out.
    if (key->deleted)
        return STATUS_KEY_DELETED;
    for (size_t i = first; i < parts.size(); ++i) {
        // The map is keyed by the folded name, which makes lookups ignore case, while the key
        // itself keeps the spelling it was created with.
        auto it = key->children.find(FoldCase(parts[i]));
        if (it != key->children.end()) {
            key = it->second;
            continue;
        }
        bool last = i + 1 == parts.size();
        // The two codes tell a missing final key from a missing parent. Without
        // createIntermediate, a create of A\B\C where just A exists stops at B with
        // STATUS_OBJECT_PATH_NOT_FOUND and leaves nothing behind.
        if (!create || (!last && !createIntermediate))
            return last ? STATUS_OBJECT_NAME_NOT_FOUND : STATUS_OBJECT_PATH_NOT_FOUND;
        auto child = std::make_shared<Key>();
        child->name = parts[i];
        // A plain pointer, since the parent already owns the child through its map and a shared
        // pointer back would keep both alive for good.
        child->parent = key.get();
        key->children[FoldCase(parts[i])] = child;
        key = child;
        // Parents made on the way do not count; the flag speaks of the final key.
        if (last && created)
            *created = true;
    }
    *result = key;
    return STATUS_SUCCESS;
}

void Registry::CreateKeyPath(const std::u16string& path)
{
    std::lock_guard lock(mutex_);
    std::shared_ptr<Key> key;
    Open(nullptr, path, true, true, &key, nullptr);
}

bool Registry::KeyExists(const std::u16string& path)
{
    std::lock_guard lock(mutex_);
    std::shared_ptr<Key> key;
    return NT_SUCCESS(Open(nullptr, path, false, false, &key, nullptr));
}

// Creates the key and its missing parents first, so path has to begin with \Registry.
void Registry::SetValue(const std::u16string& path, const std::u16string& name, ULONG type,
                        std::vector<uint8_t> data)
{
    std::lock_guard lock(mutex_);
    std::shared_ptr<Key> key;
    Open(nullptr, path, true, true, &key, nullptr);
    key->Put(name, type, std::move(data));
}

void Registry::SetDword(const std::u16string& path, const std::u16string& name, ULONG value)
{
    std::vector<uint8_t> data(4);
    std::memcpy(data.data(), &value, 4);
    SetValue(path, name, 4 /* REG_DWORD */, std::move(data));
}

void Registry::SetString(const std::u16string& path, const std::u16string& name, const std::u16string& text,
                         ULONG type)
{
    // One character more than the text, zeroed, so the terminator is stored too: "AB" takes 6
    // bytes.
    std::vector<uint8_t> data((text.size() + 1) * sizeof(char16_t), 0);
    std::memcpy(data.data(), text.data(), text.size() * sizeof(char16_t));
    SetValue(path, name, type, std::move(data));
}

// Returns a copy, which stays valid once the lock is gone and the stored value changes. A missing
// key and a missing value look the same to the caller.
std::optional<Registry::Value> Registry::GetValue(const std::u16string& path, const std::u16string& name)
{
    std::lock_guard lock(mutex_);
    std::shared_ptr<Key> key;
    if (!NT_SUCCESS(Open(nullptr, path, false, false, &key, nullptr)))
        return std::nullopt;
    if (Value* v = key->FindValue(name))
        return *v;
    return std::nullopt;
}

std::optional<ULONG> Registry::GetDword(const std::u16string& path, const std::u16string& name)
{
    auto v = GetValue(path, name);
    // No conversion is tried: a value of another type or length counts as absent.
    if (!v || v->type != 4 || v->data.size() != 4)
        return std::nullopt;
    ULONG value;
    std::memcpy(&value, v->data.data(), 4);
    return value;
}

std::optional<std::u16string> Registry::GetString(const std::u16string& path, const std::u16string& name)
{
    auto v = GetValue(path, name);
    if (!v || (v->type != 1 && v->type != 2))
        return std::nullopt;
    // The division drops an odd last byte: 5 bytes give 2 characters, and 4 bytes are copied.
    std::u16string text(v->data.size() / 2, u'\0');
    std::memcpy(text.data(), v->data.data(), text.size() * 2);
    // Strips the terminators stored with the text, so what SetString wrote as 6 bytes comes back
    // as the 2 characters of "AB".
    while (!text.empty() && text.back() == u'\0')
        text.pop_back();
    return text;
}

// A missing key gives an empty list, just like a key without values.
std::vector<std::u16string> Registry::ValueNames(const std::u16string& path)
{
    std::lock_guard lock(mutex_);
    std::vector<std::u16string> names;
    std::shared_ptr<Key> key;
    if (NT_SUCCESS(Open(nullptr, path, false, false, &key, nullptr)))
        for (Value& v : key->values)
            names.push_back(v.name);
    return names;
}

std::vector<std::u16string> Registry::SubkeyNames(const std::u16string& path)
{
    std::lock_guard lock(mutex_);
    std::vector<std::u16string> names;
    std::shared_ptr<Key> key;
    if (NT_SUCCESS(Open(nullptr, path, false, false, &key, nullptr)))
        for (auto& [folded, child] : key->children)
            names.push_back(child->name);
    return names;
}

void Registry::DeleteKeyTree(const std::u16string& path)
{
    std::lock_guard lock(mutex_);
    std::shared_ptr<Key> key;
    // A missing key is quietly accepted, and the root, which has no parent, is left alone.
    if (!NT_SUCCESS(Open(nullptr, path, false, false, &key, nullptr)) || !key->parent)
        return;
    // Handles may still hold this key. The flag makes their later operations fail with
    // STATUS_KEY_DELETED.
    key->deleted = true;
    // The local shared pointer keeps the key, and with it the name read here, alive while the map
    // drops its own reference.
    key->parent->children.erase(FoldCase(key->name));
}

void Registry::InjectFailure(Op op, const std::u16string& keyPart, const std::u16string& valueName, NTSTATUS status,
                             int count)
{
    std::lock_guard lock(mutex_);
    // The key part is folded now because CheckFailure searches for it in a folded path. The value
    // name stays as given, since its comparison folds both sides.
    failures_.push_back(Failure{op, FoldCase(keyPart), valueName, status, count});
}

void Registry::ClearFailures()
{
    std::lock_guard lock(mutex_);
    failures_.clear();
}

// Uses up one injected failure if an entry fits. Entries are tried in the order they were injected
// and the first fit wins. Callers hold the registry mutex, because the list changes here.
NTSTATUS Registry::CheckFailure(Op op, const Key* key, const std::u16string& valueName)
{
    std::u16string path = FoldCase(PathOf(key));
    for (auto it = failures_.begin(); it != failures_.end(); ++it) {
        // The key part may sit anywhere in the path, so Services\Foo also hits Services\Foobar and
        // the subkeys of both.
        if (it->op != op || path.find(it->keyPart) == std::u16string::npos)
            continue;
        // An entry without a value name fits any value of the key, and is the form that key
        // operations can match, as they pass an empty name.
        if (!it->valueName.empty() && !EqualFold(it->valueName, valueName))
            continue;
        // Copied first, because the erase below destroys the entry.
        NTSTATUS status = it->status;
        // A count of 2 answers two calls and is then gone. A count of 0 or less still answers one.
        if (--it->count <= 0)
            failures_.erase(it);
        return status;
    }
    return STATUS_SUCCESS;
}

}  // namespace platform

// ---- the kernel's registry calls ----

using platform::Kernel;
using platform::Machine;
using platform::Registry;

namespace {

// What a key handle refers to. It shares ownership of the key, so a key deleted from the tree
// stays in memory, marked as deleted, while handles to it remain.
struct KeyRecord : platform::ObjectHeader {
    KeyRecord() : ObjectHeader(platform::ObjectKind::Key) { body = this; }
    std::shared_ptr<Registry::Key> key;
};

// The key behind a handle, with the handle's access; false for a handle that is not a key.
bool KeyOfHandle(HANDLE handle, std::shared_ptr<Registry::Key>* key, ACCESS_MASK* access)
{
    platform::HandleTable::Entry entry;
    if (!platform::HandleTableFor(handle, KernelMode).Lookup(handle, &entry))
        return false;
    bool isKey = entry.object->kind == platform::ObjectKind::Key;
    if (isKey) {
        *key = static_cast<KeyRecord*>(entry.object)->key;
        if (access)
            *access = entry.access;
    }
    // Done for objects of other kinds as well, and after the key has been copied out, since the
    // record may go away with this reference.
    Machine::Current().Objects().Dereference(entry.object);
    return isKey;
}

// Runs `body` on the key of a value operation under the registry lock, after the checks every
// value operation makes: the handle, the access it needs, an injected failure, a deleted key.
template <class Body>
NTSTATUS WithValueKey(const char* call, HANDLE handle, ACCESS_MASK needed, Registry::Op op,
                      PUNICODE_STRING valueName, Body body)
{
    platform::RequirePassive(call);
    std::shared_ptr<Registry::Key> key;
    ACCESS_MASK access = 0;
    if (!KeyOfHandle(handle, &key, &access))
        return STATUS_INVALID_HANDLE;
    // Each needed bit must have been granted when the handle was opened; the access is not worked
    // out again from the key.
    if ((access & needed) != needed)
        return STATUS_ACCESS_DENIED;
    Registry& registry = Kernel::Current().GetRegistry();
    // Held until body returns. This is why the bodies work on the key directly and not through the
    // methods that take a path, which lock the same mutex.
    std::lock_guard lock(registry.Mutex());
    std::u16string name = platform::FromCounted(valueName);
    // Comes before the deleted check, so an injected status wins over STATUS_KEY_DELETED.
    NTSTATUS injected = registry.CheckFailure(op, key.get(), name);
    if (!NT_SUCCESS(injected))
        return injected;
    if (key->deleted)
        return STATUS_KEY_DELETED;
    return body(*key, name);
}

// KEY_VALUE_PARTIAL_INFORMATION of a value: the fixed part even when the data does not fit.
NTSTATUS FillPartialInformation(const Registry::Value& value, PVOID buffer, ULONG length, PULONG resultLength)
{
    // The offset of Data and not the size of the structure, which includes a first data byte and
    // padding. The fixed part is 12 bytes, so a 4-byte value needs 16: a length of 8 is too small,
    // 14 gets the fixed part with an overflow status, and 16 gets everything.
    ULONG fixed = offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data);
    ULONG needed = fixed + static_cast<ULONG>(value.data.size());
    *resultLength = needed;
    if (length < fixed)
        return STATUS_BUFFER_TOO_SMALL;
    auto* info = static_cast<PKEY_VALUE_PARTIAL_INFORMATION>(buffer);
    info->TitleIndex = 0;
    info->Type = value.type;
    info->DataLength = static_cast<ULONG>(value.data.size());
    // Type and DataLength are already filled in, and resultLength holds the full size, so the
    // caller can allocate that much and ask again.
    if (length < needed)
        return STATUS_BUFFER_OVERFLOW;
    if (!value.data.empty())
        std::memcpy(info->Data, value.data.data(), value.data.size());
    return STATUS_SUCCESS;
}

// A kernel handle goes into the system process's table, along with the module that is running, so
// it can be traced to its owner. Other handles go into the current process's table with no module.
HANDLE InsertKeyHandle(const std::shared_ptr<Registry::Key>& key, ACCESS_MASK access, bool kernelHandle)
{
    auto* record = new KeyRecord();
    record->key = key;
    Machine& machine = Machine::Current();
    machine.Objects().Register(record);
    platform::Process& process = kernelHandle ? machine.SystemProcess() : machine.CurrentProcess();
    return process.Handles().Insert(record, access, kernelHandle ? platform::CurrentModule() : nullptr);
}

NTSTATUS OpenOrCreate(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes, bool create,
                      PULONG Disposition)
{
    *KeyHandle = nullptr;
    Registry& registry = Kernel::Current().GetRegistry();
    std::shared_ptr<Registry::Key> from;
    // No root directory leaves from empty, which makes Open demand an absolute path.
    if (ObjectAttributes->RootDirectory && !KeyOfHandle(ObjectAttributes->RootDirectory, &from, nullptr))
        return STATUS_INVALID_HANDLE;
    std::u16string path = platform::FromCounted(ObjectAttributes->ObjectName);
    std::shared_ptr<Registry::Key> key;
    bool created = false;
    {
        std::lock_guard lock(registry.Mutex());
        // Parents are not created, so a driver has to build a deep path one level per call.
        NTSTATUS status = registry.Open(from, path, create, false, &key, &created);
        if (!NT_SUCCESS(status))
            return status;
        // An injected failure names the key being opened; a key just created goes again.
        NTSTATUS injected =
            registry.CheckFailure(create ? Registry::Op::CreateKey : Registry::Op::OpenKey, key.get(), u"");
        if (!NT_SUCCESS(injected)) {
            // Without this, a retry after the failure would find the key and report
            // REG_OPENED_EXISTING_KEY. A key that was there before is left alone.
            if (created) {
                key->deleted = true;
                key->parent->children.erase(platform::FoldCase(key->name));
            }
            return injected;
        }
    }
    // The registry lock is released by now; the shared pointer keeps the key alive until the
    // handle's record holds it.
    if (Disposition)
        *Disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *KeyHandle = InsertKeyHandle(key, DesiredAccess, (ObjectAttributes->Attributes & OBJ_KERNEL_HANDLE) != 0);
    return STATUS_SUCCESS;
}

}  // namespace

// The title index, class and create options have no effect: a key asked for as volatile is stored
// like any other.
NTSTATUS ZwCreateKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes, ULONG,
                     PUNICODE_STRING, ULONG, PULONG Disposition)
{
    platform::RequirePassive("ZwCreateKey");
    return OpenOrCreate(KeyHandle, DesiredAccess, ObjectAttributes, true, Disposition);
}

// Differs from a create in that a missing key is an error, and in drawing on the failures injected
// for OpenKey.
NTSTATUS ZwOpenKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes)
{
    platform::RequirePassive("ZwOpenKey");
    return OpenOrCreate(KeyHandle, DesiredAccess, ObjectAttributes, false, nullptr);
}

NTSTATUS ZwQueryValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName,
                         KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass, PVOID KeyValueInformation,
                         ULONG Length, PULONG ResultLength)
{
    *ResultLength = 0;
    return WithValueKey("ZwQueryValueKey", KeyHandle, KEY_QUERY_VALUE, Registry::Op::QueryValue, ValueName,
                        [&](Registry::Key& key, const std::u16string& name) {
                            // The value is looked up before the information class is checked, so a
                            // missing value is reported as such even for a class that is not
                            // offered.
                            Registry::Value* value = key.FindValue(name);
                            if (!value)
                                return STATUS_OBJECT_NAME_NOT_FOUND;
                            if (KeyValueInformationClass != KeyValuePartialInformation)
                                return STATUS_INVALID_PARAMETER;
                            return FillPartialInformation(*value, KeyValueInformation, Length, ResultLength);
                        });
}

NTSTATUS ZwEnumerateKey(HANDLE KeyHandle, ULONG Index, KEY_INFORMATION_CLASS KeyInformationClass,
                        PVOID KeyInformation, ULONG Length, PULONG ResultLength)
{
    platform::RequirePassive("ZwEnumerateKey");
    *ResultLength = 0;
    std::shared_ptr<Registry::Key> key;
    ACCESS_MASK access = 0;
    if (!KeyOfHandle(KeyHandle, &key, &access))
        return STATUS_INVALID_HANDLE;
    if (!(access & KEY_ENUMERATE_SUB_KEYS))
        return STATUS_ACCESS_DENIED;
    if (KeyInformationClass != KeyBasicInformation)
        return STATUS_INVALID_PARAMETER;
    Registry& registry = Kernel::Current().GetRegistry();
    std::lock_guard lock(registry.Mutex());
    if (key->deleted)
        return STATUS_KEY_DELETED;
    // Indexes start at 0, so with three subkeys index 3 ends the caller's loop.
    if (Index >= key->children.size())
        return STATUS_NO_MORE_ENTRIES;
    auto child = key->children.begin();
    // The index is a position among the children present now. Deleting the subkey at 0 moves the
    // next one to 0, so a caller that deletes as it goes has to keep asking for index 0 or work
    // from the last one down.
    std::advance(child, Index);
    const std::u16string& name = child->second->name;
    // The header takes 16 bytes and the name follows without a terminator. For a subkey named Enum
    // that makes 24: a length of 20 gets the header with NameLength 8 and an overflow status, but
    // no part of the name.
    ULONG fixed = offsetof(KEY_BASIC_INFORMATION, Name);
    ULONG nameBytes = static_cast<ULONG>(name.size() * sizeof(WCHAR));
    *ResultLength = fixed + nameBytes;
    if (Length < fixed)
        return STATUS_BUFFER_TOO_SMALL;
    auto* info = static_cast<PKEY_BASIC_INFORMATION>(KeyInformation);
    info->LastWriteTime.QuadPart = 0;
    info->TitleIndex = 0;
    info->NameLength = nameBytes;
    if (Length < fixed + nameBytes)
        return STATUS_BUFFER_OVERFLOW;
    std::memcpy(info->Name, name.data(), nameBytes);
    return STATUS_SUCCESS;
}

NTSTATUS ZwDeleteKey(HANDLE KeyHandle)
{
    platform::RequirePassive("ZwDeleteKey");
    std::shared_ptr<Registry::Key> key;
    ACCESS_MASK access = 0;
    if (!KeyOfHandle(KeyHandle, &key, &access))
        return STATUS_INVALID_HANDLE;
    if (!(access & DELETE))
        return STATUS_ACCESS_DENIED;
    Registry& registry = Kernel::Current().GetRegistry();
    std::lock_guard lock(registry.Mutex());
    if (key->deleted)
        return STATUS_KEY_DELETED;
    // Just a key without subkeys can go, unlike in DeleteKeyTree, so callers delete from the
    // bottom up. The root has no parent and is refused too.
    if (!key->children.empty() || !key->parent)
        return STATUS_CANNOT_DELETE;
    // The handle stays open and still has to be closed. Until then, operations through it or
    // another handle to this key get STATUS_KEY_DELETED.
    key->deleted = true;
    key->parent->children.erase(platform::FoldCase(key->name));
    return STATUS_SUCCESS;
}

NTSTATUS ZwSetValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName, ULONG, ULONG Type, PVOID Data, ULONG DataSize)
{
    return WithValueKey("ZwSetValueKey", KeyHandle, KEY_SET_VALUE, Registry::Op::SetValue, ValueName,
                        [&](Registry::Key& key, const std::u16string& name) {
                            // The bytes are copied as they come, without a check against Type, so
                            // the caller may reuse its buffer at once. An existing value of that
                            // name takes on the new type as well.
                            key.Put(name, Type,
                                    std::vector<uint8_t>(static_cast<const uint8_t*>(Data),
                                                         static_cast<const uint8_t*>(Data) + DataSize));
                            return STATUS_SUCCESS;
                        });
}

namespace {

// Calls the routine of one query-table entry for one value, as RtlQueryRegistryValues does.
NTSTATUS CallQueryRoutine(const RTL_QUERY_REGISTRY_TABLE& entry, const Registry::Value& value, PVOID context)
{
    std::u16string name = value.name;
    name.push_back(u'\0');
    std::vector<uint8_t> data = value.data;
    data.resize(data.size() + sizeof(WCHAR), 0);  // room past the end for a terminator
    // The stored size, without the added terminator: an unterminated "AB" is passed as 4 bytes in
    // a buffer of 6.
    ULONG length = static_cast<ULONG>(value.data.size());
    bool noExpand = (entry.Flags & RTL_QUERY_REGISTRY_NOEXPAND) != 0;
    if (value.type == REG_MULTI_SZ && !noExpand) {
        // One call per string of the list, each as REG_SZ.
        const WCHAR* p = reinterpret_cast<const WCHAR*>(data.data());
        size_t count = length / sizeof(WCHAR);
        size_t i = 0;
        // An empty string ends the list. The characters a, 0, b, c, 0, 0 give a count of 6: the
        // routine gets "a" with 4 bytes, then "bc" with 6, terminators included, and the loop
        // stops at the zero at index 5.
        while (i < count && p[i] != 0) {
            size_t start = i;
            while (i < count && p[i] != 0)
                ++i;
            std::vector<WCHAR> one(p + start, p + i);
            one.push_back(0);
            NTSTATUS status = entry.QueryRoutine(name.data(), REG_SZ, one.data(),
                                                 static_cast<ULONG>(one.size() * sizeof(WCHAR)), context,
                                                 entry.EntryContext);
            // A failing routine ends the list, and its status becomes the result of the whole
            // query.
            if (!NT_SUCCESS(status))
                return status;
            ++i;
        }
        return STATUS_SUCCESS;
    }
    ULONG type = value.type == REG_EXPAND_SZ && !noExpand ? REG_SZ : value.type;
    return entry.QueryRoutine(name.data(), type, data.data(), length, context, entry.EntryContext);
}

}  // namespace

NTSTATUS RtlQueryRegistryValues(ULONG RelativeTo, PCWSTR Path, PRTL_QUERY_REGISTRY_TABLE QueryTable, PVOID Context,
                                PVOID)
{
    platform::RequirePassive("RtlQueryRegistryValues");
    Registry& registry = Kernel::Current().GetRegistry();
    std::shared_ptr<Registry::Key> key;
    // The flag is taken off so that the comparisons below see the plain base.
    ULONG base = RelativeTo & ~RTL_REGISTRY_OPTIONAL;
    if (base == RTL_REGISTRY_HANDLE) {
        // In this form the Path argument carries a key handle and not a string.
        if (!KeyOfHandle(const_cast<PWSTR>(Path), &key, nullptr))
            return STATUS_INVALID_HANDLE;
    } else {
        // A null path means the base key itself. The backslash then left at the end does no harm,
        // since SplitPath drops empty parts. With the services base, Foo becomes
        // \Registry\Machine\System\CurrentControlSet\Services\Foo.
        std::u16string path = Path ? std::u16string(Path) : u"";
        if (base == RTL_REGISTRY_SERVICES)
            path = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\" + path;
        else if (base == RTL_REGISTRY_CONTROL)
            path = u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\" + path;
        else if (base != RTL_REGISTRY_ABSOLUTE)
            return STATUS_INVALID_PARAMETER;
        std::lock_guard lock(registry.Mutex());
        NTSTATUS status = registry.Open(nullptr, path, false, false, &key, nullptr);
        if (!NT_SUCCESS(status))
            return status;
    }
    // The table has no count; an entry with neither a routine nor a name ends it.
    for (PRTL_QUERY_REGISTRY_TABLE entry = QueryTable; entry->QueryRoutine || entry->Name; ++entry) {
        if (entry->Flags & (RTL_QUERY_REGISTRY_SUBKEY | RTL_QUERY_REGISTRY_TOPKEY | RTL_QUERY_REGISTRY_DIRECT))
            return STATUS_NOT_IMPLEMENTED;  // no caller on this machine uses these forms
        // Values are copied under the lock and handed out after it is released, so a query routine
        // may itself call the registry, and even change this key, without disturbing the loop.
        std::vector<Registry::Value> values;
        {
            std::lock_guard lock(registry.Mutex());
            // Checked again for each entry, since the routine of an earlier one may have deleted
            // the key.
            if (key->deleted)
                return STATUS_KEY_DELETED;
            if (entry->Name) {
                std::u16string name(entry->Name);
                NTSTATUS injected = registry.CheckFailure(Registry::Op::QueryValue, key.get(), name);
                if (!NT_SUCCESS(injected))
                    return injected;
                if (Registry::Value* v = key->FindValue(name))
                    values.push_back(*v);
            } else if (!(entry->Flags & RTL_QUERY_REGISTRY_NOVALUE)) {
                // An entry without a name asks for each value the key has; a key with none is no
                // error.
                values = key->values;
            }
        }
        if (entry->Name && values.empty()) {
            // Required wins over a default: the query fails even if the entry supplies one.
            if (entry->Flags & RTL_QUERY_REGISTRY_REQUIRED)
                return STATUS_OBJECT_NAME_NOT_FOUND;
            if (entry->DefaultType == REG_NONE || !entry->QueryRoutine)
                continue;
            // The default is dressed up as a stored value so that it takes the same path, which
            // includes splitting a REG_MULTI_SZ into one call per string.
            Registry::Value def{std::u16string(entry->Name), entry->DefaultType,
                                std::vector<uint8_t>(static_cast<const uint8_t*>(entry->DefaultData),
                                                     static_cast<const uint8_t*>(entry->DefaultData) +
                                                         entry->DefaultLength)};
            NTSTATUS status = CallQueryRoutine(*entry, def, Context);
            if (!NT_SUCCESS(status))
                return status;
            continue;
        }
        if (entry->Flags & RTL_QUERY_REGISTRY_NOVALUE) {
            if (entry->QueryRoutine) {
                // The routine is called once with neither name nor data, just to let the caller
                // act at this point of the table.
                NTSTATUS status = entry->QueryRoutine(nullptr, REG_NONE, nullptr, 0, Context, entry->EntryContext);
                if (!NT_SUCCESS(status))
                    return status;
            }
            continue;
        }
        for (const Registry::Value& v : values) {
            NTSTATUS status = CallQueryRoutine(*entry, v, Context);
            if (!NT_SUCCESS(status))
                return status;
        }
        // Comes after the routine has accepted the value, so a failure above leaves it in place.
        // The lock was dropped for the call and is taken again; if the routine has already removed
        // the value, the erase finds nothing.
        if (entry->Name && (entry->Flags & RTL_QUERY_REGISTRY_DELETE)) {
            std::lock_guard lock(registry.Mutex());
            key->Erase(std::u16string(entry->Name));
        }
    }
    return STATUS_SUCCESS;
}

namespace {

// A kernel handle to the key at `path`, created with its parents when missing (the keys the
// system keeps for devices and interfaces).
NTSTATUS OpenSystemKey(const std::u16string& path, ACCESS_MASK access, PHANDLE handle)
{
    Registry& registry = Kernel::Current().GetRegistry();
    std::shared_ptr<Registry::Key> key;
    {
        std::lock_guard lock(registry.Mutex());
        NTSTATUS status = registry.Open(nullptr, path, true, true, &key, nullptr);
        if (!NT_SUCCESS(status))
            return status;
        // Counts as an open even if the key was made just now, and a key made here stays in the
        // tree when the failure strikes.
        NTSTATUS injected = registry.CheckFailure(Registry::Op::OpenKey, key.get(), u"");
        if (!NT_SUCCESS(injected))
            return injected;
    }
    *handle = InsertKeyHandle(key, access, true);
    return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS IoOpenDeviceRegistryKey(PDEVICE_OBJECT DeviceObject, ULONG DevInstKeyType, ACCESS_MASK DesiredAccess,
                                 PHANDLE DeviceRegKey)
{
    platform::RequirePassive("IoOpenDeviceRegistryKey");
    *DeviceRegKey = nullptr;
    platform::DeviceRecord* record = Kernel::RecordOf(DeviceObject);
    std::u16string path;
    // The two types are told apart by equality, so a combination with other flags ends in
    // STATUS_INVALID_PARAMETER.
    if (DevInstKeyType == PLUGPLAY_REGKEY_DEVICE)
        path = record->hardwareKeyPath;
    else if (DevInstKeyType == PLUGPLAY_REGKEY_DRIVER)
        path = record->driverKeyPath;
    else
        return STATUS_INVALID_PARAMETER;
    if (path.empty())
        return STATUS_INVALID_DEVICE_REQUEST;  // not a device with a device node
    // The paths come from the device's record, and the key is created on first use, so a driver
    // need not expect a missing key here.
    return OpenSystemKey(path, DesiredAccess, DeviceRegKey);
}

NTSTATUS IoOpenDeviceInterfaceRegistryKey(PUNICODE_STRING SymbolicLinkName, ACCESS_MASK DesiredAccess,
                                          PHANDLE DeviceInterfaceKey)
{
    platform::RequirePassive("IoOpenDeviceInterfaceRegistryKey");
    *DeviceInterfaceKey = nullptr;
    if (!SymbolicLinkName || !SymbolicLinkName->Buffer)
        return STATUS_INVALID_PARAMETER;
    // The link name is translated by the table of registered interfaces, so a driver cannot reach
    // a key here by making up a name.
    std::optional<std::u16string> path =
        Kernel::Current().Pnp().Interfaces().KeyPath(platform::FromCounted(SymbolicLinkName));
    if (!path)
        return STATUS_OBJECT_NAME_NOT_FOUND;  // no interface registered under that name
    return OpenSystemKey(*path, DesiredAccess, DeviceInterfaceKey);
}
