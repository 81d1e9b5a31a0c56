#include "ServerRegistration.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

namespace quel_asio {

namespace {

constexpr int kClassIdChars = 39;  // "{8-4-4-4-12}" and the terminator
// The longest in-process server path that is read back and compared.
constexpr DWORD kMaxServerPathBytes = 360;
// Room for one subkey name while a tree is collected.
constexpr DWORD kMaxKeyNameChars = 256;
constexpr char kClassesKey[] = "CLSID\\";
constexpr char kServerKey[] = "\\InprocServer32";
constexpr char kAsioKey[] = "SOFTWARE\\ASIO";

// The driver's key is one key below SOFTWARE\ASIO: an empty name, or one with a separator, would
// name SOFTWARE\ASIO itself or a key of another driver, whose tree the registration deletes.
bool IsDriverKeyName(const std::string& driverName)
{
    return !driverName.empty() && driverName.find('\\') == std::string::npos;
}

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The class id in its braced string form, in the ANSI code page.
int32_t ClassIdText(REFCLSID classId, std::string* text)
{
    WCHAR wide[kClassIdChars];
    if (StringFromGUID2(classId, wide, kClassIdChars) == 0)
        return kRegistrationNoClassIdText;
    text->clear();
    for (int i = 0; i + 1 < kClassIdChars; ++i) {
        if (wide[i] > 0xFF)
            return kRegistrationNoAnsiClassId;
        text->push_back(static_cast<char>(wide[i]));
    }
    return kRegistrationOk;
}

bool KeyExists(HKEY root, const std::string& subKey)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, subKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

void SetText(HKEY key, const char* name, const std::string& text)
{
    RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>(text.size() + 1));
}

// Creates `subKey` (when missing) and sets its text values; a key that cannot be created is skipped.
void WriteKey(HKEY root, const std::string& subKey, const std::vector<std::pair<const char*, std::string>>& values)
{
    HKEY key = nullptr;
    if (RegCreateKeyExA(root, subKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return;
    for (const auto& [name, text] : values)
        SetText(key, name, text);
    RegCloseKey(key);
}

// True when the class id's server is this library already.
bool ServesLibrary(const std::string& serverKey, const std::string& libraryPath)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, serverKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    char path[kMaxServerPathBytes + 1] = {};
    DWORD bytes = kMaxServerPathBytes;
    const LSTATUS read = RegQueryValueExA(key, "", nullptr, nullptr, reinterpret_cast<BYTE*>(path), &bytes);
    RegCloseKey(key);
    if (read != ERROR_SUCCESS)
        return false;
    return Lower(std::string(path, strnlen(path, bytes))) == libraryPath;
}

// Every subkey below `subKey`, each key's subkeys before the key itself.
void CollectSubkeys(HKEY root, const std::string& subKey, std::vector<std::string>* collected)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, subKey.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
        return;
    std::vector<std::string> children;
    for (DWORD index = 0;; ++index) {
        char name[kMaxKeyNameChars];
        DWORD chars = kMaxKeyNameChars;
        if (RegEnumKeyExA(key, index, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        children.push_back(subKey + "\\" + std::string(name, chars));
    }
    RegCloseKey(key);
    for (const std::string& child : children) {
        CollectSubkeys(root, child, collected);
        collected->push_back(child);
    }
}

}  // namespace

void DeleteKeyTree(HKEY root, const std::string& subKey)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, subKey.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
        return;
    RegCloseKey(key);
    std::vector<std::string> collected;
    CollectSubkeys(root, subKey, &collected);
    for (const std::string& child : collected)
        RegDeleteKeyA(root, child.c_str());
    RegDeleteKeyA(root, subKey.c_str());
}

int32_t RegisterServer(REFCLSID classId, const std::string& driverName, const std::string& description,
                       const std::string& libraryPath)
{
    std::string classIdText;
    if (const int32_t code = ClassIdText(classId, &classIdText); code != kRegistrationOk)
        return code;
    const std::string path = Lower(libraryPath);
    const std::string classKey = kClassesKey + classIdText;
    const std::string serverKey = classKey + kServerKey;

    // A class id that names this library keeps its tree; one that names another is replaced.
    const bool current = KeyExists(HKEY_CLASSES_ROOT, classKey) && ServesLibrary(serverKey, path);
    if (!current) {
        DeleteKeyTree(HKEY_CLASSES_ROOT, classKey);
        WriteKey(HKEY_CLASSES_ROOT, classKey, {{"", description}});
        WriteKey(HKEY_CLASSES_ROOT, serverKey, {{"", path}, {"ThreadingModel", "Apartment"}});
    }

    if (!IsDriverKeyName(driverName))
        return kRegistrationOk;
    const std::string driverKey = std::string(kAsioKey) + "\\" + driverName;
    WriteKey(HKEY_LOCAL_MACHINE, kAsioKey, {});
    DeleteKeyTree(HKEY_LOCAL_MACHINE, driverKey);
    WriteKey(HKEY_LOCAL_MACHINE, driverKey, {{"CLSID", classIdText}, {"Description", description}});
    return kRegistrationOk;
}

int32_t UnregisterServer(REFCLSID classId, const std::string& driverName, const std::string&)
{
    std::string classIdText;
    if (const int32_t code = ClassIdText(classId, &classIdText); code != kRegistrationOk)
        return code;
    DeleteKeyTree(HKEY_CLASSES_ROOT, kClassesKey + classIdText);
    if (IsDriverKeyName(driverName) && KeyExists(HKEY_LOCAL_MACHINE, kAsioKey))
        DeleteKeyTree(HKEY_LOCAL_MACHINE, std::string(kAsioKey) + "\\" + driverName);
    return kRegistrationOk;
}

}  // namespace quel_asio
