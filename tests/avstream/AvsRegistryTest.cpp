// The endpoint naming's registry routines and stored-format patches, on the machine's registry:
// typed reads (strings, multi-strings, numbers) that take only their type, raw reads bounded by their caller, the containment test,
// and what qualifies a stored format for a patch.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "AvsRegistry.h"
#include "AvsStoredFormat.h"
#include "MachineTest.h"
#include "platform/ks/AudioEndpointService.h"

using namespace quel_avs;
using Endpoints = platform::ks::AudioEndpointService;

namespace {

// Writes values and subkeys under one test key and reads them back through the registry routines,
// then patches audio formats held in byte vectors. The registry tests share kKey: SetUp creates
// it, a test fills it through Registry(), and Key() opens the handle for the reads. Refusals are
// checked for their status and often for the size reported or the output left behind. The format
// tests touch no registry and change a vector in place.
const std::u16string kKey = u"\\Registry\\Machine\\Software\\AvsTest";

class AvsRegistryTest : public testsupport::MachineTest {
protected:
    void SetUp() override { Registry().CreateKeyPath(kKey); }
    // Opens kKey, which SetUp has created. It returns a value, so it checks with EXPECT instead of
    // ASSERT. The caller closes the handle with CloseKey.
    HANDLE Key()
    {
        HANDLE key = nullptr;
        EXPECT_EQ(OpenKey(kKey.c_str(), KEY_ALL_ACCESS, &key), STATUS_SUCCESS);
        return key;
    }
};

TEST_F(AvsRegistryTest, TypedReadsTakeOnlyTheirTypeAndReportTheRoomTheyNeed)
{
    Registry().SetString(kKey, u"Text", u"Line 1");
    Registry().SetString(kKey, u"Expand", u"%x%", REG_EXPAND_SZ);
    Registry().SetDword(kKey, u"Number", 7);
    Registry().SetValue(kKey, u"Short", REG_DWORD, {1, 2});
    Registry().SetValue(kKey, u"Blob", REG_BINARY, {1, 2, 3, 4});
    // A string stored without its terminator is read up to its end.
    Registry().SetValue(kKey, u"Unterminated", REG_SZ, {'a', 0, 'b', 0});
    HANDLE key = Key();
    WCHAR text[8];
    ULONG needed = 0;
    EXPECT_EQ(ReadString(key, u"Text", text, sizeof(text)), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(text), u"Line 1");
    EXPECT_EQ(ReadString(key, u"Expand", text, sizeof(text)), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(text), u"%x%");
    EXPECT_EQ(ReadString(key, u"Unterminated", text, sizeof(text)), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(text), u"ab");
    // The room is in bytes, so 6 hold three characters. The text needs six and a NUL, 7 * 2 = 14
    // bytes, reported along with the refusal.
    EXPECT_EQ(ReadString(key, u"Text", text, 6, &needed), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(needed, 14u);
    EXPECT_EQ(ReadString(key, u"Number", text, sizeof(text)), STATUS_OBJECT_TYPE_MISMATCH);
    EXPECT_EQ(ReadString(key, u"Missing", text, sizeof(text)), STATUS_OBJECT_NAME_NOT_FOUND);

    ULONG value = 0;
    EXPECT_EQ(ReadDword(key, u"Number", &value), STATUS_SUCCESS);
    EXPECT_EQ(value, 7u);
    // The type is right but two bytes are no DWORD, hence a status other than the mismatch on the
    // next line.
    EXPECT_EQ(ReadDword(key, u"Short", &value), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(ReadDword(key, u"Text", &value), STATUS_OBJECT_TYPE_MISMATCH);

    RawValue raw;
    // The limit is inclusive: four bytes pass with a limit of 4, and the same value is refused
    // below with 3.
    ASSERT_EQ(ReadRaw(key, u"Blob", 4, &raw), STATUS_SUCCESS);
    EXPECT_EQ(raw.type, ULONG(REG_BINARY));
    EXPECT_EQ(std::vector<uint8_t>(raw.data, raw.data + raw.length), (std::vector<uint8_t>{1, 2, 3, 4}));
    FreeRaw(&raw);
    EXPECT_EQ(ReadRaw(key, u"Blob", 3, &raw), STATUS_BUFFER_OVERFLOW);  // longer than the caller reads
    // A refused read leaves no buffer behind, so there is no FreeRaw here as there is after the
    // successful one.
    EXPECT_EQ(raw.data, nullptr);
    CloseKey(key);
}

// A multi-string comes back as its strings and a closing empty one, however it was stored.
TEST_F(AvsRegistryTest, AMultiStringReadEndsInADoubleNulAndTakesOnlyItsType)
{
    // Splits each character into two bytes, low byte first: 'a' becomes 61 00. It walks the
    // string's own length, so embedded NULs are kept.
    auto bytesOf = [](const std::u16string& text) {
        std::vector<uint8_t> bytes;
        for (char16_t c : text) {
            bytes.push_back(static_cast<uint8_t>(c & 0xFF));
            bytes.push_back(static_cast<uint8_t>(c >> 8));
        }
        return bytes;
    };
    using namespace std::string_literals;
    struct Row {
        const char16_t* name;
        ULONG type;
        std::u16string stored;
        ULONG room;  // bytes
        NTSTATUS expected;
        std::u16string read;  // with its NULs
        ULONG needed;
    };
    // The s suffix keeps the embedded NULs. "ab", NUL, "cd", NUL, NUL is 7 characters, 14 bytes;
    // stored as 10 bytes it still needs 14, since the two missing NULs are added. An empty string
    // in the middle ends the list, so 4 characters, 8 bytes, come back without "cd". No data at
    // all gives two NULs. Room for 12 bytes fails but still reports 14.
    const Row rows[] = {
        {u"Two", REG_MULTI_SZ, u"ab\0cd\0\0"s, 32, STATUS_SUCCESS, u"ab\0cd\0\0"s, 14},
        {u"NoClosingNul", REG_MULTI_SZ, u"ab\0cd\0"s, 32, STATUS_SUCCESS, u"ab\0cd\0\0"s, 14},
        {u"Unterminated", REG_MULTI_SZ, u"ab\0cd"s, 32, STATUS_SUCCESS, u"ab\0cd\0\0"s, 14},
        {u"StopsAtTheEmptyString", REG_MULTI_SZ, u"ab\0\0cd\0\0"s, 32, STATUS_SUCCESS, u"ab\0\0"s, 8},
        {u"Empty", REG_MULTI_SZ, u""s, 32, STATUS_SUCCESS, u"\0\0"s, 4},
        {u"OneShort", REG_MULTI_SZ, u"ab\0cd\0\0"s, 12, STATUS_BUFFER_TOO_SMALL, u""s, 14},
        {u"Exact", REG_MULTI_SZ, u"ab\0cd\0\0"s, 14, STATUS_SUCCESS, u"ab\0cd\0\0"s, 14},
        {u"AString", REG_SZ, u"ab\0"s, 32, STATUS_OBJECT_TYPE_MISMATCH, u""s, 0},
        {u"ANumber", REG_DWORD, u"ab"s, 32, STATUS_OBJECT_TYPE_MISMATCH, u""s, 0},
    };
    for (const Row& row : rows)
        Registry().SetValue(kKey, row.name, row.type, bytesOf(row.stored));
    HANDLE key = Key();
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name, row.name + std::char_traits<char16_t>::length(row.name)));
        WCHAR strings[16];
        std::fill(std::begin(strings), std::end(strings), u'#');
        ULONG needed = 0;
        EXPECT_EQ(ReadMultiString(key, row.name, strings, row.room, &needed), row.expected);
        EXPECT_EQ(needed, row.needed);
        if (NT_SUCCESS(row.expected))
            EXPECT_EQ(std::u16string(strings, needed / sizeof(WCHAR)), row.read);
        else
            EXPECT_EQ(strings[0], u'#');  // nothing written on a refusal
    }
    WCHAR strings[4];
    EXPECT_EQ(ReadMultiString(key, u"Missing", strings, sizeof(strings)), STATUS_OBJECT_NAME_NOT_FOUND);
    CloseKey(key);
}

