// The registry calls of user-mode programs over the machine's registry: the predefined roots are
// paths of the registry (HKEY_CURRENT_USER is the one user's hive), key handles are the calling
// process's handles, and ANSI text is stored as UTF-16 as the system stores it.
#include <cstring>
#include <string>
#include <vector>

#include "platform/kernel/Kernel.h"
#include "platform/win32/Win32Errors.h"
#include "wdm.h"
#include "windows.h"

namespace {

// RootPath creates this key before it hands the path out, so HKEY_CURRENT_USER opens even when
// nothing has been stored below it yet.
const char16_t kUserHive[] = u"\\Registry\\User\\S-1-5-21-1004336348-1177238915-682003330-1001";

// These roots are constants, not entries of a handle table, so they must be told apart before a
// key is cast to HANDLE for a Zw call. Another value, including a root that is not listed here, is
// treated as an ordinary handle.
bool IsPredefined(HKEY key)
{
    return key == HKEY_CLASSES_ROOT || key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE;
}

// Call it for a predefined root: whatever is not one of the two keys tested here ends up at the
// user's hive.
std::u16string RootPath(HKEY key)
{
    if (key == HKEY_LOCAL_MACHINE)
        return u"\\Registry\\Machine";
    if (key == HKEY_CLASSES_ROOT)
        return u"\\Registry\\Machine\\SOFTWARE\\Classes";
    platform::Kernel::Current().GetRegistry().CreateKeyPath(kUserHive);
    return kUserHive;
}

// Each char becomes one UTF-16 unit without a code page conversion, so "Run" gives 3 units, which
// the callers count as 6 bytes in a UNICODE_STRING.
std::u16string Widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

LSTATUS ErrorOf(NTSTATUS status) { return static_cast<LSTATUS>(platform::win32::Win32ErrorFromStatus(status)); }

// Data of these types is converted between char and UTF-16 on the way in and out. Other types,
// such as REG_DWORD and REG_BINARY, pass through byte for byte.
bool IsText(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// Opens (or creates, each missing key on the way) `subKey` below `root`.
LSTATUS OpenPath(HKEY root, LPCSTR subKey, REGSAM access, bool create, PHKEY result, LPDWORD disposition)
{
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    std::vector<std::u16string> parts;
    std::u16string first = IsPredefined(root) ? RootPath(root) : std::u16string();
    std::string path = subKey ? subKey : "";
    size_t start = 0;
    // The comparison includes the end of the path, so an empty path still makes one pass, adds no
    // part and leaves with start at 1.
    while (start <= path.size()) {
        size_t end = path.find('\\', start);
        if (end == std::string::npos)
            end = path.size();
        // Empty pieces are dropped, so leading, doubled and trailing backslashes do not matter:
        // "\A\\B\" gives the parts A and B.
        if (end > start)
            parts.push_back(Widen(path.substr(start, end - start)));
        start = end + 1;
    }
    // A predefined root has no handle to start from. Its first step is an absolute path, which
    // needs no parent, and the later steps are relative to the handle before them.
    HANDLE current = IsPredefined(root) ? nullptr : reinterpret_cast<HANDLE>(root);
    std::vector<std::u16string> steps;
    if (!first.empty())
        steps.push_back(first);
    steps.insert(steps.end(), parts.begin(), parts.end());
    // This happens for a real handle with no subkey. One step with an empty name relative to that
    // handle opens the same key again, so the caller gets a second handle to close on its own.
    if (steps.empty())
        steps.push_back(u"");
    ULONG lastDisposition = REG_OPENED_EXISTING_KEY;
    // HKEY_LOCAL_MACHINE with "SOFTWARE\App" takes three steps: "\Registry\Machine", "SOFTWARE"
    // and "App". The first two handles are closed on the way and the third becomes the result.
    for (size_t i = 0; i < steps.size(); ++i) {
        bool last = i + 1 == steps.size();
        // Lengths are in bytes, two for each unit. The name points into the string in steps, which
        // must stay unchanged until the call returns.
        UNICODE_STRING name{static_cast<USHORT>(steps[i].size() * 2), static_cast<USHORT>(steps[i].size() * 2),
                            steps[i].data()};
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, current, nullptr);
        HANDLE next = nullptr;
        // The caller's access applies to the final key. The keys on the way are opened with just
        // what is needed to go through them or to create the next one.
        ACCESS_MASK wanted = last ? access : KEY_CREATE_SUB_KEY | KEY_QUERY_VALUE;
        // Each create overwrites lastDisposition, so in the end it tells about the final key and
        // not about its parents. Opening leaves it at its initial value.
        NTSTATUS status = create ? ZwCreateKey(&next, wanted, &attributes, 0, nullptr, 0, &lastDisposition)
                                 : ZwOpenKey(&next, wanted, &attributes);
        // The parent is closed before the status is looked at, so a failed step leaks no handle.
        // The handle passed in as root belongs to the caller and stays open.
        if (current && current != reinterpret_cast<HANDLE>(root))
            ZwClose(current);
        if (!NT_SUCCESS(status))
            return ErrorOf(status);
        current = next;
    }
    *result = reinterpret_cast<HKEY>(current);
    if (disposition)
        *disposition = lastDisposition;
    return ERROR_SUCCESS;
}

}  // namespace

