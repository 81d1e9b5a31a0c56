/*
 * Builds the list rows of the counter pages, for streams from two constant tables. Each table line
 * pairs the texts of a row with a pointer to a member of the statistics record; AddRows applies
 * that pointer to the record it is given, so the row object receives the address of one field. No
 * counter value is read or formatted here, which lets a page overwrite its record in place without
 * adding the rows again. The bundle rows have no table and are added one by one.
 */
#include "CounterRows.h"

#include <memory>

#include "RecordBounds.h"

namespace {

// The counters come from the driver as 32-bit words; the master flags of an OUT stream as bytes.
template <class Entry>
struct CounterRow {
    // The tables fill these members by position, so a member inserted or moved here shifts the
    // meaning of each table line.
    const char* name;
    uint32_t Entry::*word;  // null for a flag row
    // Must suit a 32-bit unsigned value: "0x%02X" shows 5 as 0x05, "%u" shows it as 5. Null in a
    // flag row, which has fixed texts instead.
    const char* format;     // of the word
    // Empty for a value without a unit, such as a packet count.
    const char* unit;
    ListItemKind kind;
    const char* description;
    // Last and defaulted to null so that a word row can leave it out. AddRows picks the row class
    // by this member alone, so a flag row must set it and a word row must not.
    uint8_t Entry::*flag = nullptr;  // a flag row: "no" for 0, else "yes"
};

using InRow = CounterRow<ZEL_USB_ISO_IN_STREAM_STATISTICS>;
using OutRow = CounterRow<ZEL_USB_ISO_OUT_STREAM_STATISTICS>;
using In = ZEL_USB_ISO_IN_STREAM_STATISTICS;
using Out = ZEL_USB_ISO_OUT_STREAM_STATISTICS;

// Short names that keep the kind column of the tables narrow: E marks rows that report errors or
// disturbances, C the plain values.
constexpr ListItemKind E = kListItemErrorCounter;
constexpr ListItemKind C = kListItemCounter;

// The micro sign of the page's 8-bit code page, then "s".
constexpr const char* kMicroseconds = "\xB5s";

// In display order ("LastUrbError" before "LastIrpError").
const InRow kInRows[] = {
    {"USB ISO Endpoint", &In::EndpointAddress, "0x%02X", "", C, "Isochronous endpoint number."},
    {"TotalPacketsReceived", &In::TotalPacketsReceived, "%u", "", C, "Total number of isochronous packets received."},
    {"DataPacketsReceived", &In::DataPacketsReceived, "%u", "", C, "Number of isochronous packets received."},
    {"EmptyPacketsReceived", &In::EmptyPacketsReceived, "%u", "", C,
     "Number of empty isochronous packets received (CIP header only, no data blocks)."},
    {"ExpectedDBS", &In::ExpectedDBS, "%u", "quadlets", C, "Expected data block size in quadlets."},
    {"CurrentDBS", &In::CurrentDBS, "%u", "quadlets", C, "Current data block size in quadlets."},
    {"ExpectedSFC", &In::ExpectedSFC, "%u", "", C, "Expected SFC (sampling frequency code)."},
    {"CurrentSFC", &In::CurrentSFC, "%u", "", C, "Current SFC (sampling frequency code)."},
    {"IsoRxError", &In::IsoRxError, "%u", "", E,
     "The USBD reported an error during reception of an isochronous packet."},
    {"IsoRxLastPacketError", &In::IsoRxLastPacketError, "0x%08X", "", E,
     "The USBD encountered a receive error with the given code."},
    {"MissingPacket", &In::MissingPacket, "%u", "", E, "The packet sequence is disturbed."},
    {"PacketTooShort", &In::PacketTooShort, "%u", "", E,
     "Isochronous packet data length is smaller than the expected minimum which is 8 bytes (CIP header)."},
    {"PacketTooLong", &In::PacketTooLong, "%u", "", E,
     "Isochronous packet data length is greater than the expected maximum."},
    {"InvalidCipHeader", &In::InvalidCipHeader, "%u", "", E,
     "The CIP header does not contain the expected fixed values (FMT)."},
    {"UnsupportedFormat", &In::UnsupportedFormat, "%u", "", E, "The FDF code is unsupported."},
    {"SamplingFrequencyChanged", &In::SamplingFrequencyChanged, "%u", "", E,
     "The sampling frequency (SFC) has changed."},
    {"DataBlockSizeChanged", &In::DataBlockSizeChanged, "%u", "", E,
     "The data block size has changed (number of channels changed)."},
    {"DataBlockSequenceError", &In::DataBlockSequenceError, "%u", "", E,
     "A data block sequence (DBC) error has been detected."},
    {"BusDriverCallFailed", &In::BusDriverCallFailed, "%u", "", E,
     "Calling the USB bus driver failed while processing buffers."},
    {"LastUrbError", &In::LastUrbError, "0x%08X", "", E, "The last URB error returned from the USBD driver."},
    {"LastIrpError", &In::LastIrpError, "0x%08X", "", E, "The last IRP error returned from the USBD driver."},
    {"Pending Buffers", &In::PendingBuffers, "%u", "", C, "Pending Buffers submitted to the bus driver."},
    {"MinPacketSize", &In::MinPacketSize, "%u", "bytes", C,
     "Minimum packet size, in bytes, received so far. Only available in the debug build."},
    {"MaxPacketSize", &In::MaxPacketSize, "%u", "bytes", C,
     "Maximum packet size, in bytes, received so far. Only available in the debug build."},
    {"MinDataBlocksPerPacket", &In::MinDataBlocksPerPacket, "%u", "", C,
     "Minimum number of data blocks per (non-empty) packet. Only available in the debug build."},
    {"MaxDataBlocksPerPacket", &In::MaxDataBlocksPerPacket, "%u", "", C,
     "Maximum number of data blocks per (non-empty) packet. Only available in the debug build."},
};
// Stops the build when a row is added or dropped without changing the number. The title and spacer
// from AddTitleRows are not counted: together with them an IN stream list has 28 rows.
static_assert(std::size(kInRows) == 26, "an IN stream page has 26 counter rows");

// The two master rows leave word and format null and name their byte member at the end of the
// line; the others follow the pattern of the IN table. The order of the lines is the order in
// which the rows are added.
const OutRow kOutRows[] = {
    {"USB ISO Endpoint", &Out::EndpointAddress, "0x%02X", "", C, "Isochronous endpoint number"},
    {"IsSampleClockMaster", nullptr, nullptr, "", C,
     "Set to true if the driver's master clock is determined by this stream, false otherwise.",
     &Out::IsSampleClockMaster},
    {"IsCallbackMaster", nullptr, nullptr, "", C,
     "Set to true if this stream issues the master callbacks, false otherwise.", &Out::IsCallbackMaster},
    {"TotalPacketsSent", &Out::TotalPacketsSent, "%u", "", C, "Total number of isochronous packets sent."},
    {"DataPacketsSent", &Out::DataPacketsSent, "%u", "", C, "Number of isochronous data packets sent."},
    {"EmptyPacketsSent", &Out::EmptyPacketsSent, "%u", "", C, "Number of isochronous packets sent."},
    {"CurrentDBS", &Out::CurrentDBS, "%u", "quadlets", C, "Current data block size in quadlets."},
    {"CurrentSFC", &Out::CurrentSFC, "%u", "", C, "Current SFC (sampling frequency code)."},
    {"RestartForced", &Out::RestartForced, "%u", "", E, "Stream restart forced by streams watchdog timer."},
    {"BusDriverCallFailed", &Out::BusDriverCallFailed, "%u", "", E,
     "Calling the USB bus driver failed while processing buffers."},
    {"LastUrbError", &Out::LastUrbError, "0x%08X", "", E, "The last error reported in the URB request."},
    {"LastIrpError", &Out::LastIrpError, "0x%08X", "", E, "The last error reported in the IRP request."},
    {"MinCallbackInterval", &Out::MinCallbackInterval, "%u", kMicroseconds, C,
     "Minimum callback interval, in microsecs. Only available in the debug build."},
    {"MaxCallbackInterval", &Out::MaxCallbackInterval, "%u", kMicroseconds, C,
     "Maximum callback interval, in microsecs. Only available in the debug build."},
    {"CurrentCallbackInterval", &Out::CurrentCallbackInterval, "%u", kMicroseconds, C,
     "Current callback interval, in microsecs. Only available in the debug build."},
    {"Pending Buffers", &Out::PendingBuffers, "%u", "", C, "Pending Buffers submitted to the bus driver."},
    {"Latency Adaptation", &Out::LatencyAdaptation, "%u", "", E,
     "Number of latency adaptation. Can be increased during startup and on transmission errors."},
    {"MinPacketSize", &Out::MinPacketSize, "%u", "bytes", C,
     "Minimum packet size, in bytes, sent so far. Only available in the debug build."},
    {"MaxPacketSize", &Out::MaxPacketSize, "%u", "bytes", C,
     "Maximum packet size, in bytes, sent so far. Only available in the debug build."},
    {"MinDataBlocksPerPacket", &Out::MinDataBlocksPerPacket, "%u", "", C,
     "Minimum number of data blocks per (non-empty) packet. Only available in the debug build."},
    {"MaxDataBlocksPerPacket", &Out::MaxDataBlocksPerPacket, "%u", "", C,
     "Maximum number of data blocks per (non-empty) packet. Only available in the debug build."},
};
// The 21 are 19 word rows and the 2 flag rows.
static_assert(std::size(kOutRows) == 21, "an OUT stream page has 21 counter rows");

// Entry is deduced from both the table and the record, so passing an OUT record with the IN table
// does not compile. N comes from the array itself, so no separate row count has to be kept in
// step.
template <class Entry, size_t N>
void AddRows(ListItemContainer& rows, const CounterRow<Entry> (&table)[N], const Entry& entry)
{
    // Taking the table line by reference is enough, as the tables are constants that last as long
    // as the program; the record does not, and the rows keep addresses inside it.
    for (const CounterRow<Entry>& row : table) {
        // The test has to come before either member pointer is used, since the one that does not
        // apply is null. For IsCallbackMaster the flag is set, so its byte is compared with 0: 0
        // gives "no", 1 or any other value "yes". For TotalPacketsSent the flag is null and the
        // row gets the address of the 32-bit word with "%u". No line of the IN table sets a flag,
        // so its rows all take the second branch.
        if (row.flag)
            rows.Add(std::make_unique<ListItemYesNoTestT<unsigned char>>(row.name, row.description, row.kind, row.unit,
                                                                         &(entry.*row.flag), 0, "no", "yes"));
        else
            rows.Add(std::make_unique<ListItemIntT<ULONG>>(row.name, row.description, row.kind, row.unit, row.format,
                                                           &(entry.*row.word)));
    }
}

}  // namespace

