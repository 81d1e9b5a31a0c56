// Bounded string copies, conversions and the "$" + letter template.
#include <gtest/gtest.h>

#include <string>

#include "util/Strings.h"

using namespace quel_usb;

namespace {

// Fixed buffers are filled by the string helpers, and both text and returned length are checked.
// The size passed in counts the terminator, so a buffer of 5 takes 4 characters, and the result is
// the length written rather than the length of the source. Templates are filled in by chaining
// calls, the output of one being the input of the next.
TEST(StringsTest, CopiesAreBoundedAndAlwaysTerminated)
{
    CHAR small[5];
    EXPECT_EQ(CopyString(small, "abcdefg", sizeof(small)), 4u);
    EXPECT_STREQ(small, "abcd");
    EXPECT_EQ(CopyString(small, "ab", sizeof(small)), 2u);
    EXPECT_STREQ(small, "ab");
    // Room for the terminator alone: the 'x' must be overwritten and the length is 0.
    CHAR one[1] = {'x'};
    EXPECT_EQ(CopyString(one, "abc", 1), 0u);
    EXPECT_EQ(one[0], 0);

    WCHAR wide[4];
    EXPECT_EQ(WidenString(wide, "\xE9t\xE9!", 4), 3u);
    EXPECT_EQ(std::u16string(wide), u"\u00e9t\u00e9");
    CHAR narrow[8];
    EXPECT_EQ(NarrowString(narrow, u"A\u0142B", 8), 3u);  // each character keeps its low byte
    EXPECT_EQ(static_cast<UCHAR>(narrow[1]), 0x42);
    WCHAR copy[3];
    EXPECT_EQ(CopyWideString(copy, u"xyz", 3), 2u);
    EXPECT_EQ(std::u16string(copy), u"xy");
}

TEST(StringsTest, ReplaceWhitespaceAndCharacters)
{
    CHAR text[] = "a b\tc\nd\re";
    ReplaceWhitespace(text, '_');
    EXPECT_STREQ(text, "a_b_c_d_e");
    ReplaceChar(text, '_', '.');
    EXPECT_STREQ(text, "a.b.c.d.e");
}

TEST(StringsTest, TemplateReplacesOneLetterPerCall)
{
    CHAR first[64], second[64];
    SubstituteTemplate(first, sizeof(first), "ZEL #$D $N", 'D', "2");
    EXPECT_STREQ(first, "ZEL #2 $N");
    SubstituteTemplate(second, sizeof(second), first, 'N', "Analog 1/2");
    EXPECT_STREQ(second, "ZEL #2 Analog 1/2");
    EXPECT_EQ(std::string(second).find('$'), std::string::npos);

    CHAR out[16];
    EXPECT_EQ(SubstituteTemplate(out, sizeof(out), "cost $", 'D', "x"), 6u);
    EXPECT_STREQ(out, "cost $");
    SubstituteTemplate(out, sizeof(out), "$d$D", 'D', "up");  // case-sensitive
    EXPECT_STREQ(out, "$dup");
    // Six bytes hold "ab", three characters of the value and the terminator; "cd" no longer fits.
    EXPECT_EQ(SubstituteTemplate(out, 6, "ab$Dcd", 'D', "VALUE"), 5u);  // the value takes the room left
    EXPECT_STREQ(out, "abVAL");
}

}  // namespace
