// Run-time library: counted strings, code-page conversion (Latin-1), GUID text.
#include <cstring>

#include "wdm.h"

namespace {
// RtlAnsiStringToUnicodeString allocates with this tag and RtlFreeUnicodeString frees with it, so
// both must keep using the same one.
constexpr ULONG kRtlStringTag = PoolTag("Strg");

int HexValue(WCHAR c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

// Reads exactly `digits` characters, so the caller checks the length first. *value is written only
// when all of them are hex: "1A" gives 1 * 16 + 10 = 26. Up to 16 digits fit.
bool ParseHex(const WCHAR* p, int digits, uint64_t* value)
{
    uint64_t v = 0;
    for (int i = 0; i < digits; ++i) {
        int h = HexValue(p[i]);
        if (h < 0)
            return false;
        v = v * 16 + static_cast<uint64_t>(h);
    }
    *value = v;
    return true;
}
}  // namespace

// Nothing is copied: Buffer points at the caller's characters, which must outlive the counted
// string. Lengths are in bytes, so u"abc" gives Length 6 and MaximumLength 8, the terminator
// counting only in the latter. A null source gives an empty string with no buffer.
VOID RtlInitUnicodeString(PUNICODE_STRING DestinationString, PCWSTR SourceString)
{
    size_t length = 0;
    if (SourceString)
        while (SourceString[length])
            ++length;
    DestinationString->Buffer = const_cast<PWSTR>(SourceString);
    DestinationString->Length = static_cast<USHORT>(length * sizeof(WCHAR));
    DestinationString->MaximumLength = SourceString ? static_cast<USHORT>((length + 1) * sizeof(WCHAR)) : 0;
}

VOID RtlInitAnsiString(PANSI_STRING DestinationString, PCSTR SourceString)
{
    size_t length = SourceString ? std::strlen(SourceString) : 0;
    DestinationString->Buffer = const_cast<PCHAR>(SourceString);
    DestinationString->Length = static_cast<USHORT>(length);
    DestinationString->MaximumLength = SourceString ? static_cast<USHORT>(length + 1) : 0;
}

// A null Source becomes a string of Length 0, which the append accepts as success without touching
// Destination.
NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING Destination, PCWSTR Source)
{
    UNICODE_STRING s;
    RtlInitUnicodeString(&s, Source);
    return RtlAppendUnicodeStringToString(Destination, &s);
}

NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING Destination, PCUNICODE_STRING Source)
{
    if (!Source || Source->Length == 0)
        return STATUS_SUCCESS;
    // All or nothing: a source that does not fit leaves Destination unchanged. The USHORT lengths
    // are added as int, so 60000 + 10000 compares as 70000 instead of wrapping.
    if (Destination->Length + Source->Length > Destination->MaximumLength)
        return STATUS_BUFFER_TOO_SMALL;
    std::memmove(reinterpret_cast<PUCHAR>(Destination->Buffer) + Destination->Length, Source->Buffer, Source->Length);
    Destination->Length = static_cast<USHORT>(Destination->Length + Source->Length);
    // The terminator is optional. With MaximumLength 8, a result of 6 bytes gets one and a result
    // of 8 does not, so readers must go by Length.
    if (Destination->Length + sizeof(WCHAR) <= Destination->MaximumLength)
        Destination->Buffer[Destination->Length / sizeof(WCHAR)] = 0;
    return STATUS_SUCCESS;
}

NTSTATUS RtlIntegerToUnicodeString(ULONG Value, ULONG Base, PUNICODE_STRING String)
{
    if (Base == 0)
        Base = 10;
    if (Base != 2 && Base != 8 && Base != 10 && Base != 16)
        return STATUS_INVALID_PARAMETER;
    // The longest result is base 2, where a 32-bit value takes 32 digits.
    char digits[40];
    int n = 0;
    // Digits come out lowest first, and the copy below reverses them: 26 in base 16 yields 'A',
    // then '1', stored as "1A". Testing at the end lets zero produce one digit.
    do {
        ULONG d = Value % Base;
        digits[n++] = static_cast<char>(d < 10 ? '0' + d : 'A' + d - 10);
        Value /= Base;
    } while (Value);
    // Checked before any write, so String keeps its old contents on failure. Only the digits must
    // fit; the terminator is added if there is room.
    if (static_cast<ULONG>(n) * sizeof(WCHAR) > String->MaximumLength)
        return STATUS_BUFFER_OVERFLOW;
    for (int i = 0; i < n; ++i)
        String->Buffer[i] = static_cast<WCHAR>(digits[n - 1 - i]);
    String->Length = static_cast<USHORT>(n * sizeof(WCHAR));
    if ((static_cast<ULONG>(n) + 1) * sizeof(WCHAR) <= String->MaximumLength)
        String->Buffer[n] = 0;
    return STATUS_SUCCESS;
}

