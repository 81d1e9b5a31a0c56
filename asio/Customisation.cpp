// The seven settings of custom.cfg, their defaults and the rules by which a value replaces one.
#include "Customisation.h"

#include <algorithm>
#include <cctype>

#include "ConfigFile.h"
#include "winprocess.h"

namespace quel_asio {

// While this is null, GetModuleFileNameA gives the host program's path, and custom.cfg would be
// sought in the host's folder.
HMODULE gModuleInstance = nullptr;

namespace {

// Longer values are ignored and the default stays.
constexpr size_t kMaxValueChars = 2047;
// The class id text is widened into a buffer of this many UTF-16 units, terminator included.
constexpr size_t kClassIdUnits = 1024;
constexpr char kProgramExtension[] = ".exe";

constexpr CLSID kDefaultClassId = {0x31EC6B47, 0x0D1B, 0x4B4A, {0xA9, 0xD5, 0xB3, 0xEF, 0xD5, 0xA3, 0x94, 0x29}};

CustomisationSettings gSettings = DefaultCustomisation();

// The file's folder ends with the separator: "C:\Program Files\Quellmar\".
void SplitFolder(const std::string& path, std::string* folder, std::string* fileName)
{
    // A path without a separator is all file name and gives an empty folder. Callers pass null for
    // the part they do not need.
    const size_t separator = path.find_last_of("\\/");
    if (folder)
        *folder = separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
    if (fileName)
        *fileName = separator == std::string::npos ? path : path.substr(separator + 1);
}

bool ModulePath(HMODULE module, std::string* path)
{
    char buffer[MAX_PATH];
    const DWORD length = GetModuleFileNameA(module, buffer, sizeof(buffer));
    // A path that does not fit is cut and reported with the full buffer size, so a length equal to
    // the size is refused as well as 0.
    if (length == 0 || length >= sizeof(buffer))
        return false;
    path->assign(buffer, length);
    return true;
}

bool EqualIgnoringCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    // The casts matter: tolower is undefined for negative values, which a plain char above 127 can
    // have.
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Widens the text byte by byte, at most 1023 units so that the terminator fits, and writes the
// result only after a successful parse. Malformed text therefore leaves the caller's class id as
// it was.
bool ParseClassId(const std::string& text, CLSID* classId)
{
    std::u16string wide;
    for (size_t i = 0; i < text.size() && wide.size() < kClassIdUnits - 1; ++i)
        wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(text[i])));
    CLSID parsed;
    if (CLSIDFromString(wide.c_str(), &parsed) != NOERROR)
        return false;
    *classId = parsed;
    return true;
}

// The control panel is started from this library's folder by this name, which may name a
// program in a folder below it ("tools\\cpl"). A name that leaves the folder (a drive, a leading
// separator, a ".." step) or a path that would not fit is refused.
bool IsSafeProgramName(const std::string& name, const std::string& folder)
{
    if (name.find(':') != std::string::npos)
        return false;
    if (!name.empty() && (name[0] == '\\' || name[0] == '/'))
        return false;
    // Checks one path step at a time, so only a whole step of ".." is refused and "a..b" passes.
    // For "tools\cpl" the steps are 0 to 5 and 6 to 9; start then becomes 10, past the size of 9,
    // and the loop ends.
    for (size_t start = 0; start <= name.size();) {
        const size_t end = std::min(name.find_first_of("\\/", start), name.size());
        if (name.compare(start, end - start, "..") == 0)
            return false;
        start = end + 1;
    }
    // The sizeof counts the terminator, so the extension takes 5. With the 26 characters of
    // "C:\Program Files\Quellmar\" a name may have up to 229 to stay within the 260 of MAX_PATH.
    return folder.size() + name.size() + sizeof(kProgramExtension) <= MAX_PATH;
}

bool ListsHostProgram(const std::string& list, const std::string& hostFileName)
{
    size_t start = 0;
    while (start < list.size()) {
        size_t end = list.find_first_of(", \t", start);
        if (end == std::string::npos)
            end = list.size();
        // Neighbouring separators give empty pieces, which are skipped: in "a.exe, b.exe" the
        // comma ends the first name at 5, the space at 6 gives nothing, and the second name starts
        // at 7.
        if (end > start && EqualIgnoringCase(list.substr(start, end - start), hostFileName))
            return true;
        start = end + 1;
    }
    return false;
}

// Null stands alike for a missing section, a missing key and an overlong value, so the caller
// keeps its present setting. The pointer leads into the file's store and is valid only while that
// entry exists.
const std::string* Value(const ConfigFile& file, const char* section, const char* key)
{
    const ConfigFile::Section* found = file.FindSection(section);
    if (!found)
        return nullptr;
    const std::string* value = ConfigFile::FindKey(*found, key);
    if (!value || value->size() > kMaxValueChars)
        return nullptr;
    return value;
}

}  // namespace

CustomisationSettings DefaultCustomisation()
{
    // The braces clear the members not assigned below: extensionDll is empty,
    // compatibleBufferSizes and loaded are false.
    CustomisationSettings settings{};
    settings.vendorSpecificInterfaceGuid = "{49F4A1FF-55DD-4d45-9743-7B623EFF0361}";
    settings.clsid = kDefaultClassId;
    settings.driverName = "Quellmar USB ASIO";
    settings.description = "Quellmar USB ASIO Driver";
    settings.controlPanelExe = "quel_usb_cpl";
    return settings;
}

CustomisationSettings& Customisation() { return gSettings; }

// Assigns into the same object, so the class id address held by the factory table stays valid.
void ResetCustomisation() { gSettings = DefaultCustomisation(); }

void ApplyCustomisation(const ConfigFile& file, const std::string& folder, const std::string& hostFileName,
                        CustomisationSettings* settings)
{
    if (const std::string* v = Value(file, kInterfacesSection, "VendorSpecificInterfaceGuid"))
        settings->vendorSpecificInterfaceGuid = *v;
    // The result can be ignored because a failed parse does not touch clsid.
    if (const std::string* v = Value(file, kDriverSection, "CLSID"))
        ParseClassId(*v, &settings->clsid);
    if (const std::string* v = Value(file, kDriverSection, "DriverName"))
        settings->driverName = *v;
    if (const std::string* v = Value(file, kDriverSection, "Description"))
        settings->description = *v;
    if (const std::string* v = Value(file, kDriverSection, "ExtensionDll"); v && !v->empty())
        settings->extensionDll = *v;
    if (const std::string* v = Value(file, kDriverSection, "ControlPanelExe"); v && IsSafeProgramName(*v, folder))
        settings->controlPanelExe = *v;
    if (const std::string* v = Value(file, kDriverSection, "ReportCompatibleBufferSizesFor");
        v && !hostFileName.empty() && ListsHostProgram(*v, hostFileName))
        settings->compatibleBufferSizes = true;
    // Set even when no key was found or accepted: having read a file is what ends the search.
    settings->loaded = true;
}

void LoadCustomisation()
{
    if (gSettings.loaded)
        return;

    std::string hostFileName;
    std::string programPath;
    // A failure here is not fatal: the empty host name only keeps ReportCompatibleBufferSizesFor
    // from matching.
    if (ModulePath(nullptr, &programPath))
        SplitFolder(programPath, nullptr, &hostFileName);

    std::string libraryPath;
    if (!ModulePath(gModuleInstance, &libraryPath))
        return;
    std::string folder;
    SplitFolder(libraryPath, &folder, nullptr);

    ConfigFile file;
    if (!file.ReadConfigFile(folder + kConfigFileName))
        return;
    ApplyCustomisation(file, folder, hostFileName, &gSettings);
}

}  // namespace quel_asio
