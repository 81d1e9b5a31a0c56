// The Windows C runtime's file calls that the host's C library lacks. Paths are Windows paths on
// the machine's drive C: (case-insensitive, backslashes); the FILE they open is an ordinary stream
// for fgets, fputs and fclose.
#pragma once

#include <cstdio>

typedef int errno_t;

// Opens `filename` with `mode` ("r", "w", "rt", "rb", ...). Without "b" the stream is in text
// mode, as the Windows C runtime's default: reading turns each carriage return and line feed into a
// line feed, writing each line feed into both. 0 on success, else an errno value and *stream null.
errno_t fopen_s(FILE** stream, const char* filename, const char* mode);
