// The MIDI input parser alone: which messages the bytes the USB driver delivers become, whether they
// come in one delivery or byte by byte.
#include <gtest/gtest.h>

#include <vector>

#include "MidiParser.h"

using quel_avs::MidiParser;

namespace {

using MidiBytes = std::vector<UCHAR>;

// Keeps a copy of each message in order of arrival, so a comparison also sees where one message
// ends and the next begins: {0xC0, 0x05} is a different result from {0xC0} followed by {0x05}.
class CollectedMessages : public quel_avs::MidiMessageSink {
public:
    VOID OnMidiMessage(const UCHAR* bytes, ULONG count) override { messages.emplace_back(bytes, bytes + count); }
    std::vector<MidiBytes> messages;
};

// A new parser and sink for each call keep running status from leaking out of one case into the
// next. The sink is declared first, so it outlives the parser that holds its address.
std::vector<MidiBytes> ParseWhole(const MidiBytes& in)
{
    CollectedMessages sink;
    MidiParser parser;
    parser.Initialize(&sink);
    parser.Parse(in.data(), static_cast<ULONG>(in.size()));
    return sink.messages;
}

// With one byte per Parse call, the running status, a half-collected message and an open system
// exclusive all have to survive from one call to the next.
std::vector<MidiBytes> ParseBytewise(const MidiBytes& in)
{
    CollectedMessages sink;
    MidiParser parser;
    parser.Initialize(&sink);
    for (UCHAR b : in)
        parser.Parse(&b, 1);
    return sink.messages;
}

TEST(MidiParserTest, BytesBecomeWholeMessagesWithRunningStatusRealTimeAndSystemMessages)
{
    // `out` holds for both ways of delivery. In the first case 0x3E arrives without a status byte
    // of its own, so the parser puts the last one, 0x90, in front of it and the sink again gets a
    // complete message of three bytes.
    struct Case {
        const char* what;
        MidiBytes in;
        std::vector<MidiBytes> out;
    } cases[] = {
        {"two notes under running status", {0x90, 0x3C, 0x64, 0x3E, 0x00}, {{0x90, 0x3C, 0x64}, {0x90, 0x3E, 0x00}}},
        {"a clock inside a note goes first", {0x90, 0xF8, 0x3C, 0x64}, {{0xF8}, {0x90, 0x3C, 0x64}}},
        {"one data byte per program change", {0xC0, 0x05, 0x06}, {{0xC0, 0x05}, {0xC0, 0x06}}},
        {"a status byte cuts a message short", {0x90, 0x3C, 0x80, 0x3C, 0x40}, {{0x90, 0x3C}, {0x80, 0x3C, 0x40}}},
        {"a data byte with no status at all", {0x3C}, {{0x3C}}},
        {"a data byte after system exclusive", {0xF0, 0x01, 0xF7, 0x3C}, {{0xF0, 0x01, 0xF7}, {0x3C}}},
        {"a data byte after tune request", {0xF6, 0x3C}, {{0xF6}, {0x3C}}},
        {"a clock inside system exclusive", {0xF0, 0x01, 0xF8, 0x02, 0xF7}, {{0xF8}, {0xF0, 0x01, 0x02, 0xF7}}},
        {"a status byte ends system exclusive", {0xF0, 0x01, 0x90, 0x3C, 0x64}, {{0xF0, 0x01}, {0x90, 0x3C, 0x64}}},
        // System exclusive does not swallow the message it interrupts.
        {"system exclusive after half a note", {0x90, 0x3C, 0xF0, 0x01, 0xF7}, {{0x90, 0x3C}, {0xF0, 0x01, 0xF7}}},
        {"system exclusive restarted", {0xF0, 0x01, 0xF0, 0x02, 0xF7}, {{0xF0, 0x01}, {0xF0, 0x02, 0xF7}}},
        // System common messages have no running status.
        {"quarter frame", {0xF1, 0x10, 0x3C}, {{0xF1, 0x10}, {0x3C}}},
        {"song position", {0xF2, 0x01, 0x02, 0x03}, {{0xF2, 0x01, 0x02}, {0x03}}},
        {"song select", {0xF3, 0x05, 0x06}, {{0xF3, 0x05}, {0x06}}},
        {"quarter frame ends a note's running status",
         {0x90, 0x3C, 0x64, 0xF1, 0x10, 0x3E, 0x00},
         {{0x90, 0x3C, 0x64}, {0xF1, 0x10}, {0x3E}, {0x00}}},
        {"real-time bytes keep running status", {0x90, 0x3C, 0x64, 0xFE, 0x3E, 0x00},
         {{0x90, 0x3C, 0x64}, {0xFE}, {0x90, 0x3E, 0x00}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ParseWhole(c.in), c.out);
        EXPECT_EQ(ParseBytewise(c.in), c.out);
    }
}

TEST(MidiParserTest, SystemExclusiveComesInPiecesOfSixtyFourBytes)
{
    // The data bytes 0 to 99 stay below 0x80, so none of them counts as a status byte that would
    // end the system exclusive early. With 0xF0 and 0xF7 the input has 102 bytes, which split into
    // 64 and 38.
    MidiBytes in{0xF0};
    for (UCHAR i = 0; i < 100; ++i)
        in.push_back(i);
    in.push_back(0xF7);
    for (const auto& messages : {ParseWhole(in), ParseBytewise(in)}) {
        // Fatal on failure, because the checks below index both messages.
        ASSERT_EQ(messages.size(), 2u);
        EXPECT_EQ(messages[0], MidiBytes(in.begin(), in.begin() + 64));
        EXPECT_EQ(messages[1], MidiBytes(in.begin() + 64, in.end()));
        EXPECT_EQ(messages[1].size(), 38u);
    }
}

TEST(MidiParserTest, AResetForgetsRunningStatusAndAPartialMessage)
{
    CollectedMessages sink;
    MidiParser parser;
    parser.Initialize(&sink);
    // A whole note, then two bytes of another that still lacks its third when the reset comes. Had
    // they been kept, 0x40 would complete them to {0x90, 0x3E, 0x40}; had only the running status
    // been kept, 0x40 and 0x41 would form one note.
    const UCHAR before[] = {0x90, 0x3C, 0x64, 0x90, 0x3E};
    parser.Parse(before, sizeof(before));
    parser.Reset();
    const UCHAR after[] = {0x40, 0x41};
    parser.Parse(after, sizeof(after));
    EXPECT_EQ(sink.messages, (std::vector<MidiBytes>{{0x90, 0x3C, 0x64}, {0x40}, {0x41}}));
}

TEST(MidiParserTest, TheStagingBufferIsReadNoFurtherThanItsSixteenBytesWhateverLengthComesBack)
{
    CollectedMessages sink;
    MidiParser parser;
    parser.Initialize(&sink);
    // The staging buffer holds 16 clocks; what lies after it is not the USB driver's to report.
    UCHAR memory[40];
    // 0xFA and 0xF8 are both real-time messages of one byte, so each byte parsed gives one
    // message, and its value tells whether it lay inside the staging buffer or in the 24 bytes
    // after it.
    for (UCHAR& b : memory)
        b = 0xFA;
    for (ULONG i = 0; i < MidiParser::kStagingBytes; ++i)
        memory[i] = 0xF8;
    parser.ParseStaging(memory, sizeof(memory));
    ASSERT_EQ(sink.messages.size(), 16u);
    for (const MidiBytes& m : sink.messages)
        EXPECT_EQ(m, MidiBytes{0xF8});
    sink.messages.clear();
    // A length below the limit is used as it is: three clocks, not the buffer's sixteen.
    parser.ParseStaging(memory, 3);
    EXPECT_EQ(sink.messages.size(), 3u);
}

}  // namespace
