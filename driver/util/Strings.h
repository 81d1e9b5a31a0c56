// Bounded copies and conversions of 8-bit and wide strings. `size` is the capacity of the
// destination in characters; at most size - 1 characters are written and the result is always
// terminated (a size of 0 writes nothing).
#pragma once

#include "wdm.h"

namespace quel_usb {

ULONG CopyString(CHAR* dest, const CHAR* src, ULONG size);
ULONG CopyWideString(WCHAR* dest, const WCHAR* src, ULONG size);
// Each byte becomes one wide character (the system code page is Latin-1).
ULONG WidenString(WCHAR* dest, const CHAR* src, ULONG size);
// Each wide character becomes its low byte.
ULONG NarrowString(CHAR* dest, const WCHAR* src, ULONG size);

// Every blank, TAB, LF and CR becomes c.
void ReplaceWhitespace(CHAR* text, CHAR c);
// Every a becomes b.
void ReplaceChar(CHAR* text, CHAR a, CHAR b);

// Copies `templ` into dest, replacing each "$" + letter (case-sensitive) by `value`, with the room
// that is left; every other character, a "$" before another letter included, is copied as it is.
// Returns the length written.
ULONG SubstituteTemplate(CHAR* dest, ULONG size, const CHAR* templ, CHAR letter, const CHAR* value);

}  // namespace quel_usb