// The reserved value, class, options and security attributes are ignored. Missing parents are
// created as well, and they stay if a later step fails.
LSTATUS RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, LPSTR, DWORD, REGSAM samDesired,
                        struct _SECURITY_ATTRIBUTES*, PHKEY phkResult, LPDWORD lpdwDisposition)
{
    return OpenPath(hKey, lpSubKey, samDesired, true, phkResult, lpdwDisposition);
}

LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult)
{
    return OpenPath(hKey, lpSubKey, samDesired, false, phkResult, nullptr);
}

LSTATUS RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD, LPDWORD lpType, BYTE* lpData, LPDWORD lpcbData)
{
    // Values are read through an opened key, so a predefined root is refused here. A data buffer
    // without a size is refused too, because its room would be unknown.
    if (IsPredefined(hKey) || (lpData && !lpcbData))
        return ERROR_INVALID_PARAMETER;
    std::u16string wide = Widen(lpValueName ? lpValueName : "");
    UNICODE_STRING name{static_cast<USHORT>(wide.size() * 2), static_cast<USHORT>(wide.size() * 2), wide.data()};
    std::vector<uint8_t> buffer(offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data) + 4096);
    ULONG length = 0;
    NTSTATUS status = ZwQueryValueKey(reinterpret_cast<HANDLE>(hKey), &name, KeyValuePartialInformation,
                                      buffer.data(), static_cast<ULONG>(buffer.size()), &length);
    // The first try has room for 4096 bytes of data. A larger value reports its full length, and
    // the query is repeated with a buffer of that size.
    if (status == STATUS_BUFFER_OVERFLOW) {
        buffer.resize(length);
        status = ZwQueryValueKey(reinterpret_cast<HANDLE>(hKey), &name, KeyValuePartialInformation, buffer.data(),
                                 static_cast<ULONG>(buffer.size()), &length);
    }
    if (!NT_SUCCESS(status))
        return ErrorOf(status);
    auto* info = reinterpret_cast<KEY_VALUE_PARTIAL_INFORMATION*>(buffer.data());
    std::vector<uint8_t> data(info->Data, info->Data + info->DataLength);
    if (IsText(info->Type)) {
        std::string narrow;
        // The low byte of each unit is kept: the 6 bytes 'A',0,'B',0,0,0 become the 3 bytes
        // 'A','B',0. The bound leaves out an odd last byte.
        for (size_t i = 0; i + 1 < data.size(); i += 2)
            narrow.push_back(static_cast<char>(data[i]));
        data.assign(narrow.begin(), narrow.end());
    }
    // The type is set before the room is checked, so a caller that gets ERROR_MORE_DATA already
    // knows it.
    if (lpType)
        *lpType = info->Type;
    if (lpcbData) {
        // The room must be read before the same variable receives the needed size. That size
        // counts converted bytes, and it is also the answer when lpData is null or too small.
        DWORD room = *lpcbData;
        *lpcbData = static_cast<DWORD>(data.size());
        if (lpData) {
            if (room < data.size())
                return ERROR_MORE_DATA;
            std::memcpy(lpData, data.data(), data.size());
        }
    }
    return ERROR_SUCCESS;
}

