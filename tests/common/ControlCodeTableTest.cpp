/*
 * Checks the driver's control code table against expectations written out by hand, in both
 * directions: expected rows are looked up with FindControlCode, and the table from ControlCodes()
 * is walked to catch entries that have no row here. Two expectation tables mirror the two rules an
 * entry carries, controlDevice with exact lengths and deviceHandle with a minimum input and an
 * exact output; a third holds the codes that neither answers. A code added to the driver's table
 * needs a row here too, or the count check fails. The last two tests run the rules themselves on
 * sample lengths.
 */
#include "zelusb/ControlCodeTable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "zelusb/ControlCodes.h"

namespace zelusb {
namespace {

// Taken from the pointer size of the test build, so one run checks one width; the other column of
// lengths is covered only by building for the other width.
constexpr bool k64Bit = sizeof(void*) == 8;
constexpr uint32_t kAny = kLengthNotChecked;

// Picks the length that applies to this build. Called with its arguments swapped it gives the
// other width's length, which the rejection cases below use: ByWidth(20, 12) is 12 in a 64-bit
// build.
constexpr uint32_t ByWidth(uint32_t size32, uint32_t size64)
{
    return k64Bit ? size64 : size32;
}

// Fails the build rather than a test run, and also requires the code to be a constant expression.
// The value is 0x8089 shifted left by 16, plus function 0xA01 shifted left by 2.
static_assert(IOCTL_ZEL_USB_GET_DRIVER_INFO == 0x80892804);

TEST(ControlCodes, EveryCodeIsABufferedAnyAccessCodeOfDeviceType8089)
{
    for (const ControlCodeInfo& info : ControlCodes()) {
        SCOPED_TRACE(info.name);
        // Bits 2 to 13 hold the function number: 0x80892804 shifted right by 2 and masked gives
        // 0xA01. The mask drops the access bits above it and the shift drops the two method bits
        // below it.
        const uint32_t function = (info.code >> 2) & 0xFFF;
        // Rebuilding the code with method and access left at zero makes the comparison fail if
        // either is set. 0x80892805 would also give function 0xA01, but is rebuilt as 0x80892804.
        EXPECT_EQ(info.code, (0x8089u << 16) | (function << 2));
        // The bounds are the functions of the lowest and highest declared codes: 0x80892004 gives
        // 0x801 and 0x80892BCC gives 0xAF3. A new code outside them needs the bounds moved.
        EXPECT_GE(function, 0x801u);
        EXPECT_LE(function, 0xAF3u);
    }
    EXPECT_EQ(IOCTL_ZEL_USB_GET_DRIVER_INFO, 0x80892804u);
}

TEST(ControlCodes, NoTwoCodesOrNamesShareAValue)
{
    std::set<uint32_t> codes;
    // Holds std::string rather than const char*, so that equal names collide by their text and not
    // by their address.
    std::set<std::string> names;
    for (const ControlCodeInfo& info : ControlCodes()) {
        // insert reports false in second when the value was already there, so the failure names
        // the later of the two entries.
        EXPECT_TRUE(codes.insert(info.code).second) << info.name;
        EXPECT_TRUE(names.insert(info.name).second) << info.name;
    }
}

// The control device's codes with their exact lengths (32-bit, 64-bit); kAny is not checked.
struct ExpectedControlDeviceCode {
    uint32_t code;
    const char* name;
    // A row carries both widths so that one table serves both builds. The two differ only for
    // records with pointer-sized fields, such as 12 and 20 bytes for
    // IOCTL_ZEL_USB_REGISTER_BUFFER_SWITCH.
    uint32_t input32, input64;
    uint32_t output32, output64;
    bool alwaysSucceeds;
};

// IOCTL_ZEL_USB_GET_DRIVER_INFO stands here and in kDeviceHandleCodes, because both device objects
// answer it. It is the one code the two tables share, and the total count below depends on that.
constexpr ExpectedControlDeviceCode kControlDeviceCodes[] = {
    {0x80892400, "IOCTL_ZEL_USB_REGISTER_ASIO_CLIENT", kAny, kAny, kAny, kAny, false},
    {0x80892404, "IOCTL_ZEL_USB_GET_ASIO_DRIVER_INFO", kAny, kAny, 92, 92, false},
    {0x80892408, "IOCTL_ZEL_USB_GET_ASIO_CHANNEL_LIST", kAny, kAny, 2056, 2056, false},
    {0x8089240C, "IOCTL_ZEL_USB_GET_ASIO_CHANNEL_INFO", 4, 4, 56, 56, false},
    {0x80892410, "IOCTL_ZEL_USB_GET_ASIO_LATENCIES", kAny, kAny, 8, 8, false},
    {0x80892440, "IOCTL_ZEL_USB_OPEN_ASIO_CHANNEL", 4, 4, kAny, kAny, false},
    {0x80892444, "IOCTL_ZEL_USB_CLOSE_ASIO_CHANNEL", 4, 4, kAny, kAny, false},
    {0x80892480, "IOCTL_ZEL_USB_REGISTER_BUFFER_SWITCH", 12, 20, kAny, kAny, false},
    {0x80892484, "IOCTL_ZEL_USB_UNREGISTER_BUFFER_SWITCH", kAny, kAny, kAny, kAny, false},
    {0x808924A0, "IOCTL_ZEL_USB_MAP_ASIO_CHANNEL_BUFFER", 16, 20, kAny, kAny, false},
    {0x808924A4, "IOCTL_ZEL_USB_UNMAP_ASIO_CHANNEL_BUFFER", 4, 4, kAny, kAny, false},
    {0x808924C0, "IOCTL_ZEL_USB_START_ASIO_STREAMING", kAny, kAny, kAny, kAny, false},
    {0x808924C4, "IOCTL_ZEL_USB_STOP_ASIO_STREAMING", kAny, kAny, kAny, kAny, false},
    {0x808924C8, "IOCTL_ZEL_USB_SET_ASIO_SAMPLE_RATE", 4, 4, kAny, kAny, false},
    {0x80892804, "IOCTL_ZEL_USB_GET_DRIVER_INFO", kAny, kAny, 12, 12, true},
    {0x80892808, "IOCTL_ZEL_USB_GET_CLIENT_COUNTS", kAny, kAny, 8, 8, false},
    {0x80892810, "IOCTL_ZEL_USB_GET_PREPEND_DEVICE_NAME", kAny, kAny, 4, 4, false},
    {0x80892814, "IOCTL_ZEL_USB_SET_PREPEND_DEVICE_NAME", 4, 4, kAny, kAny, false},
    {0x80892820, "IOCTL_ZEL_USB_REGISTER_NOTIFICATION_EVENT", 4, 8, kAny, kAny, false},
    {0x80892824, "IOCTL_ZEL_USB_UNREGISTER_NOTIFICATION_EVENT", kAny, kAny, kAny, kAny, false},
    {0x80892828, "IOCTL_ZEL_USB_GET_NOTIFICATION", kAny, kAny, 12, 12, false},
    {0x80892860, "IOCTL_ZEL_USB_GET_DEVICE_LIST", kAny, kAny, 260, 260, true},
    {0x80892864, "IOCTL_ZEL_USB_GET_CHANNEL_LIST", kAny, kAny, 2056, 2056, true},
    {0x80892868, "IOCTL_ZEL_USB_GET_CONFIGURATION", kAny, kAny, 1032, 1032, true},
    {0x80892880, "IOCTL_ZEL_USB_GET_CLOCK_MASTER", kAny, kAny, 12, 12, false},
    {0x80892884, "IOCTL_ZEL_USB_SET_CLOCK_MASTER", 12, 12, kAny, kAny, false},
    {0x80892888, "IOCTL_ZEL_USB_GET_SAMPLE_RATE_MODE", kAny, kAny, 8, 8, false},
    {0x8089288C, "IOCTL_ZEL_USB_SET_SAMPLE_RATE_MODE", 8, 8, kAny, kAny, false},
    {0x808928C0, "IOCTL_ZEL_USB_GET_SAMPLE_RATES", kAny, kAny, 44, 44, false},
    {0x808928C4, "IOCTL_ZEL_USB_SET_SAMPLE_RATE", 8, 8, kAny, kAny, false},
    {0x80892900, "IOCTL_ZEL_USB_GET_DEVICE_SYNCH_MODE", 4, 4, 824, 824, false},
    {0x80892904, "IOCTL_ZEL_USB_SET_DEVICE_SYNCH_MODE", 12, 12, kAny, kAny, false},
    {0x80892920, "IOCTL_ZEL_USB_GET_DEVICE_PROPERTIES", 4, 4, 512, 512, false},
    {0x80892924, "IOCTL_ZEL_USB_SET_DEVICE_PROPERTIES", 512, 512, kAny, kAny, false},
    {0x80892928, "IOCTL_ZEL_USB_GET_DEVICE_STREAM_STATUS", 4, 4, 212, 212, false},
    {0x80892980, "IOCTL_ZEL_USB_GET_CHANNEL_PROPERTIES", 4, 4, 92, 92, false},
    {0x80892984, "IOCTL_ZEL_USB_SET_CHANNEL_PROPERTIES", 92, 92, kAny, kAny, false},
    {0x808929C0, "IOCTL_ZEL_USB_GET_CHANNEL_BUNDLE", 4, 4, 908, 908, false},
    {0x808929E0, "IOCTL_ZEL_USB_GET_SPDIF_CHANNEL_STATUS", 4, 4, 390, 390, false},
    {0x808929E4, "IOCTL_ZEL_USB_SET_SPDIF_CHANNEL_STATUS", 390, 390, kAny, kAny, false},
    {0x80892A00, "IOCTL_ZEL_USB_RESTART_ALL_DEVICES", kAny, kAny, kAny, kAny, false},
    {0x80892A04, "IOCTL_ZEL_USB_STOP_ALL_DEVICES", kAny, kAny, kAny, kAny, false},
    {0x80892A80, "IOCTL_ZEL_USB_GET_ISO_BUFFER_DEPTH", kAny, kAny, 4, 4, false},
    {0x80892A84, "IOCTL_ZEL_USB_SET_ISO_BUFFER_DEPTH", 4, 4, kAny, kAny, false},
    {0x80892A88, "IOCTL_ZEL_USB_GET_ASIO_BUFFER_SAMPLES", kAny, kAny, 4, 4, false},
    {0x80892A8C, "IOCTL_ZEL_USB_SET_ASIO_BUFFER_SAMPLES", 4, 4, kAny, kAny, false},
    {0x80892AA0, "IOCTL_ZEL_USB_GET_CONFIGURED_ISO_BUFFER_DEPTH", kAny, kAny, 4, 4, false},
    {0x80892AA4, "IOCTL_ZEL_USB_SET_CONFIGURED_ISO_BUFFER_DEPTH", 4, 4, kAny, kAny, false},
    {0x80892AA8, "IOCTL_ZEL_USB_GET_CONFIGURED_ASIO_BUFFER_SAMPLES", kAny, kAny, 4, 4, false},
    {0x80892AAC, "IOCTL_ZEL_USB_SET_CONFIGURED_ASIO_BUFFER_SAMPLES", 4, 4, kAny, kAny, false},
    {0x80892AC4, "IOCTL_ZEL_USB_GET_ISO_STATISTICS", kAny, kAny, 3336, 3336, true},
    {0x80892AC8, "IOCTL_ZEL_USB_GET_ASIO_STATISTICS", kAny, kAny, 60, 60, true},
    {0x80892AE0, "IOCTL_ZEL_USB_CLEAR_ISO_STATISTICS", kAny, kAny, kAny, kAny, true},
};

// The device handle's codes: minimum input length and exact output length.
struct ExpectedDeviceHandleCode {
    uint32_t code;
    const char* name;
    // Zero lets every input length pass, since lengths are unsigned.
    uint32_t minimumInput;
    uint32_t output;
};

// The minimum is the size of the fixed request header, and more may follow it.
// IOCTL_ZEL_USB_CONTROL_REQUEST needs its 16-byte header and takes 22 bytes when 6 data bytes come
// after it.
constexpr ExpectedDeviceHandleCode kDeviceHandleCodes[] = {
    {0x80892004, "IOCTL_ZEL_USB_GET_DESCRIPTOR", 8, kAny},
    {0x80892008, "IOCTL_ZEL_USB_SET_MESSAGE_SLOTS", 4, kAny},
    {0x8089200C, "IOCTL_ZEL_USB_READ_MESSAGE", 0, kAny},
    {0x80892010, "IOCTL_ZEL_USB_CANCEL_MESSAGE_READS", 0, kAny},
    {0x80892014, "IOCTL_ZEL_USB_CONTROL_REQUEST", 16, kAny},
    {0x80892018, "IOCTL_ZEL_USB_CYCLE_PORT", 0, kAny},
    {0x80892804, "IOCTL_ZEL_USB_GET_DRIVER_INFO", 0, 12},
    {0x80892B00, "IOCTL_ZEL_USB_GET_THIS_DEVICE_PROPERTIES", 0, 512},
};

// Declared for clients, answered by neither device object of a release driver.
constexpr ExpectedDeviceHandleCode kUnansweredCodes[] = {
    {0x80892BC4, "IOCTL_ZEL_USB_GET_TRACE_MASK", 0, kAny},
    {0x80892BC8, "IOCTL_ZEL_USB_SET_TRACE_MASK", 0, kAny},
    {0x80892BCC, "IOCTL_ZEL_USB_SET_DEFAULT_TRACE_MASK", 0, kAny},
};

TEST(ControlCodeTable, ControlDeviceCodesHaveTheirNamesAndExactLengthsForThisWidth)
{
    for (const ExpectedControlDeviceCode& expected : kControlDeviceCodes) {
        SCOPED_TRACE(expected.name);
        const ControlCodeInfo* info = FindControlCode(expected.code);
        // Must be an ASSERT: the lines below dereference the pointer. It ends the whole test, so
        // the rows after a missing code go unchecked in that run.
        ASSERT_NE(info, nullptr);
        EXPECT_STREQ(info->name, expected.name);
        EXPECT_TRUE(info->controlDevice.answered);
        EXPECT_EQ(info->controlDevice.inputLength, ByWidth(expected.input32, expected.input64));
        EXPECT_EQ(info->controlDevice.outputLength, ByWidth(expected.output32, expected.output64));
        EXPECT_EQ(info->controlDevice.alwaysSucceeds, expected.alwaysSucceeds);
    }
}

TEST(ControlCodeTable, DeviceHandleCodesHaveTheirNamesAndLengthRules)
{
    for (const ExpectedDeviceHandleCode& expected : kDeviceHandleCodes) {
        SCOPED_TRACE(expected.name);
        const ControlCodeInfo* info = FindControlCode(expected.code);
        ASSERT_NE(info, nullptr);
        EXPECT_STREQ(info->name, expected.name);
        EXPECT_TRUE(info->deviceHandle.answered);
        EXPECT_EQ(info->deviceHandle.minimumInputLength, expected.minimumInput);
        EXPECT_EQ(info->deviceHandle.outputLength, expected.output);
    }
    // These codes must still be found by name, with both answered flags false. Their length
    // columns are not read here; the next test checks that an unanswered rule has its neutral
    // values.
    for (const ExpectedDeviceHandleCode& expected : kUnansweredCodes) {
        SCOPED_TRACE(expected.name);
        const ControlCodeInfo* info = FindControlCode(expected.code);
        ASSERT_NE(info, nullptr);
        EXPECT_STREQ(info->name, expected.name);
        EXPECT_FALSE(info->controlDevice.answered);
        EXPECT_FALSE(info->deviceHandle.answered);
    }
}

// Walks the driver's table instead of the expected rows, so an entry that the rows don't mention
// is caught here.
TEST(ControlCodeTable, EachDeviceObjectAnswersExactlyItsOwnCodes)
{
    size_t controlDeviceCodes = 0;
    size_t deviceHandleCodes = 0;
    for (const ControlCodeInfo& info : ControlCodes()) {
        SCOPED_TRACE(info.name);
        // The range holds the control device's codes and nothing else: the message and descriptor
        // codes end below it at 0x80892018, while 0x80892B00 and the trace mask codes lie above
        // it.
        const bool inControlDeviceRange = info.code >= 0x80892400 && info.code <= 0x80892AE0;
        const bool deviceHandleCode = (info.code >= 0x80892004 && info.code <= 0x80892018) ||
                                      info.code == 0x80892804 || info.code == 0x80892B00;
        // Comparing for equality catches both mistakes, a code that should be answered and isn't,
        // and one that is answered by the wrong device object.
        EXPECT_EQ(info.controlDevice.answered, inControlDeviceRange);
        EXPECT_EQ(info.deviceHandle.answered, deviceHandleCode);
        // A device object that does not answer a code has no length rule for it.
        if (!info.controlDevice.answered) {
            EXPECT_EQ(info.controlDevice.inputLength, kAny);
            EXPECT_EQ(info.controlDevice.outputLength, kAny);
            EXPECT_FALSE(info.controlDevice.alwaysSucceeds);
        }
        if (!info.deviceHandle.answered) {
            // The neutral input value differs between the rules: zero for a minimum, kAny for an
            // exact length.
            EXPECT_EQ(info.deviceHandle.minimumInputLength, 0u);
            EXPECT_EQ(info.deviceHandle.outputLength, kAny);
        }
        controlDeviceCodes += info.controlDevice.answered ? 1 : 0;
        deviceHandleCodes += info.deviceHandle.answered ? 1 : 0;
    }
    // Nothing is declared beyond the interface's lists.
    EXPECT_EQ(controlDeviceCodes, std::size(kControlDeviceCodes));
    EXPECT_EQ(deviceHandleCodes, std::size(kDeviceHandleCodes));
    // One is taken off because IOCTL_ZEL_USB_GET_DRIVER_INFO has a row in both tables but a single
    // entry in the driver's: 53 + 8 - 1 + 3 = 63.
    EXPECT_EQ(ControlCodes().size(),
              std::size(kControlDeviceCodes) + std::size(kDeviceHandleCodes) - 1 + std::size(kUnansweredCodes));
}

TEST(ControlCodeTable, FindsOnlyDeclaredCodes)
{
    for (const ControlCodeInfo& info : ControlCodes()) {
        // Compares addresses, not contents, so the lookup must return a pointer into the same
        // storage that ControlCodes() exposes. Of two entries with one code, at least one would
        // fail here.
        EXPECT_EQ(FindControlCode(info.code), &info) << info.name;
    }
    // The values sit close to real codes. 0x80892805, 0x8089E804 and 0x00222804 all carry function
    // 0xA01, so a lookup that compared only function numbers would wrongly find
    // IOCTL_ZEL_USB_GET_DRIVER_INFO. 0x80892000, 0x80892AE4 and 0x80892BD0 are one step outside
    // the declared ranges.
    for (uint32_t unknown : {0u, 0x80892000u, 0x80892805u /* another method */, 0x8089E804u /* write access */,
                             0x80892AE4u, 0x80892BD0u, 0x00222804u, 0xFFFFFFFFu}) {
        EXPECT_EQ(FindControlCode(unknown), nullptr) << std::hex << unknown;
    }
}

struct LengthCase {
    uint32_t code;
    uint32_t input;
    uint32_t output;
    // The verdict on both lengths together, whichever of the two rules the test applies.
    bool accepted;
};

TEST(ControlCodeTable, ControlDeviceRuleAcceptsOnlyExactLengthsOfThisWidth)
{
    // A buffer that is larger than needed does not help: channel info with 56 bytes in and 56 out
    // is refused because its input must be exactly 4. A length marked as unchecked takes anything,
    // so IOCTL_ZEL_USB_SET_SPDIF_CHANNEL_STATUS passes with 0 or 4096 bytes of output.
    const LengthCase cases[] = {
        // An unchecked input is ignored; the output must be the record size exactly.
        {IOCTL_ZEL_USB_GET_DRIVER_INFO, 0, 12, true},
        {IOCTL_ZEL_USB_GET_DRIVER_INFO, 8, 12, true},
        {IOCTL_ZEL_USB_GET_DRIVER_INFO, 0, 11, false},
        {IOCTL_ZEL_USB_GET_DRIVER_INFO, 0, 13, false},
        {IOCTL_ZEL_USB_GET_DRIVER_INFO, 0, 0, false},
        {IOCTL_ZEL_USB_GET_ASIO_CHANNEL_INFO, 4, 56, true},
        {IOCTL_ZEL_USB_GET_ASIO_CHANNEL_INFO, 56, 56, false},
        {IOCTL_ZEL_USB_GET_ASIO_CHANNEL_INFO, 4, 55, false},
        {IOCTL_ZEL_USB_SET_SPDIF_CHANNEL_STATUS, 390, 0, true},
        {IOCTL_ZEL_USB_SET_SPDIF_CHANNEL_STATUS, 390, 4096, true},
        {IOCTL_ZEL_USB_SET_SPDIF_CHANNEL_STATUS, 389, 0, false},
        {IOCTL_ZEL_USB_SET_SPDIF_CHANNEL_STATUS, 0xFFFFFFFE, 0, false},
        // Records with pointer-sized fields: only this width's form is accepted.
        {IOCTL_ZEL_USB_REGISTER_BUFFER_SWITCH, ByWidth(12, 20), 0, true},
        {IOCTL_ZEL_USB_REGISTER_BUFFER_SWITCH, ByWidth(20, 12), 0, false},
        {IOCTL_ZEL_USB_MAP_ASIO_CHANNEL_BUFFER, ByWidth(16, 20), 0, true},
        {IOCTL_ZEL_USB_MAP_ASIO_CHANNEL_BUFFER, ByWidth(20, 16), 0, false},
        {IOCTL_ZEL_USB_REGISTER_NOTIFICATION_EVENT, ByWidth(4, 8), 0, true},
        {IOCTL_ZEL_USB_REGISTER_NOTIFICATION_EVENT, ByWidth(8, 4), 0, false},
        // Nothing checked at all.
        {IOCTL_ZEL_USB_RESTART_ALL_DEVICES, 0, 0, true},
        {IOCTL_ZEL_USB_RESTART_ALL_DEVICES, 0xFFFFFFFF, 0xFFFFFFFF, true},
    };
    for (const LengthCase& c : cases) {
        const ControlCodeInfo* info = FindControlCode(c.code);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->controlDevice.LengthsMatch(c.input, c.output), c.accepted)
            << info->name << " in " << c.input << " out " << c.output;
    }
}

TEST(ControlCodeTable, DeviceHandleRuleWantsMinimumInputAndExactRecordOutput)
{
    // Each refused case breaks just one half of the rule, which shows which half failed: 7 bytes
    // for a descriptor request is a short input with an unchecked output, and 13 bytes of driver
    // info is a wrong output with no input required.
    const LengthCase cases[] = {
        {IOCTL_ZEL_USB_GET_DESCRIPTOR, 7, 18, false},
        {IOCTL_ZEL_USB_GET_DESCRIPTOR, 8, 18, true},
        {IOCTL_ZEL_USB_GET_DESCRIPTOR, 8, 255, true},
        {IOCTL_ZEL_USB_SET_MESSAGE_SLOTS, 3, 0, false},
        {IOCTL_ZEL_USB_SET_MESSAGE_SLOTS, 4, 0, true},
        {IOCTL_ZEL_USB_CONTROL_REQUEST, 15, 0, false},
        {IOCTL_ZEL_USB_CONTROL_REQUEST, 16, 0, true},
        {IOCTL_ZEL_USB_CONTROL_REQUEST, 22, 0, true},
        {IOCTL_ZEL_USB_READ_MESSAGE, 0, 64, true},
        {IOCTL_ZEL_USB_GET_DRIVER_INFO, 0, 12, true},
        {IOCTL_ZEL_USB_GET_DRIVER_INFO, 0, 11, false},
        {IOCTL_ZEL_USB_GET_DRIVER_INFO, 0, 13, false},
        {IOCTL_ZEL_USB_GET_THIS_DEVICE_PROPERTIES, 0, 512, true},
        {IOCTL_ZEL_USB_GET_THIS_DEVICE_PROPERTIES, 0, 511, false},
    };
    for (const LengthCase& c : cases) {
        const ControlCodeInfo* info = FindControlCode(c.code);
        ASSERT_NE(info, nullptr);
        const DeviceHandleRule& rule = info->deviceHandle;
        // This rule has separate checks for input and output, unlike LengthsMatch on the control
        // device, so the test joins them into one verdict.
        EXPECT_EQ(rule.InputLongEnough(c.input) && rule.OutputLengthMatches(c.output), c.accepted)
            << info->name << " in " << c.input << " out " << c.output;
    }
}

}  // namespace
}  // namespace zelusb