// Call this before the functions that add the counters, so that the title and spacer come first in
// the container.
void AddTitleRows(ListItemContainer& rows, const std::string& title)
{
    // Both rows carry the prompt as their description, so selecting one of them shows the same
    // text as having no selection.
    rows.Add(std::make_unique<ListItemEmpty>(title, kCounterPrompt));
    rows.Add(std::make_unique<ListItemEmpty>(std::string(), kCounterPrompt));
}

// The reference must name a record that outlives the rows: a temporary would bind here too, and
// leave 26 rows pointing at freed storage.
void AddInStreamRows(ListItemContainer& rows, const ZEL_USB_ISO_IN_STREAM_STATISTICS& entry)
{
    AddRows(rows, kInRows, entry);
}

// Same lifetime rule as for an IN stream, with the flag bytes also read in place from the record.
void AddOutStreamRows(ListItemContainer& rows, const ZEL_USB_ISO_OUT_STREAM_STATISTICS& entry)
{
    AddRows(rows, kOutRows, entry);
}

// Mixes two ways of holding a value: the name rows are given the text made by NameText during this
// call, the direction row an address inside channel. After a read that brings other names, the
// name rows have to be built again to show them.
void AddBundleRows(ListItemContainer& rows, const ZEL_USB_CHANNEL_PROPERTIES& channel)
{
    rows.Add(std::make_unique<ListItemStr>("HardwareName", "Hardware name of the selected channel.", kListItemCounter,
                                           std::string(), stats::NameText(channel.HardwareName)));
    rows.Add(std::make_unique<ListItemStr>("NickName", "Nickname of the selected channel.", kListItemCounter,
                                           std::string(), stats::NameText(channel.Nickname)));
    // Uses the same two-text row class as the flags, here comparing with ZEL_USB_DIRECTION_INPUT:
    // an equal value shows "Input", and any other value shows "Output".
    rows.Add(std::make_unique<ListItemYesNoTestT<ZEL_USB_DIRECTION>>(
        "Direction", "Direction of the channel, input or output.", kListItemCounter, std::string(), &channel.Direction,
        ZEL_USB_DIRECTION_INPUT, "Input", "Output"));
}
