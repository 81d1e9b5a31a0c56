// The command line's options: whole tokens in any letter case, anywhere, white space of any kind.
#include <gtest/gtest.h>

#include "CommandLine.h"

namespace {

TEST(CommandLineTest, OptionsAreWholeTokensInAnyLetterCase)
{
    struct Case {
        const char* line;
        bool exit, asio, hide;
    } const cases[] = {
        {"", false, false, false},
        {"-asio", false, true, false},
        {"-Asio", false, true, false},
        {"-EXIT -asio", true, true, false},
        {"  -hide\t-ASIO\r\n", false, true, true},
        {"file.txt -hide other", false, false, true},
        {"-asio2 x-asio --asio -as io", false, false, false},
        {"\"-asio\"", false, false, false},  // quotes are not interpreted
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const cpl::CommandLine options = cpl::ParseCommandLine(c.line);
        EXPECT_EQ(options.exit, c.exit);
        EXPECT_EQ(options.asio, c.asio);
        EXPECT_EQ(options.hide, c.hide);
    }
    EXPECT_FALSE(cpl::ParseCommandLine(nullptr).asio);
}

}  // namespace
