// The registry-key wrapper: its read rules, read-or-create and the value writers.
#include <cstring>
#include <string>

#include "DriverTest.h"
#include "util/RegistryKey.h"

using namespace quel_usb;
using testsupport::DriverTest;

namespace {

// Tests the registry-key wrapper by writing through one side and reading through the other. Odd
// types and sizes are planted straight into the test registry and read through the wrapper, while
// values the wrapper writes are read back raw, byte by byte. The fixture opens one key for reading
// and writing before each test and closes it before the base tear-down. Plain reads only report a
// bad value, whereas the read-or-create calls may replace it with a default.
const std::u16string kKey = u"\\Registry\\Machine\\Software\\ZelTest";

class RegistryKeyTest : public DriverTest {
protected:
    void SetUp() override
    {
        DriverTest::SetUp();
        // The path has to exist first, because the open below does not ask for creation.
        Registry().CreateKeyPath(kKey);
        ASSERT_EQ(key.OpenPath(kKey.c_str(), RegistryKey::kReadWrite), STATUS_SUCCESS);
    }
    void TearDown() override
    {
        key.CloseKey();
        DriverTest::TearDown();
    }
    // Goes round the wrapper, so a test can store types and sizes that its writers would not
    // produce.
    void SetRaw(const char16_t* name, ULONG type, std::vector<uint8_t> data)
    {
        Registry().SetValue(kKey, name, type, std::move(data));
    }
    RegistryKey key;
};

TEST_F(RegistryKeyTest, DwordReadsFollowTheTypeAndSizeRules)
{
    struct Case {
        const char* what;
        ULONG type;
        std::vector<uint8_t> data;
        NTSTATUS status;
        ULONG value;
    } cases[] = {
        {"a dword", REG_DWORD, {7, 0, 0, 0}, STATUS_SUCCESS, 7},
        {"two bytes", REG_DWORD, {7, 0}, STATUS_UNSUCCESSFUL, 0},
        {"binary", REG_BINARY, {7, 0, 0, 0}, STATUS_OBJECT_TYPE_MISMATCH, 0},
        {"a string", REG_SZ, {'7', 0, 0, 0}, STATUS_OBJECT_TYPE_MISMATCH, 0},
    };
    for (const Case& c : cases) {
        SetRaw(u"Value", c.type, c.data);
        // Not 0, so the failing rows prove that ReadDword clears the output. A wrong type is a
        // type mismatch even with four bytes; the right type with too few bytes is unsuccessful.
        ULONG value = 99;
        EXPECT_EQ(key.ReadDword("Value", &value), c.status) << c.what;
        EXPECT_EQ(value, c.value) << c.what;
    }
    ULONG value = 99;
    EXPECT_EQ(key.ReadDword("Absent", &value), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(value, 0u);
}

TEST_F(RegistryKeyTest, ReadOrCreateDwordRewritesAMissingOrUnreadableValueWithItsDefault)
{
    const struct {
        const char* what;
        ULONG type;
        std::vector<uint8_t> data;
    } stored[] = {
        {"binary", REG_BINARY, {1, 2, 3, 4}},
        {"two bytes", REG_DWORD, {7, 0}},
        {"no bytes", REG_DWORD, {}},
        {"a string", REG_SZ, {'7', 0, 0, 0}},
    };
    for (const auto& c : stored) {
        SetRaw(u"Value", c.type, c.data);
        ULONG value = 0;
        // A value that exists but cannot be read as a dword is treated like a missing one: the
        // default goes to the caller and over the stored value, type included.
        key.ReadOrCreateDword("Value", &value, 1234);
        EXPECT_EQ(value, 1234u) << c.what;
        auto rewritten = Registry().GetValue(kKey, u"Value");
        ASSERT_TRUE(rewritten) << c.what;
        EXPECT_EQ(rewritten->type, ULONG(REG_DWORD)) << c.what;
        // 1234 is 0x04D2, stored low byte first.
        EXPECT_EQ(rewritten->data, (std::vector<uint8_t>{0xD2, 0x04, 0, 0})) << c.what;
    }
    ULONG value = 0;
    key.ReadOrCreateDword("Absent", &value, 1234);
    EXPECT_EQ(value, 1234u);
    EXPECT_EQ(Registry().GetDword(kKey, u"Absent"), 1234u);
    // The different default of 5 would show up if an existing good value were overwritten.
    key.ReadOrCreateDword("Absent", &value, 5);  // readable now: kept
    EXPECT_EQ(value, 1234u);
    EXPECT_EQ(Registry().GetDword(kKey, u"Absent"), 1234u);
}

// Builds the stored form of a string: each character followed by a zero high byte, then a two-byte
// terminator, so "abc" takes 8 bytes. It holds for ASCII text only.
std::vector<uint8_t> Utf16Bytes(const std::string& text)
{
    std::vector<uint8_t> bytes;
    for (char c : text) {
        bytes.push_back(static_cast<uint8_t>(c));
        bytes.push_back(0);
    }
    bytes.push_back(0);
    bytes.push_back(0);
    return bytes;
}

TEST_F(RegistryKeyTest, StringReadFitsSizeMinusOneConvertedCharacters)
{
    CHAR buffer[80];
    // With 80 bytes of room, 78 characters and a terminator make 79 and fit. One character more
    // would need exactly 80 and is already refused.
    SetRaw(u"Text", REG_SZ, Utf16Bytes(std::string(78, 'x')));
    EXPECT_EQ(key.ReadString("Text", buffer, sizeof(buffer)), STATUS_SUCCESS);
    EXPECT_EQ(std::strlen(buffer), 78u);
    SetRaw(u"Text", REG_SZ, Utf16Bytes(std::string(79, 'x')));
    EXPECT_EQ(key.ReadString("Text", buffer, sizeof(buffer)), STATUS_BUFFER_TOO_SMALL);
    // On failure the buffer holds an empty string, not the part that would have fitted.
    EXPECT_STREQ(buffer, "");
    // Stored without a terminator: one is appended.
    std::vector<uint8_t> bare = Utf16Bytes("abc");
    // Cuts the 8 bytes to 6, which removes just the terminator. The read also shows that
    // REG_EXPAND_SZ is accepted as text.
    bare.resize(6);
    SetRaw(u"Text", REG_EXPAND_SZ, bare);
    EXPECT_EQ(key.ReadString("Text", buffer, sizeof(buffer)), STATUS_SUCCESS);
    EXPECT_STREQ(buffer, "abc");
    SetRaw(u"Text", REG_DWORD, {1, 0, 0, 0});
    EXPECT_EQ(key.ReadString("Text", buffer, sizeof(buffer)), STATUS_OBJECT_TYPE_MISMATCH);
    EXPECT_EQ(key.ReadString("Text", buffer, 0), STATUS_INVALID_PARAMETER);
}

TEST_F(RegistryKeyTest, WritersConvertTextToWideWithItsTerminators)
{
    EXPECT_EQ(key.WriteValue("Name", "Line 1", REG_SZ), STATUS_SUCCESS);
    EXPECT_EQ(Registry().GetString(kKey, u"Name"), u"Line 1");
    // Six characters and the terminator, two bytes each.
    EXPECT_EQ(Registry().GetValue(kKey, u"Name")->data.size(), 14u);
    // The literal's own closing null is the second one at the end, which a REG_MULTI_SZ list
    // needs: six characters, 12 bytes.
    EXPECT_EQ(key.WriteValue("List", "ab\0c\0", REG_MULTI_SZ), STATUS_SUCCESS);
    EXPECT_EQ(Registry().GetValue(kKey, u"List")->data, (std::vector<uint8_t>{'a', 0, 'b', 0, 0, 0, 'c', 0, 0, 0, 0, 0}));
    EXPECT_EQ(key.WriteValue("Bad", "x", REG_BINARY), STATUS_INVALID_PARAMETER);
    // A type of 0 is refused too; it does not fall back to REG_SZ.
    EXPECT_EQ(key.WriteValue("Bad", "x", 0), STATUS_INVALID_PARAMETER);

    CHAR buffer[8];
    // The registry gets the whole default, while the 8-byte buffer keeps seven characters and a
    // null. The cut does not turn the result into an error.
    EXPECT_EQ(key.ReadOrCreateString("Fresh", buffer, sizeof(buffer), "default text", REG_SZ), STATUS_SUCCESS);
    EXPECT_STREQ(buffer, "default");  // bounded by the buffer
    EXPECT_EQ(Registry().GetString(kKey, u"Fresh"), u"default text");
}

TEST_F(RegistryKeyTest, ReadOrCreateStringRewritesAValueOfAnotherTypeAndKeepsATextTooLongForItsRoom)
{
    CHAR buffer[41];
    // Longer than the buffer: cut in the buffer, whole in the registry.
    const std::string longName(45, 'n');
    SetRaw(u"Nickname", REG_SZ, Utf16Bytes(longName));
    // Too long is not the same as unreadable: the stored name must survive, so no default is
    // written. Unlike ReadString, the buffer then holds the first 40 characters, and the status
    // tells the caller about the cut.
    EXPECT_EQ(key.ReadOrCreateString("Nickname", buffer, sizeof(buffer), "Line 1", REG_SZ), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(std::string(buffer), std::string(40, 'n'));
    EXPECT_EQ(Registry().GetValue(kKey, u"Nickname")->data, Utf16Bytes(longName));
    // Another type: the default in the buffer and in the registry.
    for (ULONG type : {ULONG(REG_DWORD), ULONG(REG_BINARY)}) {
        // Here the stored value can never be read as text, so it is replaced and the call reports
        // success.
        SetRaw(u"Nickname", type, {1, 0, 0, 0});
        EXPECT_EQ(key.ReadOrCreateString("Nickname", buffer, sizeof(buffer), "Line 1", REG_SZ), STATUS_SUCCESS) << type;
        EXPECT_STREQ(buffer, "Line 1") << type;
        EXPECT_EQ(Registry().GetValue(kKey, u"Nickname")->type, ULONG(REG_SZ)) << type;
        EXPECT_EQ(Registry().GetString(kKey, u"Nickname"), u"Line 1") << type;
    }
    // A readable value is taken as it is.
    SetRaw(u"Nickname", REG_SZ, Utf16Bytes("Mic"));
    EXPECT_EQ(key.ReadOrCreateString("Nickname", buffer, sizeof(buffer), "Line 1", REG_SZ), STATUS_SUCCESS);
    EXPECT_STREQ(buffer, "Mic");
    // With no room even for a terminator, the call is refused although the stored value is good.
    EXPECT_EQ(key.ReadOrCreateString("Nickname", buffer, 0, "Line 1", REG_SZ), STATUS_INVALID_PARAMETER);
}

TEST_F(RegistryKeyTest, ChildKeysOpenOrCreateBelowAParent)
{
    RegistryKey child;
    // Without kCreate a missing child is an error, and the wrapper stays closed.
    EXPECT_EQ(child.OpenChild(key.Handle(), "Missing", RegistryKey::kReadWrite), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_FALSE(child.IsOpen());
    EXPECT_EQ(child.OpenChild(key.Handle(), "Made", RegistryKey::kCreate | RegistryKey::kReadWrite), STATUS_SUCCESS);
    EXPECT_TRUE(Registry().KeyExists(kKey + u"\\Made"));
    RegistryKey readOnly;
    // "made" finds the key created as "Made", since key names ignore case. Access 0 still opens
    // it, but the write below is denied.
    EXPECT_EQ(readOnly.OpenChildWide(key.Handle(), u"made", 0), STATUS_SUCCESS);
    EXPECT_EQ(readOnly.WriteDword("X", 1), STATUS_ACCESS_DENIED);
}

}  // namespace
