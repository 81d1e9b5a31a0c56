/*
 * Wraps one owned registry handle and moves values between 8-bit text and the registry's wide
 * strings. Reads go through QueryValue, which has RtlQueryRegistryValues call QueryValueRoutine; a
 * ReadContext carries the request in and the outcome back. The read-or-create methods start with
 * that same read and turn to the default when it gives nothing usable. Each open or attach closes
 * the previous handle first, so a parent passed in must not be this object's own handle.
 */
#include "util/RegistryKey.h"

#include <cstring>

#include "framework/PoolTags.h"
#include "util/Strings.h"

namespace quel_usb {

namespace {

constexpr ULONG kDwordBytes = 4;

// The kCreate bit has no effect on access: options 0x101 give KEY_READ | KEY_WRITE, and 0x1 alone
// gives KEY_READ.
ACCESS_MASK AccessOf(ULONG options)
{
    if (options & RegistryKey::kAllAccess)
        return KEY_ALL_ACCESS;
    if (options & RegistryKey::kReadWrite)
        return KEY_READ | KEY_WRITE;
    return KEY_READ;
}

// An 8-bit name widened into a counted string; the buffer is freed with the object.
class WideName {
public:
    explicit WideName(const CHAR* name)
    {
        ANSI_STRING ansi;
        RtlInitAnsiString(&ansi, name);
        // TRUE makes the call allocate the buffer. On failure there is nothing to free, so Status
        // must be checked before Get is used.
        mStatus = RtlAnsiStringToUnicodeString(&mName, &ansi, TRUE);
    }
    ~WideName()
    {
        if (NT_SUCCESS(mStatus))
            RtlFreeUnicodeString(&mName);
    }
    NTSTATUS Status() const { return mStatus; }
    PUNICODE_STRING Get() { return &mName; }

private:
    UNICODE_STRING mName{};
    NTSTATUS mStatus;
};

enum class ReadKind { Dword, String };

// Shared by QueryValue's callers and the callback; `status` holds the callback's verdict, apart
// from the status of the registry call itself.
struct ReadContext {
    ReadKind kind;
    NTSTATUS status;
    void* buffer;
    ULONG room;    // bytes the caller offers
    ULONG needed;  // bytes reported
    bool cut;      // a text too long for the room still leaves its first room - 1 characters
};

// Returns STATUS_SUCCESS even for a mismatch, because the real outcome travels in read->status.
NTSTATUS QueryValueRoutine(PWSTR, ULONG type, PVOID data, ULONG length, PVOID context, PVOID)
{
    auto* read = static_cast<ReadContext*>(context);
    if (read->kind == ReadKind::Dword) {
        if (type != REG_DWORD) {
            read->status = STATUS_OBJECT_TYPE_MISMATCH;
        } else if (read->room < kDwordBytes) {
            read->status = STATUS_BUFFER_TOO_SMALL;
            read->needed = kDwordBytes;
        } else if (length >= kDwordBytes) {
            RtlCopyMemory(read->buffer, data, kDwordBytes);
            read->status = STATUS_SUCCESS;
        }
        // Shorter data leaves the read unsuccessful.
        return STATUS_SUCCESS;
    }
    if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ) {
        read->status = STATUS_OBJECT_TYPE_MISMATCH;
        return STATUS_SUCCESS;
    }
    ULONG chars = length / sizeof(WCHAR);
    // Both string readers reject a size of 0, so this subtraction cannot wrap.
    ULONG room = read->room - 1;  // one byte stays free for an appended terminator
    auto* text = static_cast<CHAR*>(read->buffer);
    ULONG converted = 0;
    // With a 4-byte buffer, room is 3. A stored "abcdef" with its terminator is 7 characters, so
    // it is too long; when `cut` is set the buffer receives "abc" and a zero in its last byte.
    if (chars > room) {
        read->status = STATUS_BUFFER_TOO_SMALL;
        read->needed = length / 2 + 2;
        if (read->cut) {
            RtlUnicodeToMultiByteN(text, room, &converted, static_cast<PCWCH>(data), room * sizeof(WCHAR));
            text[converted] = 0;
        }
        return STATUS_SUCCESS;
    }
    RtlUnicodeToMultiByteN(text, room, &converted, static_cast<PCWCH>(data), chars * sizeof(WCHAR));
    // Registry text may be stored with or without a terminator. "ab" stored with one converts to 3
    // bytes and is left alone; stored without, it converts to 2 and a zero is added at index 2.
    if (converted > 0 && text[converted - 1] == 0) {
        read->needed = converted;
    } else {
        text[converted] = 0;
        read->needed = converted + 1;
    }
    read->status = STATUS_SUCCESS;
    return STATUS_SUCCESS;
}

NTSTATUS QueryValue(HANDLE key, const CHAR* name, ReadContext* read)
{
    WideName wide(name);
    if (!NT_SUCCESS(wide.Status()))
        return wide.Status();
    // The table needs a terminated name; the widened buffer has room for one.
    RTL_QUERY_REGISTRY_TABLE table[2] = {};
    table[0].QueryRoutine = &QueryValueRoutine;
    // REQUIRED makes a missing value an error instead of a silent skip. NOEXPAND delivers
    // REG_EXPAND_SZ unexpanded and a REG_MULTI_SZ whole, in one callback instead of one per
    // string.
    table[0].Flags = RTL_QUERY_REGISTRY_REQUIRED | RTL_QUERY_REGISTRY_NOEXPAND;
    table[0].Name = wide.Get()->Buffer;
    // Stays in place if the callback finds no usable data, so success has to be set explicitly.
    read->status = STATUS_UNSUCCESSFUL;
    // With RTL_REGISTRY_HANDLE the path argument is really the open key handle. The zeroed second
    // table entry ends the table.
    NTSTATUS status = RtlQueryRegistryValues(RTL_REGISTRY_HANDLE, static_cast<PCWSTR>(key), table, read, nullptr);
    return NT_SUCCESS(status) ? read->status : status;
}

}  // namespace

