// Run-time library: memory, counted strings, code-page conversions, GUIDs.
#pragma once

#include <cstring>

#include "ntdef.h"
#include "ntstatus.h"

// Supplies the memory and string helpers that drivers use. The memory macros map straight onto the
// C library, while the string calls work on counted strings, whose lengths are in bytes and which
// need no terminator.
#define RtlZeroMemory(Destination, Length) std::memset((Destination), 0, (Length))
// Length comes before Fill here, the reverse of memset's order.
#define RtlFillMemory(Destination, Length, Fill) std::memset((Destination), (Fill), (Length))
// The ranges must not overlap; RtlMoveMemory handles those that do.
#define RtlCopyMemory(Destination, Source, Length) std::memcpy((Destination), (Source), (Length))
#define RtlMoveMemory(Destination, Source, Length) std::memmove((Destination), (Source), (Length))
// True when the bytes match, the opposite sense of memcmp's zero.
#define RtlEqualMemory(Destination, Source, Length) (!std::memcmp((Destination), (Source), (Length)))

// Points the counted string at SourceString without copying, so the source must outlive it.
VOID RtlInitUnicodeString(PUNICODE_STRING DestinationString, PCWSTR SourceString);
VOID RtlInitAnsiString(PANSI_STRING DestinationString, PCSTR SourceString);
NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING Destination, PCWSTR Source);
NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING Destination, PCUNICODE_STRING Source);
NTSTATUS RtlIntegerToUnicodeString(ULONG Value, ULONG Base, PUNICODE_STRING String);
// With AllocateDestinationString true, the caller releases the new buffer through
// RtlFreeUnicodeString.
NTSTATUS RtlAnsiStringToUnicodeString(PUNICODE_STRING DestinationString, const ANSI_STRING* SourceString,
                                      BOOLEAN AllocateDestinationString);
VOID RtlFreeUnicodeString(PUNICODE_STRING UnicodeString);

// The system code page (ANSI) is Latin-1 on this machine: a character above 0xFF becomes '?'.
NTSTATUS RtlUnicodeToMultiByteN(PCHAR MultiByteString, ULONG MaxBytesInMultiByteString,
                                PULONG BytesInMultiByteString, PCWCH UnicodeString, ULONG BytesInUnicodeString);
// Sizes are in bytes on both sides: five Latin-1 characters fill 10 bytes of output.
NTSTATUS RtlMultiByteToUnicodeN(PWCH UnicodeString, ULONG MaxBytesInUnicodeString, PULONG BytesInUnicodeString,
                                const CHAR* MultiByteString, ULONG BytesInMultiByteString);

// Braced registry form: {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}.
NTSTATUS RtlGUIDFromString(PCUNICODE_STRING GuidString, GUID* Guid);
