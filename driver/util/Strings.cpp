/*
 * Copies, converts and edits zero-terminated strings within a fixed capacity. The four copy
 * functions share BoundedCopy and differ only in the per-character conversion they pass to it.
 */
#include "util/Strings.h"

namespace quel_usb {

namespace {
// A null source gives an empty string. With size 4, "abcdef" becomes "abc" and 3 is returned, so
// the result does not tell whether text was cut.
template <class D, class S, class F>
ULONG BoundedCopy(D* dest, const S* src, ULONG size, F convert)
{
    if (size == 0)
        return 0;
    ULONG n = 0;
    if (src)
        while (n + 1 < size && src[n]) {
            dest[n] = convert(src[n]);
            ++n;
        }
    dest[n] = 0;
    return n;
}
}  // namespace

ULONG CopyString(CHAR* dest, const CHAR* src, ULONG size)
{
    return BoundedCopy(dest, src, size, [](CHAR c) { return c; });
}

ULONG CopyWideString(WCHAR* dest, const WCHAR* src, ULONG size)
{
    return BoundedCopy(dest, src, size, [](WCHAR c) { return c; });
}

ULONG WidenString(WCHAR* dest, const CHAR* src, ULONG size)
{
    return BoundedCopy(dest, src, size, [](CHAR c) { return static_cast<WCHAR>(static_cast<UCHAR>(c)); });
}

ULONG NarrowString(CHAR* dest, const WCHAR* src, ULONG size)
{
    return BoundedCopy(dest, src, size, [](WCHAR c) { return static_cast<CHAR>(c & 0xFF); });
}

void ReplaceWhitespace(CHAR* text, CHAR c)
{
    for (; *text; ++text)
        if (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r')
            *text = c;
}

void ReplaceChar(CHAR* text, CHAR a, CHAR b)
{
    for (; *text; ++text)
        if (*text == a)
            *text = b;
}

ULONG SubstituteTemplate(CHAR* dest, ULONG size, const CHAR* templ, CHAR letter, const CHAR* value)
{
    if (size == 0)
        return 0;
    ULONG n = 0;
    const CHAR* p = templ;
    while (*p && n + 1 < size) {
        // A "$" at the very end is compared with the terminator, so the read stays inside the
        // template.
        if (p[0] == '$' && p[1] == letter) {
            // Inserted text is not scanned again. With size 5, template "In $n", letter 'n' and
            // value "12" give "In 1".
            for (const CHAR* v = value; *v && n + 1 < size; ++v)
                dest[n++] = *v;
            p += 2;
        } else {
            dest[n++] = *p++;
        }
    }
    dest[n] = 0;
    return n;
}

}  // namespace quel_usb
