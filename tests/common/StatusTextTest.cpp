/*
 * Checks the table of driver status codes and its lookup. The expected list is compared with
 * StatusCodes() position by position, so the two must have the same order as well as the same
 * content. FindStatus is then tried on the table's own entries and on values that must not be
 * found.
 */
#include "zelusb/StatusText.h"

#include <gtest/gtest.h>

#include <cstring>

#include "zelusb/Status.h"

namespace zelusb {
namespace {

// Holds the number and the name only; the wording of the texts is left free, apart from the one
// text checked by the lookup test.
struct ExpectedStatus {
    uint32_t status;
    const char* name;
};

// The driver's whole code space, as clients rely on it.
constexpr ExpectedStatus kInterfaceStatusCodes[] = {
    {0xE0000001, "ZEL_USB_STATUS_FAILURE"},
    {0xE0000002, "ZEL_USB_STATUS_NO_MEMORY"},
    {0xE0000005, "ZEL_USB_STATUS_TIMEOUT"},
    {0xE0000007, "ZEL_USB_STATUS_NO_MORE_ITEMS"},
    {0xE0000010, "ZEL_USB_STATUS_NOT_IMPLEMENTED"},
    {0xE0000011, "ZEL_USB_STATUS_NOT_SUPPORTED"},
    {0xE0000012, "ZEL_USB_STATUS_NOT_TRACKING"},
    {0xE0000013, "ZEL_USB_STATUS_NOT_OPEN"},
    {0xE0000014, "ZEL_USB_STATUS_VERSION_MISMATCH"},
    {0xE0000015, "ZEL_USB_STATUS_INVALID_REQUEST"},
    {0xE0000020, "ZEL_USB_STATUS_INVALID_STATE"},
    {0xE0000021, "ZEL_USB_STATUS_ALREADY_SET"},
    {0xE0000022, "ZEL_USB_STATUS_FCP_REQUEST_REJECTED"},
    {0xE0000023, "ZEL_USB_STATUS_WRONG_DIRECTION"},
    {0xE0000030, "ZEL_USB_STATUS_INVALID_PARAMETER"},
    {0xE0000031, "ZEL_USB_STATUS_BAD_BUFFER_SIZE"},
    {0xE0000032, "ZEL_USB_STATUS_BAD_SAMPLE_SIZE"},
    {0xE0000034, "ZEL_USB_STATUS_UNSUPPORTED_SAMPLE_RATE"},
    {0xE0000035, "ZEL_USB_STATUS_UNKNOWN_IOCTL"},
    {0xE0000036, "ZEL_USB_STATUS_BUFFER_TOO_SMALL"},
    {0xE0000037, "ZEL_USB_STATUS_WRONG_BUFFER_SIZE"},
    {0xE0000040, "ZEL_USB_STATUS_NOT_FOUND"},
    {0xE0000041, "ZEL_USB_STATUS_BUSY"},
    {0xE0000047, "ZEL_USB_STATUS_STREAMING_IN_PROGRESS"},
    {0xE0000050, "ZEL_USB_STATUS_NO_DEVICE"},
    {0xE0000060, "ZEL_USB_STATUS_REGISTRY_ERROR"},
    {0xE0000072, "ZEL_USB_STATUS_CHANNEL_ALLOCATION_FAILED"},
    {0xE0000073, "ZEL_USB_STATUS_BANDWIDTH_ALLOCATION_FAILED"},
    {0xE0000074, "ZEL_USB_STATUS_ISO_RESOURCE_ALLOCATION_FAILED"},
    {0xE0000076, "ZEL_USB_STATUS_START_STREAMING_FAILED"},
    {0xE0000077, "ZEL_USB_STATUS_CHANNEL_NUMBER_CHANGED"},
    {0xE0000080, "ZEL_USB_STATUS_PLUG_RATE_NOT_SUPPORTED"},
};

TEST(StatusText, TableHoldsEveryCodeOnceWithNameAndMeaning)
{
    // Must be an ASSERT: the loop indexes StatusCodes() up to the expected size and would run past
    // the end of a shorter table. With equal sizes and distinct expected values, a duplicate
    // cannot hide either.
    ASSERT_EQ(StatusCodes().size(), std::size(kInterfaceStatusCodes));
    for (size_t i = 0; i < std::size(kInterfaceStatusCodes); ++i) {
        const ExpectedStatus& expected = kInterfaceStatusCodes[i];
        const StatusInfo& entry = StatusCodes()[i];
        SCOPED_TRACE(expected.name);
        EXPECT_EQ(entry.status, expected.status);
        EXPECT_STREQ(entry.name, expected.name);
        // Stops before strlen would read through a null pointer.
        ASSERT_NE(entry.text, nullptr);
        EXPECT_GT(std::strlen(entry.text), 0u);
        // Only the low byte may vary: 0xE0000034 masked gives 0xE0000000.
        EXPECT_EQ(entry.status & 0xFFFFFF00u, 0xE0000000u);
    }
}

TEST(StatusText, FindsOurCodesAndNothingElse)
{
    for (const StatusInfo& entry : StatusCodes()) {
        // Compares addresses, so the lookup must hand out the table's own entry and not a copy.
        EXPECT_EQ(FindStatus(entry.status), &entry) << entry.name;
    }
    const StatusInfo* notOpen = FindStatus(ZEL_USB_STATUS_NOT_OPEN);
    ASSERT_NE(notOpen, nullptr);
    EXPECT_STREQ(notOpen->text, "Device not open.");

    // Success, gaps in our space, its ends, a Win32 error and system NTSTATUS values.
    for (uint32_t other : {0u, 0xE0000000u, 0xE0000003u, 0xE0000033u, 0xE0000081u, 0xE00000FFu, 5u,
                           0xC000000Du, 0xC0000001u, 0xFFFFFFFFu}) {
        // The lookup has to match exactly; one that settled for the nearest entry would return
        // something for gaps such as 0xE0000033.
        EXPECT_EQ(FindStatus(other), nullptr) << std::hex << other;
    }
}

}  // namespace
}  // namespace zelusb