TEST_F(AvsRegistryTest, SubkeyNamesLongerThanTheRoomAreReportedNotCut)
{
    // Five letters and a NUL need 6 characters; four letters fit the room of 5 exactly. That room
    // is in characters, unlike the byte sizes of the value reads.
    Registry().CreateKeyPath(kKey + u"\\" + std::u16string(5, u'a'));
    Registry().CreateKeyPath(kKey + u"\\" + std::u16string(4, u'b'));
    HANDLE key = Key();
    WCHAR name[5];
    EXPECT_EQ(EnumerateSubkey(key, 0, name, 5), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(EnumerateSubkey(key, 1, name, 5), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(name), u"bbbb");
    EXPECT_EQ(EnumerateSubkey(key, 2, name, 5), STATUS_NO_MORE_ENTRIES);
    CloseKey(key);
}

TEST_F(AvsRegistryTest, ContainmentIgnoresTheCaseOfAsciiLettersOnly)
{
    // The position counts characters from the start of text: the match follows a 4-character
    // prefix in the first row and an 8-character one in the second.
    struct Case {
        const char16_t* text;
        const char16_t* name;
        bool found;
        ULONG at;
    } cases[] = {
        {u"\\??\\ZELUSB_ENUM#X", u"zelusb_enum", true, 4},
        {u"{2}.\\\\?\\zelusb_enum#x", u"ZELUSB_ENUM", true, 8},
        {u"abc\u00e9", u"ABC\u00c9", false, 0},  // only a to z fold
        {u"abc", u"", false, 0},               // an empty name matches nothing
        {u"ab", u"abc", false, 0},
    };
    for (const Case& c : cases) {
        ULONG at = 99;
        EXPECT_EQ(ContainsIgnoringCase(c.text, c.name, &at), c.found) << testsupport::Narrow(c.text);
        if (c.found) {
            EXPECT_EQ(at, c.at);
        }
    }
    EXPECT_TRUE(EqualIgnoringCase(u"ZELUSB_enum#A", u"zelusb_ENUM#a"));
    EXPECT_FALSE(EqualIgnoringCase(u"ab", u"abc"));
}

// The fields a patch has to keep in step, as average is rate * blockAlign. The defaulted
// comparison checks the four at once.
struct Fields {
    uint16_t channels;
    uint32_t rate, average;
    uint16_t blockAlign;
    bool operator==(const Fields&) const = default;
};

// Reads a format that starts at offset, with its fields where WAVEFORMATEX has them. The vector
// must reach at least 14 bytes past offset, the end of the block alignment.
Fields At(const std::vector<uint8_t>& v, size_t offset)
{
    Fields f{};
    std::memcpy(&f.channels, v.data() + offset + 2, 2);
    std::memcpy(&f.rate, v.data() + offset + 4, 4);
    std::memcpy(&f.average, v.data() + offset + 8, 4);
    std::memcpy(&f.blockAlign, v.data() + offset + 12, 2);
    return f;
}

TEST(AvsStoredFormatTest, AQualifyingFormatTakesTheChannelsAndRateAndKeepsItsBytesPerChannel)
{
    std::vector<uint8_t> v = Endpoints::StoredFormat(8, 2, 44100);  // block alignment 8
    // 8 bytes for 2 channels is 4 per channel, so 6 channels make a block of 24 and 24 * 48000 =
    // 1152000 bytes per second. The later steps patch this result further.
    ASSERT_TRUE(PatchChannelsAndRate(v.data(), ULONG(v.size()), 8, 6, 48000));
    EXPECT_EQ(At(v, 8), (Fields{6, 48000, 24 * 48000, 24}));
    // Unchanged channels and rate: nothing to write.
    EXPECT_FALSE(PatchChannelsAndRate(v.data(), ULONG(v.size()), 8, 6, 48000));
    // The rate alone keeps the stored block alignment.
    ASSERT_TRUE(PatchRate(v.data(), ULONG(v.size()), 8, 96000));
    EXPECT_EQ(At(v, 8), (Fields{6, 96000, 24 * 96000, 24}));
    EXPECT_FALSE(PatchRate(v.data(), ULONG(v.size()), 8, 96000));
}

TEST(AvsStoredFormatTest, AFormatThatDoesNotQualifyOrWouldNotHoldTheResultIsLeftAlone)
{
    // With the format at offset 8, its tag is in bytes 8 and 9 and its channels in 10 and 11. 17
    // bytes are one short of an 18-byte WAVEFORMATEX. 0x10000 channels overflow the 16-bit field;
    // 0x4000 fit it, but at 4 bytes each give a block of 0x10000, one more than 16 bits hold.
    struct Case {
        const char* what;
        std::vector<uint8_t> value;
        ULONG offset;
        ULONG channels;
    } cases[] = {
        {"plain PCM (tag 1)", [] { auto v = Endpoints::StoredFormat(8, 2, 44100); v[8] = 1; v[9] = 0; return v; }(), 8, 6},
        {"17 bytes after the offset", [] { auto v = Endpoints::StoredFormat(8, 2, 44100); v.resize(8 + 17); return v; }(), 8, 6},
        {"an offset past the end", Endpoints::StoredFormat(8, 2, 44100), 100, 6},
        {"no channels stored", [] { auto v = Endpoints::StoredFormat(8, 2, 44100); v[10] = 0; v[11] = 0; return v; }(), 8, 6},
        {"more channels than the field holds", Endpoints::StoredFormat(8, 2, 44100), 8, 0x10000},
        {"a block alignment beyond 16 bits", Endpoints::StoredFormat(8, 2, 44100), 8, 0x4000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> v = c.value;
        EXPECT_FALSE(PatchChannelsAndRate(v.data(), ULONG(v.size()), c.offset, c.channels, 48000));
        EXPECT_EQ(v, c.value);
    }
    // A rate whose bytes per second would not fit 32 bits.
    std::vector<uint8_t> wide = Endpoints::StoredFormat(8, 2, 44100);
    // The block alignment is at 8 + 12 = 20. 0xFFFF * 192000 is 12582720000, above the 32-bit
    // limit of 4294967295.
    wide[20] = 0xFF;  // block alignment 0xFFFF
    wide[21] = 0xFF;
    std::vector<uint8_t> before = wide;
    EXPECT_FALSE(PatchRate(wide.data(), ULONG(wide.size()), 8, 192000));
    EXPECT_EQ(wide, before);
}

}  // namespace
