// Conversions between the driver's sample form (32-bit signed, left-justified: 24 significant
// bits in bits 8-31) and the sample formats of lent AVStream buffers. Client words are
// little-endian. Formats without samples of their own (S/PDIF data, MIDI bytes, unknown codes)
// read as silence and take nothing.
#pragma once

#include "wdm.h"
#include "zelusb/DirectCall.h"

namespace quel_usb {

// Bytes of one client sample of the format; 0 for formats that are not frame-wise PCM.
inline ULONG ClientSampleBytes(ULONG format)
{
    switch (format) {
    case ZEL_USB_SAMPLE_FORMAT_INT32:
        return 4;
    case ZEL_USB_SAMPLE_FORMAT_INT16:
        return 2;
    case ZEL_USB_SAMPLE_FORMAT_INT24:
        return 3;
    default:
        return 0;
    }
}

// The sample of client channel k of the frame at `frame`.
inline LONG ReadClientSample(ULONG format, const UCHAR* frame, ULONG k)
{
    switch (format) {
    case ZEL_USB_SAMPLE_FORMAT_INT32: {
        const UCHAR* p = frame + 4 * k;
        return static_cast<LONG>(static_cast<ULONG>(p[0]) | static_cast<ULONG>(p[1]) << 8 |
                                 static_cast<ULONG>(p[2]) << 16 | static_cast<ULONG>(p[3]) << 24);
    }
    case ZEL_USB_SAMPLE_FORMAT_INT16: {
        const UCHAR* p = frame + 2 * k;
        return static_cast<LONG>(static_cast<ULONG>(p[0]) << 16 | static_cast<ULONG>(p[1]) << 24);
    }
    case ZEL_USB_SAMPLE_FORMAT_INT24: {
        const UCHAR* p = frame + 3 * k;
        return static_cast<LONG>(static_cast<ULONG>(p[0]) << 8 | static_cast<ULONG>(p[1]) << 16 |
                                 static_cast<ULONG>(p[2]) << 24);
    }
    default:
        return 0;
    }
}

inline void WriteClientSample(ULONG format, UCHAR* frame, ULONG k, LONG sample)
{
    const ULONG bits = static_cast<ULONG>(sample);
    switch (format) {
    case ZEL_USB_SAMPLE_FORMAT_INT32: {
        UCHAR* p = frame + 4 * k;
        p[0] = static_cast<UCHAR>(bits);
        p[1] = static_cast<UCHAR>(bits >> 8);
        p[2] = static_cast<UCHAR>(bits >> 16);
        p[3] = static_cast<UCHAR>(bits >> 24);
        break;
    }
    case ZEL_USB_SAMPLE_FORMAT_INT16: {
        // The upper 16 bits of the sample.
        UCHAR* p = frame + 2 * k;
        p[0] = static_cast<UCHAR>(bits >> 16);
        p[1] = static_cast<UCHAR>(bits >> 24);
        break;
    }
    case ZEL_USB_SAMPLE_FORMAT_INT24: {
        UCHAR* p = frame + 3 * k;
        p[0] = static_cast<UCHAR>(bits >> 8);
        p[1] = static_cast<UCHAR>(bits >> 16);
        p[2] = static_cast<UCHAR>(bits >> 24);
        break;
    }
    default:
        break;
    }
}

}  // namespace quel_usb
