/*
 * Splits the argument string at white space in one pass and sets a flag for each token that
 * matches an option; other tokens are ignored.
 */
#include "CommandLine.h"

#include <cctype>
#include <string>

namespace cpl {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool SameIgnoringCase(const std::string& token, const char* option)
{
    size_t i = 0;
    for (; i < token.size() && option[i]; ++i)
        if (std::tolower(static_cast<unsigned char>(token[i])) != std::tolower(static_cast<unsigned char>(option[i])))
            return false;
    // Both must end together: "-exi" and "-exits" do not match "-exit".
    return i == token.size() && !option[i];
}

}  // namespace

CommandLine ParseCommandLine(const char* arguments)
{
    CommandLine options;
    const char* p = arguments ? arguments : "";
    while (*p) {
        while (*p && IsBlank(*p))
            ++p;
        const char* start = p;
        while (*p && !IsBlank(*p))
            ++p;
        // Trailing blanks give one empty token, which matches no option.
        const std::string token(start, p);
        options.exit |= SameIgnoringCase(token, "-exit");
        options.asio |= SameIgnoringCase(token, "-asio");
        options.hide |= SameIgnoringCase(token, "-hide");
    }
    return options;
}

}  // namespace cpl
