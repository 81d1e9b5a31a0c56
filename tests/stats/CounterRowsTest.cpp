// The rows of the counter pages against records filled by hand: each row's name, description,
// value text and colour, in display order, read from the byte offsets the driver writes.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CounterRows.h"
#include "ListItem.h"
#include "ListItemContainer.h"

namespace {

// Builds counter pages with the AddTitleRows, AddInStreamRows, AddOutStreamRows and AddBundleRows
// functions and compares what their ListItem objects report with tables typed in here. A stream
// test fills its record with values derived from their offsets, builds the rows, checks the two
// title rows, and lets CheckWordRows walk the table in step with the container. The rows stay tied
// to the record, so it must outlive them, and tests change it after building to see the rows
// follow. The channel names are the exception: they stay as they were when the rows were built.
constexpr COLORREF kRed = 0x003200FA;
constexpr COLORREF kBlack = 0;
const std::string kRowPrompt = "Please select a counter to show its description.";

// One row as a user reads it: the word at `offset` of the stream's entry.
struct ExpectedRow {
    const char* name;
    // Byte offset of the 32-bit word and also the input of ValueAt, so the expected number follows
    // from it: 12 gives 0x1000 + 36 = 0x1024, which %u prints as 4132.
    size_t offset;
    // The printf format for one unsigned 32-bit value. Null marks a flag row; CheckWordRows then
    // checks its name, description and kind but leaves out its text and colour.
    const char* format;
    const char* unit;
    bool error;
    const char* description;
};

// Position in the table is position on the page, so the offsets need not rise: LastUrbError at 116
// stands before LastIrpError at 112, and Pending Buffers at 64 follows both. Moving a line here
// changes the order the test demands.
const std::vector<ExpectedRow> kIn = {
    {"USB ISO Endpoint", 4, "0x%02X", "", false, "Isochronous endpoint number."},
    {"TotalPacketsReceived", 12, "%u", "", false, "Total number of isochronous packets received."},
    {"DataPacketsReceived", 16, "%u", "", false, "Number of isochronous packets received."},
    {"EmptyPacketsReceived", 20, "%u", "", false,
     "Number of empty isochronous packets received (CIP header only, no data blocks)."},
    {"ExpectedDBS", 32, "%u", "quadlets", false, "Expected data block size in quadlets."},
    {"CurrentDBS", 36, "%u", "quadlets", false, "Current data block size in quadlets."},
    {"ExpectedSFC", 40, "%u", "", false, "Expected SFC (sampling frequency code)."},
    {"CurrentSFC", 44, "%u", "", false, "Current SFC (sampling frequency code)."},
    {"IsoRxError", 68, "%u", "", true, "The USBD reported an error during reception of an isochronous packet."},
    {"IsoRxLastPacketError", 72, "0x%08X", "", true, "The USBD encountered a receive error with the given code."},
    {"MissingPacket", 76, "%u", "", true, "The packet sequence is disturbed."},
    {"PacketTooShort", 80, "%u", "", true,
     "Isochronous packet data length is smaller than the expected minimum which is 8 bytes (CIP header)."},
    {"PacketTooLong", 84, "%u", "", true, "Isochronous packet data length is greater than the expected maximum."},
    {"InvalidCipHeader", 88, "%u", "", true, "The CIP header does not contain the expected fixed values (FMT)."},
    {"UnsupportedFormat", 92, "%u", "", true, "The FDF code is unsupported."},
    {"SamplingFrequencyChanged", 96, "%u", "", true, "The sampling frequency (SFC) has changed."},
    {"DataBlockSizeChanged", 100, "%u", "", true, "The data block size has changed (number of channels changed)."},
    {"DataBlockSequenceError", 104, "%u", "", true, "A data block sequence (DBC) error has been detected."},
    {"BusDriverCallFailed", 108, "%u", "", true, "Calling the USB bus driver failed while processing buffers."},
    {"LastUrbError", 116, "0x%08X", "", true, "The last URB error returned from the USBD driver."},
    {"LastIrpError", 112, "0x%08X", "", true, "The last IRP error returned from the USBD driver."},
    {"Pending Buffers", 64, "%u", "", false, "Pending Buffers submitted to the bus driver."},
    {"MinPacketSize", 48, "%u", "bytes", false,
     "Minimum packet size, in bytes, received so far. Only available in the debug build."},
    {"MaxPacketSize", 52, "%u", "bytes", false,
     "Maximum packet size, in bytes, received so far. Only available in the debug build."},
    {"MinDataBlocksPerPacket", 56, "%u", "", false,
     "Minimum number of data blocks per (non-empty) packet. Only available in the debug build."},
    {"MaxDataBlocksPerPacket", 60, "%u", "", false,
     "Maximum number of data blocks per (non-empty) packet. Only available in the debug build."},
};

// The two flag rows (bytes 8 and 9) stand after the first row and are checked on their own.
const std::vector<ExpectedRow> kOut = {
    {"USB ISO Endpoint", 4, "0x%02X", "", false, "Isochronous endpoint number"},
    {"IsSampleClockMaster", 8, nullptr, "", false,
     "Set to true if the driver's master clock is determined by this stream, false otherwise."},
    {"IsCallbackMaster", 9, nullptr, "", false, "Set to true if this stream issues the master callbacks, false otherwise."},
    {"TotalPacketsSent", 12, "%u", "", false, "Total number of isochronous packets sent."},
    {"DataPacketsSent", 16, "%u", "", false, "Number of isochronous data packets sent."},
    {"EmptyPacketsSent", 20, "%u", "", false, "Number of isochronous packets sent."},
    {"CurrentDBS", 28, "%u", "quadlets", false, "Current data block size in quadlets."},
    {"CurrentSFC", 32, "%u", "", false, "Current SFC (sampling frequency code)."},
    {"RestartForced", 72, "%u", "", true, "Stream restart forced by streams watchdog timer."},
    {"BusDriverCallFailed", 76, "%u", "", true, "Calling the USB bus driver failed while processing buffers."},
    {"LastUrbError", 80, "0x%08X", "", true, "The last error reported in the URB request."},
    {"LastIrpError", 84, "0x%08X", "", true, "The last error reported in the IRP request."},
    {"MinCallbackInterval", 36, "%u", "\xB5s", false,
     "Minimum callback interval, in microsecs. Only available in the debug build."},
    {"MaxCallbackInterval", 40, "%u", "\xB5s", false,
     "Maximum callback interval, in microsecs. Only available in the debug build."},
    {"CurrentCallbackInterval", 44, "%u", "\xB5s", false,
     "Current callback interval, in microsecs. Only available in the debug build."},
    {"Pending Buffers", 48, "%u", "", false, "Pending Buffers submitted to the bus driver."},
    {"Latency Adaptation", 52, "%u", "", true,
     "Number of latency adaptation. Can be increased during startup and on transmission errors."},
    {"MinPacketSize", 56, "%u", "bytes", false,
     "Minimum packet size, in bytes, sent so far. Only available in the debug build."},
    {"MaxPacketSize", 60, "%u", "bytes", false,
     "Maximum packet size, in bytes, sent so far. Only available in the debug build."},
    {"MinDataBlocksPerPacket", 64, "%u", "", false,
     "Minimum number of data blocks per (non-empty) packet. Only available in the debug build."},
    {"MaxDataBlocksPerPacket", 68, "%u", "", false,
     "Maximum number of data blocks per (non-empty) packet. Only available in the debug build."},
};

// A value that names its own offset, so a row reading the wrong word shows it.
uint32_t ValueAt(size_t offset) { return 0x1000u + static_cast<uint32_t>(offset) * 3u; }

// Writes every whole 32-bit word of the record, whatever fields lie there, so the flag bytes are
// overwritten too. A tail shorter than four bytes keeps its old content. ValueAt starts at 0x1000,
// so no filled word is 0 and error rows are expected in red afterwards.
template <class Entry>
void FillWords(Entry& entry)
{
    for (size_t offset = 0; offset + 4 <= sizeof(entry); offset += 4) {
        const uint32_t value = ValueAt(offset);
        std::memcpy(reinterpret_cast<uint8_t*>(&entry) + offset, &value, sizeof(value));
    }
}

// Needs a row with a format, so callers skip the flag rows first. ExpectedDBS at offset 32 gives
// ValueAt(32) = 0x1060 = 4192 and, with its unit, "4192 quadlets"; an empty unit leaves no
// trailing blank.
std::string Expected(const ExpectedRow& row, uint32_t value)
{
    char text[64];
    std::snprintf(text, sizeof(text), row.format, value);
    return *row.unit ? std::string(text) + " " + row.unit : std::string(text);
}

void CheckTitleRows(const ListItemContainer& rows, const std::string& title)
{
    ASSERT_GE(rows.GetCount(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const ListItem& row = rows.GetAt(i);
        EXPECT_EQ(row.GetName(), i == 0 ? title : "");
        EXPECT_EQ(row.GetDescription(), kRowPrompt);
        EXPECT_EQ(row.GetKind(), 3u);
        EXPECT_EQ(row.Format(), "");
        EXPECT_EQ(row.GetTextColor(), kBlack);
    }
}

// Every word row of `table` (rows from index 2 on) with its value text, description and colour,
// for the words as filled and for 0.
template <class Entry>
void CheckWordRows(const ListItemContainer& rows, const std::vector<ExpectedRow>& table, Entry& entry)
{
    // The counts must match before the loop, since table entry i is read from row 2 + i; with a
    // row missing, GetAt would be asked for an index past the end.
    ASSERT_EQ(rows.GetCount(), 2 + table.size());
    for (size_t i = 0; i < table.size(); ++i) {
        const ExpectedRow& expected = table[i];
        const ListItem& row = rows.GetAt(2 + i);
        SCOPED_TRACE(expected.name);
        EXPECT_EQ(row.GetName(), expected.name);
        EXPECT_EQ(row.GetDescription(), expected.description);
        EXPECT_EQ(row.GetKind(), expected.error ? 0u : 1u);
        if (!expected.format)
            continue;
        // The offset shows in the number: a row that reads the neighbouring word is off by 12 and
        // fails here.
        EXPECT_EQ(row.Format(), Expected(expected, ValueAt(expected.offset)));
        // As a COLORREF has red in its lowest byte, 0x003200FA is red 250, green 0, blue 50. The
        // filled words are all non-zero, so each error row with a format is red in this pass.
        EXPECT_EQ(row.GetTextColor(), expected.error ? kRed : kBlack);
    }
    // The rows read the record as it is now, not as it was when they were built.
    std::memset(&entry, 0, sizeof(entry));
    // Second pass on the zeroed record: %u rows must read 0, %08X rows 0x00000000, and error rows
    // go back to black. The record stays zeroed for the caller.
    for (size_t i = 0; i < table.size(); ++i) {
        const ExpectedRow& expected = table[i];
        if (!expected.format)
            continue;
        SCOPED_TRACE(expected.name);
        EXPECT_EQ(rows.GetAt(2 + i).Format(), Expected(expected, 0));
        EXPECT_EQ(rows.GetAt(2 + i).GetTextColor(), kBlack);
    }
}

TEST(CounterRowsTest, AnInStreamPageShowsItsTwentySixCountersInTableOrder)
{
    alignas(uint32_t) ZEL_USB_ISO_IN_STREAM_STATISTICS entry{};
    FillWords(entry);
    ListItemContainer rows;
    AddTitleRows(rows, "In Stream 0");
    AddInStreamRows(rows, entry);
    CheckTitleRows(rows, "In Stream 0");
    CheckWordRows(rows, kIn, entry);
}

// The two flag rows have no format in kOut, so CheckWordRows passes over their text. Their values
// are checked here instead, by writing the bytes after the rows were built.
TEST(CounterRowsTest, AnOutStreamPageShowsItsTwentyOneRowsWithTheMasterFlagsAsYesOrNo)
{
    alignas(uint32_t) ZEL_USB_ISO_OUT_STREAM_STATISTICS entry{};
    FillWords(entry);
    ListItemContainer rows;
    AddTitleRows(rows, "Out Stream 3");
    AddOutStreamRows(rows, entry);
    CheckTitleRows(rows, "Out Stream 3");
    CheckWordRows(rows, kOut, entry);

    // Two title rows come first, so table positions 1 and 2 are rows 3 and 4.
    const ListItem& clockMaster = rows.GetAt(3);
    const ListItem& callbackMaster = rows.GetAt(4);
    struct Flags {
        uint8_t clock, callback;
        const char* clockText;
        const char* callbackText;
    };
    // Each flag is set alone once, so swapped rows would show. The values 0xFF and 2 check that a
    // non-zero byte other than 1 also reads as yes.
    for (const Flags& f : {Flags{0, 0, "no", "no"}, Flags{1, 0, "yes", "no"}, Flags{0, 1, "no", "yes"},
                           Flags{0xFF, 2, "yes", "yes"}}) {
        entry.IsSampleClockMaster = f.clock;
        entry.IsCallbackMaster = f.callback;
        EXPECT_EQ(clockMaster.Format(), f.clockText);
        EXPECT_EQ(callbackMaster.Format(), f.callbackText);
        EXPECT_EQ(clockMaster.GetTextColor(), kBlack);
        EXPECT_EQ(callbackMaster.GetTextColor(), kBlack);
    }
}

// This page has no title rows and its record starts at zero. One field at a time is changed, then
// the row is found by name and read again. LastUrbError comes first to show that an error row at 0
// is black and still prints its eight digits.
TEST(CounterRowsTest, ErrorRowsTurnRedAtOneAndPlainCountersStayBlackAtAnyValue)
{
    alignas(uint32_t) ZEL_USB_ISO_IN_STREAM_STATISTICS entry{};
    ListItemContainer rows;
    AddInStreamRows(rows, entry);
    // Returns a reference into the container. An unknown name records a failure and falls back to
    // row 0, so the test can go on with a valid reference; that needs at least one row.
    auto row = [&](const char* name) -> const ListItem& {
        for (const auto& r : rows)
            if (r->GetName() == name)
                return *r;
        ADD_FAILURE() << name;
        return rows.GetAt(0);
    };
    EXPECT_EQ(row("LastUrbError").GetTextColor(), kBlack);
    EXPECT_EQ(row("LastUrbError").Format(), "0x00000000");
    entry.IsoRxError = 1;
    EXPECT_EQ(row("IsoRxError").GetTextColor(), kRed);
    EXPECT_EQ(row("IsoRxError").Format(), "1");
    // The largest 32-bit value must print as unsigned, 4294967295 and not -1, and must not colour
    // a plain row.
    entry.TotalPacketsReceived = 0xFFFFFFFF;
    EXPECT_EQ(row("TotalPacketsReceived").GetTextColor(), kBlack);
    EXPECT_EQ(row("TotalPacketsReceived").Format(), "4294967295");
    entry.ExpectedDBS = 12;
    EXPECT_EQ(row("ExpectedDBS").Format(), "12 quadlets");
    entry.EndpointAddress = 0x82;
    EXPECT_EQ(row("USB ISO Endpoint").Format(), "0x82");
    entry.EndpointAddress = 0x1234;  // wider than two digits: all of it
    EXPECT_EQ(row("USB ISO Endpoint").Format(), "0x1234");
    entry.LastIrpError = 0xC0000001;
    EXPECT_EQ(row("LastIrpError").Format(), "0xC0000001");
    EXPECT_EQ(row("LastIrpError").GetTextColor(), kRed);
}

// Returns a record by value with its other fields zeroed. Each name is cut to its field length
// less one and ends in a terminator, unlike in the full-field test below.
ZEL_USB_CHANNEL_PROPERTIES Channel(ZEL_USB_DIRECTION direction, const char* hardware, const char* nickname)
{
    alignas(uint32_t) ZEL_USB_CHANNEL_PROPERTIES channel{};
    channel.ChannelId = 0x101;
    channel.Direction = direction;
    std::snprintf(channel.HardwareName, sizeof(channel.HardwareName), "%s", hardware);
    std::snprintf(channel.Nickname, sizeof(channel.Nickname), "%s", nickname);
    return channel;
}

TEST(CounterRowsTest, ABundlePageKeepsTheNamesItWasBuiltWithAndFollowsTheDirection)
{
    alignas(uint32_t) ZEL_USB_CHANNEL_PROPERTIES channel = Channel(ZEL_USB_DIRECTION_INPUT, "Analog In 1", "Vocals");
    ListItemContainer rows;
    AddTitleRows(rows, "Input Channel Bundle 0");
    AddBundleRows(rows, channel);
    CheckTitleRows(rows, "Input Channel Bundle 0");
    ASSERT_EQ(rows.GetCount(), 5u);
    struct Row {
        const char* name;
        const char* value;
        const char* description;
    };
    const Row expected[] = {{"HardwareName", "Analog In 1", "Hardware name of the selected channel."},
                            {"NickName", "Vocals", "Nickname of the selected channel."},
                            {"Direction", "Input", "Direction of the channel, input or output."}};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(rows.GetAt(2 + i).GetName(), expected[i].name);
        EXPECT_EQ(rows.GetAt(2 + i).Format(), expected[i].value);
        EXPECT_EQ(rows.GetAt(2 + i).GetDescription(), expected[i].description);
        EXPECT_EQ(rows.GetAt(2 + i).GetKind(), 1u);
        EXPECT_EQ(rows.GetAt(2 + i).GetTextColor(), kBlack);
    }
    // A later read: the direction follows, the names stay as built.
    channel = Channel(ZEL_USB_DIRECTION_OUTPUT, "Other", "Renamed");
    // The assignment overwrote the very object the rows were built from, so a row that read the
    // names in place would now show Other and Renamed. The direction row does read in place and
    // goes from Input to Output.
    EXPECT_EQ(rows.GetAt(2).Format(), "Analog In 1");
    EXPECT_EQ(rows.GetAt(3).Format(), "Vocals");
    EXPECT_EQ(rows.GetAt(4).Format(), "Output");
    EXPECT_EQ(rows.GetAt(4).GetTextColor(), kBlack);
}

TEST(CounterRowsTest, ANameThatFillsItsFieldWithoutTerminatorIsReadUpToTheFieldLength)
{
    alignas(uint32_t) ZEL_USB_CHANNEL_PROPERTIES channel{};
    std::memset(channel.HardwareName, 'H', sizeof(channel.HardwareName));
    std::memset(channel.Nickname, 'N', sizeof(channel.Nickname));
    // Read without a bound, the hardware name would run on into the nickname.
    ListItemContainer rows;
    AddBundleRows(rows, channel);
    // Exactly 40 characters: more would mean the read passed the end of the field, and 39 that
    // room was kept for a terminator the field does not have.
    EXPECT_EQ(rows.GetAt(0).Format(), std::string(40, 'H'));
    EXPECT_EQ(rows.GetAt(1).Format(), std::string(40, 'N'));
}

TEST(CounterRowsTest, ATextRowAppendsItsUnitAfterABlank)
{
    EXPECT_EQ(ListItemStr("n", "d", 1, "", "value").Format(), "value");
    EXPECT_EQ(ListItemStr("n", "d", 1, "unit", "value").Format(), "value unit");
    ULONG word = 5;
    // \xB5 is the micro sign in the Latin single-byte code pages. The hex escape ends before s
    // because that is no hex digit; a unit going on with a letter from a to f would be swallowed
    // into it.
    EXPECT_EQ(ListItemIntT<ULONG>("n", "d", 1, "\xB5s", "%u", &word).Format(), "5 \xB5s");
    unsigned char flag = 0;
    // The 0 after the pointer is the value the flag is compared with: equal picks the first text,
    // no, and different the second, yes. The unit follows whichever text is chosen.
    EXPECT_EQ(ListItemYesNoTestT<unsigned char>("n", "d", 1, "set", &flag, 0, "no", "yes").Format(), "no set");
    // An error flag is red while it differs from 0.
    ListItemYesNoTestT<unsigned char> errorFlag("n", "d", 0, "", &flag, 0, "ok", "failed");
    EXPECT_EQ(errorFlag.GetTextColor(), kBlack);
    flag = 1;
    EXPECT_EQ(errorFlag.Format(), "failed");
    EXPECT_EQ(errorFlag.GetTextColor(), kRed);
}

}  // namespace
