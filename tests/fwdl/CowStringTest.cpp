// The library's copy-on-write string: capacity steps, shared buffers and the copy a write makes.
#include <gtest/gtest.h>

#include <string>

#include "CowString.h"

using quel_fwdl::CowString;

namespace {

TEST(CowStringTest, CapacitiesRoundUpToTheFourStepsAndAreExactAbove)
{
    const struct {
        size_t length;
        size_t capacity;
    } cases[] = {{0, 63}, {63, 63}, {64, 127}, {127, 127}, {128, 255}, {300, 511}, {511, 511}, {512, 512}, {900, 900}};
    for (const auto& c : cases) {
        EXPECT_EQ(CowString::CapacityFor(c.length), c.capacity) << c.length;
        CowString s;
        ASSERT_TRUE(s.Assign(std::string(c.length, 'x').c_str()));
        EXPECT_EQ(s.Capacity(), c.capacity);
        EXPECT_EQ(s.Length(), c.length);
    }
}

TEST(CowStringTest, CopiesShareUntilOneIsWrittenAndTheOthersKeepTheirText)
{
    CowString a("\\\\?\\usb#vid_1234");
    CowString b = a;
    CowString c;
    c = b;
    EXPECT_TRUE(a.SharesBufferWith(b));
    EXPECT_TRUE(b.SharesBufferWith(c));
    b.Assign("other");
    EXPECT_FALSE(a.SharesBufferWith(b));
    EXPECT_STREQ(a.CStr(), "\\\\?\\usb#vid_1234");
    EXPECT_STREQ(b.CStr(), "other");
    EXPECT_STREQ(c.CStr(), "\\\\?\\usb#vid_1234");
    c.Clear();
    EXPECT_TRUE(c.Empty());
    EXPECT_STREQ(c.CStr(), "");
    EXPECT_STREQ(a.CStr(), "\\\\?\\usb#vid_1234");

    // A buffer of its own takes a part of its own text in place.
    const size_t capacity = a.Capacity();
    ASSERT_TRUE(a.Assign(a.CStr() + 4, 3));
    EXPECT_STREQ(a.CStr(), "usb");
    EXPECT_EQ(a.Capacity(), capacity);
    EXPECT_STREQ(CowString().CStr(), "");
}

}  // namespace