NTSTATUS RegistryKey::Open(HANDLE parent, PUNICODE_STRING name, ULONG options)
{
    CloseKey();
    OBJECT_ATTRIBUTES attributes;
    // OBJ_KERNEL_HANDLE keeps the handle out of the user process's handle table, whatever process
    // context this runs in.
    InitializeObjectAttributes(&attributes, name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, parent, nullptr);
    HANDLE handle = nullptr;
    NTSTATUS status;
    if (options & kCreate) {
        ULONG disposition;
        // Opens the key when it already exists; the disposition is not passed on.
        status = ZwCreateKey(&handle, AccessOf(options), &attributes, 0, nullptr, REG_OPTION_NON_VOLATILE,
                             &disposition);
    } else {
        status = ZwOpenKey(&handle, AccessOf(options), &attributes);
    }
    mHandle = NT_SUCCESS(status) ? handle : nullptr;
    return status;
}

NTSTATUS RegistryKey::OpenPath(PCWSTR path, ULONG options)
{
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, path);
    return Open(nullptr, &name, options);
}

NTSTATUS RegistryKey::OpenChild(HANDLE parent, const CHAR* name, ULONG options)
{
    // Closed before the name is converted, so a failed conversion also leaves the object without a
    // key.
    CloseKey();
    WideName wide(name);
    if (!NT_SUCCESS(wide.Status()))
        return wide.Status();
    return Open(parent, wide.Get(), options);
}

NTSTATUS RegistryKey::OpenChildWide(HANDLE parent, PCWSTR name, ULONG options)
{
    UNICODE_STRING wide;
    RtlInitUnicodeString(&wide, name);
    return Open(parent, &wide, options);
}

// Takes ownership: the handle is closed by the next open, attach or CloseKey, or by the
// destructor.
void RegistryKey::AttachHandle(HANDLE handle)
{
    CloseKey();
    mHandle = handle;
}

void RegistryKey::CloseKey()
{
    if (mHandle)
        ZwClose(mHandle);
    mHandle = nullptr;
}

NTSTATUS RegistryKey::ReadDword(const CHAR* name, ULONG* value)
{
    ULONG result = 0;
    ReadContext read{ReadKind::Dword, STATUS_UNSUCCESSFUL, &result, sizeof(result), 0, false};
    NTSTATUS status = QueryValue(mHandle, name, &read);
    *value = NT_SUCCESS(status) ? result : 0;
    return status;
}