NTSTATUS RtlUnicodeToMultiByteN(PCHAR MultiByteString, ULONG MaxBytesInMultiByteString,
                                PULONG BytesInMultiByteString, PCWCH UnicodeString, ULONG BytesInUnicodeString)
{
    ULONG count = BytesInUnicodeString / sizeof(WCHAR);
    // Output that is too small truncates and still returns success; the reported byte count is how
    // a caller notices.
    if (count > MaxBytesInMultiByteString)
        count = MaxBytesInMultiByteString;
    for (ULONG i = 0; i < count; ++i) {
        WCHAR c = UnicodeString[i];
        // Each code unit is converted alone, so a surrogate pair turns into two question marks.
        MultiByteString[i] = static_cast<CHAR>(c <= 0xFF ? c : '?');
    }
    if (BytesInMultiByteString)
        *BytesInMultiByteString = count;
    return STATUS_SUCCESS;
}

NTSTATUS RtlMultiByteToUnicodeN(PWCH UnicodeString, ULONG MaxBytesInUnicodeString, PULONG BytesInUnicodeString,
                                const CHAR* MultiByteString, ULONG BytesInMultiByteString)
{
    ULONG count = BytesInMultiByteString;
    if (count > MaxBytesInUnicodeString / sizeof(WCHAR))
        count = MaxBytesInUnicodeString / sizeof(WCHAR);
    // Going through UCHAR prevents sign extension where CHAR is signed: byte 0xE9 must become
    // 0x00E9, not 0xFFE9.
    for (ULONG i = 0; i < count; ++i)
        UnicodeString[i] = static_cast<WCHAR>(static_cast<UCHAR>(MultiByteString[i]));
    if (BytesInUnicodeString)
        *BytesInUnicodeString = count * sizeof(WCHAR);
    return STATUS_SUCCESS;
}

NTSTATUS RtlAnsiStringToUnicodeString(PUNICODE_STRING DestinationString, const ANSI_STRING* SourceString,
                                      BOOLEAN AllocateDestinationString)
{
    // Excludes the terminator, which both branches below add: 5 characters make 10 bytes and need
    // a 12-byte buffer. That reserve is what makes the terminating write after the conversion fit.
    ULONG bytes = SourceString->Length * sizeof(WCHAR);
    if (AllocateDestinationString) {
        DestinationString->Buffer =
            static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, bytes + sizeof(WCHAR), kRtlStringTag));
        if (!DestinationString->Buffer)
            return STATUS_NO_MEMORY;
        DestinationString->MaximumLength = static_cast<USHORT>(bytes + sizeof(WCHAR));
    } else if (bytes + sizeof(WCHAR) > DestinationString->MaximumLength) {
        return STATUS_BUFFER_OVERFLOW;
    }
    ULONG written;
    RtlMultiByteToUnicodeN(DestinationString->Buffer, bytes, &written, SourceString->Buffer, SourceString->Length);
    DestinationString->Buffer[written / sizeof(WCHAR)] = 0;
    DestinationString->Length = static_cast<USHORT>(written);
    return STATUS_SUCCESS;
}

// Only for buffers allocated by RtlAnsiStringToUnicodeString, not for strings that borrow their
// characters. Clearing the fields makes a second call harmless.
VOID RtlFreeUnicodeString(PUNICODE_STRING UnicodeString)
{
    if (UnicodeString->Buffer)
        ExFreePoolWithTag(UnicodeString->Buffer, kRtlStringTag);
    UnicodeString->Buffer = nullptr;
    UnicodeString->Length = UnicodeString->MaximumLength = 0;
}

NTSTATUS RtlGUIDFromString(PCUNICODE_STRING GuidString, GUID* Guid)
{
    constexpr ULONG kBracedGuidChars = 38;
    // The exact length, 76 bytes, must be established first because the checks below index up to
    // p[37].
    if (!GuidString || !GuidString->Buffer || GuidString->Length != kBracedGuidChars * sizeof(WCHAR))
        return STATUS_INVALID_PARAMETER;
    const WCHAR* p = GuidString->Buffer;
    if (p[0] != u'{' || p[9] != u'-' || p[14] != u'-' || p[19] != u'-' || p[24] != u'-' || p[37] != u'}')
        return STATUS_INVALID_PARAMETER;
    uint64_t d1, d2, d3, b;
    if (!ParseHex(p + 1, 8, &d1) || !ParseHex(p + 10, 4, &d2) || !ParseHex(p + 15, 4, &d3))
        return STATUS_INVALID_PARAMETER;
    // Filled locally so that a bad digit in the last groups leaves *Guid untouched.
    GUID g;
    g.Data1 = static_cast<ULONG>(d1);
    g.Data2 = static_cast<USHORT>(d2);
    g.Data3 = static_cast<USHORT>(d3);
    // Starts of the two-digit pairs; the step from 22 to 25 skips the dash at 24, and the last
    // pair ends just before the brace at 37.
    static const int offsets[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; ++i) {
        if (!ParseHex(p + offsets[i], 2, &b))
            return STATUS_INVALID_PARAMETER;
        g.Data4[i] = static_cast<UCHAR>(b);
    }
    *Guid = g;
    return STATUS_SUCCESS;
}