LSTATUS RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData)
{
    // Null data with a count of zero is allowed and stores an empty value.
    if (IsPredefined(hKey) || (!lpData && cbData))
        return ERROR_INVALID_PARAMETER;
    std::vector<uint8_t> data(lpData, lpData + cbData);
    if (IsText(dwType)) {
        std::vector<uint8_t> wide;
        // Each byte is followed by a zero high byte, so "Ab" with its NUL grows from 3 to 6 bytes.
        // No terminator is added: the caller has to include it in cbData.
        for (uint8_t c : data) {
            wide.push_back(c);
            wide.push_back(0);
        }
        data = std::move(wide);
    }
    std::u16string wideName = Widen(lpValueName ? lpValueName : "");
    UNICODE_STRING name{static_cast<USHORT>(wideName.size() * 2), static_cast<USHORT>(wideName.size() * 2),
                        wideName.data()};
    NTSTATUS status = ZwSetValueKey(reinterpret_cast<HANDLE>(hKey), &name, 0, dwType, data.data(),
                                    static_cast<ULONG>(data.size()));
    return NT_SUCCESS(status) ? ERROR_SUCCESS : ErrorOf(status);
}

LSTATUS RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD, LPSTR, LPDWORD, void*)
{
    if (IsPredefined(hKey) || !lpName || !lpcchName)
        return ERROR_INVALID_PARAMETER;
    std::vector<uint8_t> buffer(offsetof(KEY_BASIC_INFORMATION, Name) + 512 * sizeof(WCHAR));
    ULONG length = 0;
    NTSTATUS status = ZwEnumerateKey(reinterpret_cast<HANDLE>(hKey), dwIndex, KeyBasicInformation, buffer.data(),
                                     static_cast<ULONG>(buffer.size()), &length);
    // Names of up to 512 units fit the first buffer. A longer one is fetched again with the length
    // the first call reported.
    if (status == STATUS_BUFFER_OVERFLOW) {
        buffer.resize(length);
        status = ZwEnumerateKey(reinterpret_cast<HANDLE>(hKey), dwIndex, KeyBasicInformation, buffer.data(),
                                static_cast<ULONG>(buffer.size()), &length);
    }
    // Callers count dwIndex up until they see this code, so the end of the list is kept apart from
    // real failures.
    if (status == STATUS_NO_MORE_ENTRIES)
        return ERROR_NO_MORE_ITEMS;
    if (!NT_SUCCESS(status))
        return ErrorOf(status);
    const auto* info = reinterpret_cast<const KEY_BASIC_INFORMATION*>(buffer.data());
    const size_t chars = info->NameLength / sizeof(WCHAR);
    // The room must include the NUL, while the count handed back does not: a name of 3 characters
    // needs room for 4 and returns 3. When the room is too small, *lpcchName is left as it was.
    if (chars + 1 > *lpcchName)
        return ERROR_MORE_DATA;
    for (size_t i = 0; i < chars; ++i)
        lpName[i] = static_cast<char>(info->Name[i]);
    lpName[chars] = '\0';
    *lpcchName = static_cast<DWORD>(chars);
    return ERROR_SUCCESS;
}

LSTATUS RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey)
{
    // OpenPath takes a null subkey to mean the key itself, so without this test a null name would
    // delete hKey.
    if (!lpSubKey)
        return ERROR_INVALID_PARAMETER;
    HKEY key = nullptr;
    LSTATUS result = OpenPath(hKey, lpSubKey, DELETE, false, &key, nullptr);
    if (result != ERROR_SUCCESS)
        return result;
    NTSTATUS status = ZwDeleteKey(reinterpret_cast<HANDLE>(key));
    // The handle was opened just for the deletion, so it is closed whether or not the deletion
    // worked. The deletion's status is the one returned.
    ZwClose(reinterpret_cast<HANDLE>(key));
    return NT_SUCCESS(status) ? ERROR_SUCCESS : ErrorOf(status);
}

LSTATUS RegCloseKey(HKEY hKey)
{
    // A predefined root holds no handle, so there is nothing to close and the call succeeds.
    if (IsPredefined(hKey))
        return ERROR_SUCCESS;
    NTSTATUS status = ZwClose(reinterpret_cast<HANDLE>(hKey));
    return NT_SUCCESS(status) ? ERROR_SUCCESS : ErrorOf(status);
}
