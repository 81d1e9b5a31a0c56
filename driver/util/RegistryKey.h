// A registry key handle with read-or-create value access. Value and child names given as 8-bit
// text are widened for the system call.
#pragma once

#include "wdm.h"

namespace quel_usb {

class RegistryKey {
public:
    // Option bits of the open operations.
    static constexpr ULONG kCreate = 0x1;         // create the key (non-volatile) when it is missing
    static constexpr ULONG kReadWrite = 0x100;    // KEY_READ | KEY_WRITE
    static constexpr ULONG kAllAccess = 0x10000;  // KEY_ALL_ACCESS, takes precedence
    // Neither access bit: KEY_READ.

    RegistryKey() : mHandle(nullptr) {}
    ~RegistryKey() { CloseKey(); }
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    HANDLE Handle() const { return mHandle; }
    bool IsOpen() const { return mHandle != nullptr; }

    NTSTATUS OpenPath(PCWSTR path, ULONG options);
    NTSTATUS OpenChild(HANDLE parent, const CHAR* name, ULONG options);
    NTSTATUS OpenChildWide(HANDLE parent, PCWSTR name, ULONG options);
    void AttachHandle(HANDLE handle);
    void CloseKey();

    // On failure the value is 0.
    NTSTATUS ReadDword(const CHAR* name, ULONG* value);
    NTSTATUS WriteDword(const CHAR* name, ULONG value);
    // Reads; when the read fails the default is taken, and written only when the value is missing
    // (a stored value is never replaced by a read; the write's result is not reported).
    void ReadOrCreateDword(const CHAR* name, ULONG* value, ULONG defaultValue);

    // Reads a string value as 8-bit text into `buffer` of `size` bytes; on failure the buffer holds
    // an empty string.
    NTSTATUS ReadString(const CHAR* name, CHAR* buffer, ULONG size);
    // REG_SZ and REG_EXPAND_SZ: 8-bit text; REG_MULTI_SZ: terminated strings ended by an empty one;
    // REG_DWORD: 4 bytes.
    NTSTATUS WriteValue(const CHAR* name, const void* data, ULONG type);
    // Reads; a missing value is written with the default, which is copied into the buffer, and
    // the write's status returned. A stored value is never replaced: one longer than the buffer
    // leaves its first size - 1 characters there (STATUS_BUFFER_TOO_SMALL), one of another type
    // leaves the default there (its read status).
    NTSTATUS ReadOrCreateString(const CHAR* name, CHAR* buffer, ULONG size, const CHAR* defaultText, ULONG type);

private:
    NTSTATUS Open(HANDLE parent, PUNICODE_STRING name, ULONG options);

    HANDLE mHandle;
};

}  // namespace quel_usb
