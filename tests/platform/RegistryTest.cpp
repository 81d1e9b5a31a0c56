// The registry stand-in: key paths, value queries and the query-table reader's rules.
#include <cstring>
#include <vector>

#include "MachineTest.h"

using namespace platform;
using testsupport::MachineTest;

namespace {

const std::u16string kBase = u"\\Registry\\Machine\\Software\\Test";

class RegistryTest : public MachineTest {
protected:
    // Opens a key by its full path, creating it first if asked, and returns null on failure. The
    // status is optional, and the caller closes the handle.
    HANDLE Open(const std::u16string& path, bool create, NTSTATUS* status = nullptr)
    {
        UNICODE_STRING name;
        // The name only points into the path's buffer, which the caller's string keeps alive
        // during the call.
        RtlInitUnicodeString(&name, path.c_str());
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
        HANDLE handle = nullptr;
        // ZwCreateKey also opens a key that already exists, so create mode works for both cases.
        NTSTATUS s = create ? ZwCreateKey(&handle, KEY_ALL_ACCESS, &attributes, 0, nullptr, 0, nullptr)
                            : ZwOpenKey(&handle, KEY_READ, &attributes);
        if (status)
            *status = s;
        return handle;
    }
};

TEST_F(RegistryTest, CreateNeedsTheParentAndNamesAreCaseInsensitive)
{
    NTSTATUS status;
    // The parent A does not exist, which gives a path error. Further down only the last part is
    // missing, and that gives a name error instead.
    EXPECT_EQ(Open(kBase + u"\\A\\B", true, &status), nullptr);
    EXPECT_EQ(status, STATUS_OBJECT_PATH_NOT_FOUND);
    HANDLE key = Open(kBase, true, &status);
    ASSERT_EQ(status, STATUS_SUCCESS);
    ZwClose(key);
    EXPECT_NE(Open(u"\\REGISTRY\\machine\\SOFTWARE\\test", false, &status), nullptr);
    EXPECT_EQ(status, STATUS_SUCCESS);
    Open(kBase + u"\\missing", false, &status);
    EXPECT_EQ(status, STATUS_OBJECT_NAME_NOT_FOUND);
}

// Both vectors grow together, so types[i] and texts[i] belong to the same callback call.
struct Seen {
    std::vector<ULONG> types;
    std::vector<std::u16string> texts;
};

// The length is in bytes, so half of it is the number of characters. Building the string from an
// explicit length keeps the nulls inside it and at its end.
NTSTATUS Collect(PWSTR, ULONG type, PVOID data, ULONG length, PVOID context, PVOID)
{
    auto* seen = static_cast<Seen*>(context);
    seen->types.push_back(type);
    seen->texts.push_back(std::u16string(static_cast<const char16_t*>(data), length / 2));
    return STATUS_SUCCESS;
}

// Returns a failure so that the test can see what the query does with a routine's error.
NTSTATUS Refuse(PWSTR, ULONG, PVOID, ULONG, PVOID, PVOID) { return STATUS_INSUFFICIENT_RESOURCES; }

TEST_F(RegistryTest, QueryTableReadsMultiStringsPerStringUnlessNotExpanded)
{
    // The count of 9 is needed because a plain literal would stop at the first null: 4 characters
    // for each string with its terminator, plus the final null.
    std::u16string list(u"one\0two\0\0", 9);
    std::vector<uint8_t> bytes(list.size() * 2);
    std::memcpy(bytes.data(), list.data(), bytes.size());
    Registry().SetValue(kBase, u"List", REG_MULTI_SZ, bytes);
    HANDLE key = Open(kBase, false);

    for (ULONG flags : {ULONG(RTL_QUERY_REGISTRY_REQUIRED), ULONG(RTL_QUERY_REGISTRY_REQUIRED | RTL_QUERY_REGISTRY_NOEXPAND)}) {
        Seen seen;
        // The second, zeroed entry ends the table.
        RTL_QUERY_REGISTRY_TABLE table[2] = {};
        table[0].QueryRoutine = &Collect;
        table[0].Flags = flags;
        table[0].Name = const_cast<PWSTR>(u"List");
        // With RTL_REGISTRY_HANDLE the path argument carries an open key handle, hence the cast.
        EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_HANDLE, static_cast<PCWSTR>(key), table, &seen, nullptr),
                  STATUS_SUCCESS);
        if (flags & RTL_QUERY_REGISTRY_NOEXPAND) {
            EXPECT_EQ(seen.types, (std::vector<ULONG>{REG_MULTI_SZ}));
            // Without expansion the routine is called once with the whole value, all 9 characters.
            EXPECT_EQ(seen.texts[0].size(), 9u);
        } else {
            // Expanded, the routine is called once for each string, typed as REG_SZ and with the
            // terminator included, so "one" arrives with 4 characters.
            EXPECT_EQ(seen.types, (std::vector<ULONG>{REG_SZ, REG_SZ}));
            EXPECT_EQ(seen.texts[0], std::u16string(u"one\0", 4));
        }
    }

    RTL_QUERY_REGISTRY_TABLE table[2] = {};
    table[0].QueryRoutine = &Collect;
    // The required flag turns a missing value into an error; without it the entry would be passed
    // over.
    table[0].Flags = RTL_QUERY_REGISTRY_REQUIRED;
    table[0].Name = const_cast<PWSTR>(u"Absent");
    Seen seen;
    EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_HANDLE, static_cast<PCWSTR>(key), table, &seen, nullptr),
              STATUS_OBJECT_NAME_NOT_FOUND);
    // A failure from the query routine ends the query and becomes its result.
    table[0].QueryRoutine = &Refuse;
    table[0].Name = const_cast<PWSTR>(u"List");
    EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_HANDLE, static_cast<PCWSTR>(key), table, &seen, nullptr),
              STATUS_INSUFFICIENT_RESOURCES);
    ZwClose(key);
}