NTSTATUS RegistryKey::WriteDword(const CHAR* name, ULONG value) { return WriteValue(name, &value, REG_DWORD); }

void RegistryKey::ReadOrCreateDword(const CHAR* name, ULONG* value, ULONG defaultValue)
{
    NTSTATUS status = ReadDword(name, value);
    if (NT_SUCCESS(status))
        return;
    // Missing, or of a type or length this driver cannot read: the default takes its place.
    *value = defaultValue;
    WriteDword(name, defaultValue);
}

NTSTATUS RegistryKey::ReadString(const CHAR* name, CHAR* buffer, ULONG size)
{
    if (size == 0)
        return STATUS_INVALID_PARAMETER;
    ReadContext read{ReadKind::String, STATUS_UNSUCCESSFUL, buffer, size, 0, false};
    NTSTATUS status = QueryValue(mHandle, name, &read);
    if (!NT_SUCCESS(status))
        buffer[0] = 0;
    return status;
}

NTSTATUS RegistryKey::WriteValue(const CHAR* name, const void* data, ULONG type)
{
    ULONG chars;
    switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
        // The terminator is counted and stored with the text.
        chars = static_cast<ULONG>(std::strlen(static_cast<const CHAR*>(data))) + 1;
        break;
    case REG_MULTI_SZ: {
        // Up to and including the empty string that ends the list.
        const CHAR* p = static_cast<const CHAR*>(data);
        ULONG i = 0;
        // The outer loop steps over one string and its terminator at a time. For "a", "bc" and the
        // closing empty string, i ends at 5 and chars is 6; an empty list gives 1.
        while (p[i]) {
            while (p[i])
                ++i;
            ++i;
        }
        chars = i + 1;
        break;
    }
    // Needs no text conversion, so it writes the caller's four bytes directly and returns from
    // here.
    case REG_DWORD: {
        WideName wide(name);
        if (!NT_SUCCESS(wide.Status()))
            return wide.Status();
        return ZwSetValueKey(mHandle, wide.Get(), 0, REG_DWORD, const_cast<void*>(data), kDwordBytes);
    }
    default:
        return STATUS_INVALID_PARAMETER;
    }
    WCHAR* text = static_cast<WCHAR*>(ExAllocatePoolWithTag(PagedPool, chars * sizeof(WCHAR), kBufferPoolTag));
    if (!text)
        return STATUS_INSUFFICIENT_RESOURCES;
    const CHAR* source = static_cast<const CHAR*>(data);
    // Going through UCHAR prevents sign extension: byte 0xE9 becomes 0x00E9, not 0xFFE9. Copying
    // by count also carries the zeros inside a REG_MULTI_SZ.
    for (ULONG i = 0; i < chars; ++i)
        text[i] = static_cast<WCHAR>(static_cast<UCHAR>(source[i]));
    NTSTATUS status;
    {
        WideName wide(name);
        status = NT_SUCCESS(wide.Status())
                     ? ZwSetValueKey(mHandle, wide.Get(), 0, type, text, chars * sizeof(WCHAR))
                     : wide.Status();
    }
    ExFreePoolWithTag(text, kBufferPoolTag);
    return status;
}

NTSTATUS RegistryKey::ReadOrCreateString(const CHAR* name, CHAR* buffer, ULONG size, const CHAR* defaultText,
                                         ULONG type)
{
    if (size == 0)
        return STATUS_INVALID_PARAMETER;
    // `cut` is set here, so a text that is too long still leaves a usable beginning, whereas
    // ReadString empties the buffer.
    ReadContext read{ReadKind::String, STATUS_UNSUCCESSFUL, buffer, size, 0, true};
    NTSTATUS status = QueryValue(mHandle, name, &read);
    if (NT_SUCCESS(status) || status == STATUS_BUFFER_TOO_SMALL)
        return status;  // a text longer than the buffer is kept in the registry (the user's text), cut in the buffer
    // Missing or of another type: the default takes its place.
    CopyString(buffer, defaultText, size);
    return WriteValue(name, defaultText, type);
}

}  // namespace quel_usb