TEST_F(RegistryTest, PartialValueQueryReportsTheSizeItNeeds)
{
    Registry().SetDword(kBase, u"Depth", 7);
    HANDLE key = Open(kBase, false);
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"depth");
    // Room for the three ULONG fields before the data and nothing more. The DWORD needs 4 bytes
    // beyond them, so the reported size is 12 + 4 = 16.
    UCHAR small[12];
    ULONG needed = 0;
    EXPECT_EQ(ZwQueryValueKey(key, &name, KeyValuePartialInformation, small, sizeof(small), &needed),
              STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(needed, offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data) + 4);
    alignas(8) UCHAR big[32];
    EXPECT_EQ(ZwQueryValueKey(key, &name, KeyValuePartialInformation, big, sizeof(big), &needed), STATUS_SUCCESS);
    auto* info = reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(big);
    EXPECT_EQ(info->Type, ULONG(REG_DWORD));
    ULONG value;
    std::memcpy(&value, info->Data, 4);
    EXPECT_EQ(value, 7u);
    ZwClose(key);
}

TEST_F(RegistryTest, InjectedFailureHitsTheNamedKeyAndValueOnce)
{
    Registry().SetDword(kBase, u"Depth", 7);
    // The rule names the key by the end of its path and applies to setting this one value. The
    // first write below uses it up.
    Registry().InjectFailure(Registry::Op::SetValue, u"\\Test", u"Depth", STATUS_ACCESS_DENIED);
    HANDLE key = Open(kBase, true);
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"Depth");
    ULONG value = 9;
    EXPECT_EQ(ZwSetValueKey(key, &name, 0, REG_DWORD, &value, 4), STATUS_ACCESS_DENIED);
    // The refused write must leave the old 7 in place; the same call then succeeds and stores 9.
    EXPECT_EQ(Registry().GetDword(kBase, u"Depth"), 7u);
    EXPECT_EQ(ZwSetValueKey(key, &name, 0, REG_DWORD, &value, 4), STATUS_SUCCESS);
    EXPECT_EQ(Registry().GetDword(kBase, u"Depth"), 9u);
    ZwClose(key);
}

}  // namespace

namespace {

TEST_F(RegistryTest, SubkeysAreEnumeratedInOrderUntilNoMoreEntries)
{
    // Created in the opposite order to the one expected below, so the result shows sorting by name
    // and not by creation.
    Registry().CreateKeyPath(kBase + u"\\List\\beta");
    Registry().CreateKeyPath(kBase + u"\\List\\Alpha");
    HANDLE key = Open(kBase + u"\\List", false);
    ASSERT_NE(key, nullptr);
    alignas(8) UCHAR buffer[64];
    auto* info = reinterpret_cast<PKEY_BASIC_INFORMATION>(buffer);
    ULONG length = 0;
    std::vector<std::u16string> names;
    NTSTATUS status;
    // The index grows until the call stops succeeding; the status is kept to check that the end of
    // the list was the reason.
    for (ULONG i = 0; (status = ZwEnumerateKey(key, i, KeyBasicInformation, info, sizeof(buffer), &length)) ==
                      STATUS_SUCCESS;
         ++i)
        names.push_back(std::u16string(info->Name, info->NameLength / sizeof(WCHAR)));
    EXPECT_EQ(status, STATUS_NO_MORE_ENTRIES);
    EXPECT_EQ(names, (std::vector<std::u16string>{u"Alpha", u"beta"}));
    // A buffer with room for the fixed part only gets it with the length the name needs.
    EXPECT_EQ(ZwEnumerateKey(key, 0, KeyBasicInformation, info, offsetof(KEY_BASIC_INFORMATION, Name) + 2, &length),
              STATUS_BUFFER_OVERFLOW);
    // Index 0 is "Alpha", 5 characters or 10 bytes. The full length is reported although the
    // buffer had room for only one character.
    EXPECT_EQ(info->NameLength, 10u);
    EXPECT_EQ(length, offsetof(KEY_BASIC_INFORMATION, Name) + 10);
    // Four bytes cannot hold even the fixed part, which is a different error from a name that does
    // not fit.
    EXPECT_EQ(ZwEnumerateKey(key, 0, KeyBasicInformation, info, 4, &length), STATUS_BUFFER_TOO_SMALL);
    ZwClose(key);

    // Enumeration needs the right to enumerate.
    UNICODE_STRING name;
    // A named string, because the UNICODE_STRING points into it and a temporary would be gone
    // before the key is opened.
    std::u16string path = kBase + u"\\List";
    RtlInitUnicodeString(&name, path.c_str());
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    // Opened by hand because Open asks for KEY_READ, which includes the right to enumerate
    // subkeys.
    ASSERT_EQ(ZwOpenKey(&key, KEY_QUERY_VALUE, &attributes), STATUS_SUCCESS);
    EXPECT_EQ(ZwEnumerateKey(key, 0, KeyBasicInformation, info, sizeof(buffer), &length), STATUS_ACCESS_DENIED);
    ZwClose(key);
}

}  // namespace
