// Records and the callback interface of the direct-call interface between the USB audio driver
// and the AVStream driver.
//
// Unlike the control-code records these follow natural alignment: both drivers are built by the
// same compiler for the same width. Pointer fields make some of them width-dependent; every size
// and offset is checked below for the width being built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

static_assert(sizeof(void*) == 4 || sizeof(void*) == 8, "records are laid out for 32-bit and 64-bit builds only");

// The interface version that both sides check (6 x 256 + 19).
inline constexpr uint32_t ZEL_USB_AVS_INTERFACE_VERSION = 0x613;

inline constexpr uint32_t ZEL_USB_STREAM_MAP_ENTRIES = 16;
inline constexpr int8_t ZEL_USB_CHANNEL_NOT_MAPPED = -1;
inline constexpr uint32_t ZEL_USB_AVS_ENUMERATOR_LENGTH = 80;
inline constexpr uint32_t ZEL_USB_AVS_DEVICE_ID_LENGTH = 120;
inline constexpr uint32_t ZEL_USB_SOUND_DEVICE_NAME_LENGTH = 40;
inline constexpr uint32_t ZEL_USB_MAX_SOUND_DEVICES = 128;

// How the samples of a lent buffer are laid out.
typedef enum _ZEL_USB_SAMPLE_FORMAT : uint32_t {
    ZEL_USB_SAMPLE_FORMAT_INT32 = 0,      // 4 bytes per sample
    ZEL_USB_SAMPLE_FORMAT_INT16 = 1,      // 2 bytes per sample
    ZEL_USB_SAMPLE_FORMAT_INT24 = 2,      // 3 bytes per sample, least significant first
    ZEL_USB_SAMPLE_FORMAT_NON_AUDIO = 3,  // 16-bit words of S/PDIF data
    ZEL_USB_SAMPLE_FORMAT_BYTES = 1000,   // a MIDI byte stream
} ZEL_USB_SAMPLE_FORMAT, *PZEL_USB_SAMPLE_FORMAT;

typedef struct _ZEL_USB_STREAM_FORMAT {
    ZEL_USB_SAMPLE_FORMAT SampleFormat;
    uint32_t DeviceChannels;  // device channels served per client frame, in stream order
    uint32_t ClientChannels;  // channels per frame of the client buffer
    int8_t ChannelMap[ZEL_USB_STREAM_MAP_ENTRIES];  // device channel i -> client channel, or -1
} ZEL_USB_STREAM_FORMAT, *PZEL_USB_STREAM_FORMAT;

// A data buffer that the AVStream driver lends the USB driver. For MIDI capture the USB driver
// sets Length to the bytes written before it hands the buffer back.
typedef struct _ZEL_USB_CLIENT_BUFFER {
    void* Data;
    uint32_t Length;  // bytes
} ZEL_USB_CLIENT_BUFFER, *PZEL_USB_CLIENT_BUFFER;

typedef struct _ZEL_USB_AVS_DEVICE_INFO {
    uint32_t MinSampleRate;
    uint32_t MaxSampleRate;
    uint32_t SampleRate;
    uint32_t SamplesPerTransfer;
    uint32_t KsBufferSamples;
    char16_t Enumerator[ZEL_USB_AVS_ENUMERATOR_LENGTH];
    char16_t DeviceId[ZEL_USB_AVS_DEVICE_ID_LENGTH];
} ZEL_USB_AVS_DEVICE_INFO, *PZEL_USB_AVS_DEVICE_INFO;

typedef enum _ZEL_USB_SOUND_DEVICE_TYPE : uint32_t {
    ZEL_USB_SOUND_DEVICE_PCM_IN = 1,
    ZEL_USB_SOUND_DEVICE_PCM_OUT = 2,
    ZEL_USB_SOUND_DEVICE_MIDI_IN = 3,
    ZEL_USB_SOUND_DEVICE_MIDI_OUT = 4,
    ZEL_USB_SOUND_DEVICE_SPDIF_OUT = 5,
    ZEL_USB_SOUND_DEVICE_SPDIF_PAIR = 6,
} ZEL_USB_SOUND_DEVICE_TYPE, *PZEL_USB_SOUND_DEVICE_TYPE;

typedef struct _ZEL_USB_SOUND_DEVICE {
    ZEL_USB_SOUND_DEVICE_TYPE Type;
    uint32_t Channels;
    uint32_t Index;          // among the entries of its type, from 1
    uint32_t StreamId;
    uint32_t MidiPort;
    uint32_t SpdifStreamId;  // type 6 only
    uint32_t Reserved;
    uint32_t VolumeStreamId;
    uint32_t MuteStreamId;
    uint32_t VolumeStreamId2;
    uint32_t MuteStreamId2;
    char16_t Name[ZEL_USB_SOUND_DEVICE_NAME_LENGTH];
} ZEL_USB_SOUND_DEVICE, *PZEL_USB_SOUND_DEVICE;

// The sound devices of one USB device; the first NumberOfDevices entries are valid.
typedef struct _ZEL_USB_SOUND_DEVICE_LIST {
    uint32_t NumberOfDevices;
    ZEL_USB_SOUND_DEVICE Devices[ZEL_USB_MAX_SOUND_DEVICES];
} ZEL_USB_SOUND_DEVICE_LIST, *PZEL_USB_SOUND_DEVICE_LIST;

// The AVStream driver's callbacks, in this slot order. GetBuffer, ReleaseBuffer and CancelBuffer
// come at DISPATCH_LEVEL with the USB driver's spin lock held; the client must not block in them
// nor call back into the USB driver.
struct IZelUsbAvsClient {
    virtual uint32_t GetVersion() = 0;
    virtual PZEL_USB_CLIENT_BUFFER GetBuffer(void* streamContext) = 0;
    virtual void ReleaseBuffer(void* streamContext, PZEL_USB_CLIENT_BUFFER buffer) = 0;
    virtual void CancelBuffer(void* streamContext, PZEL_USB_CLIENT_BUFFER buffer) = 0;
    virtual void DeviceChanged(PZEL_USB_AVS_DEVICE_INFO info) = 0;

protected:
    ~IZelUsbAvsClient() = default;  // never deleted through the interface
};

// ---------------------------------------------------------------------------------------------
// Layout checks for the width being built.

#define ZEL_USB_DC_ASSERT_SIZE(record, size32, size64)                                           \
    static_assert(std::is_standard_layout_v<record> && std::is_trivially_copyable_v<record>,     \
                  #record " must be a plain record");                                            \
    static_assert(sizeof(record) == (sizeof(void*) == 8 ? (size64) : (size32)), #record " size")
#define ZEL_USB_DC_ASSERT_OFFSET(record, field, offset32, offset64) \
    static_assert(offsetof(record, field) == (sizeof(void*) == 8 ? (offset64) : (offset32)), #record "." #field " offset")

static_assert(sizeof(ZEL_USB_SAMPLE_FORMAT) == 4, "_ZEL_USB_SAMPLE_FORMAT is a uint32");
static_assert(sizeof(ZEL_USB_SOUND_DEVICE_TYPE) == 4, "_ZEL_USB_SOUND_DEVICE_TYPE is a uint32");

ZEL_USB_DC_ASSERT_SIZE(_ZEL_USB_STREAM_FORMAT, 28, 28);
ZEL_USB_DC_ASSERT_OFFSET(_ZEL_USB_STREAM_FORMAT, SampleFormat, 0, 0);
ZEL_USB_DC_ASSERT_OFFSET(_ZEL_USB_STREAM_FORMAT, DeviceChannels, 4, 4);
ZEL_USB_DC_ASSERT_OFFSET(_ZEL_USB_STREAM_FORMAT, ClientChannels, 8, 8);
ZEL_USB_DC_ASSERT_OFFSET(_ZEL_USB_STREAM_FORMAT, ChannelMap, 12, 12);

ZEL_USB_DC_ASSERT_SIZE(_ZEL_USB_CLIENT_BUFFER, 8, 16);
ZEL_USB_DC_ASSERT_OFFSET(_ZEL_USB_CLIENT_BUFFER, Data, 0, 0);
ZEL_USB_DC_ASSERT_OFFSET(_ZEL_USB_CLIENT_BUFFER, Length, 4, 8);

ZEL_USB_DC_ASSERT_SIZE(_ZEL_USB_AVS_DEVICE_INFO, 420, 420);
ZEL_USB_DC_ASSERT_OFFSET(_ZEL_USB_AVS_DEVICE_INFO, MinSampleRate, 0, 0);
ZEL_USB_DC_ASSERT_OFFSET(_ZEL_USB_AVS_DEVICE_INFO, MaxSampleRate, 4, 4);
ZEL_USB_DC_ASSERT_OFFSET(_ZEL_USB_AVS_DEVICE_INFO, SampleRate, 8, 8);
ZEL_USB_DC_ASSERT_OFFSET(_ZEL_USB_AVS_DEVICE_INFO, SamplesPerTransfer, 12, 12);
ZEL_USB_DC_ASSERT_OFFSET(_ZEL_USB_AVS_DEVICE_INFO, KsBufferSamples, 16, 16);
ZEL_USB_DC_ASSERT_OFFSET(_ZEL_USB_AVS_DEVICE_INFO, Enumerator, 20, 20);
ZEL_USB_DC_ASSERT_OFFSET(_ZEL_USB_AVS_DEVICE_INFO, DeviceId, 180, 180);

ZEL_USB_DC_ASSERT_SIZE(_ZEL_USB_SOUND_DEVICE, 124, 124);
ZEL_USB_DC_ASSERT_OFFSET(_ZEL_USB_SOUND_DEVICE, Type, 0 * 4, 0 * 4);
ZEL_USB_DC_ASSERT_OFFSET(_ZEL_USB_SOUND_DEVICE, Channels, 1 * 4, 1 * 4);
ZEL_USB_DC_ASSERT_OFFSET(_ZEL_USB_SOUND_DEVICE, Index, 2 * 4, 2 * 4);
ZEL_USB_DC_ASSERT_OFFSET(_ZEL_USB_SOUND_DEVICE, StreamId, 3 * 4, 3 * 4);
ZEL_USB_DC_ASSERT_OFFSET(_ZEL_USB_SOUND_DEVICE, MidiPort, 4 * 4, 4 * 4);
ZEL_USB_DC_ASSERT_OFFSET(_ZEL_USB_SOUND_DEVICE, SpdifStreamId, 5 * 4, 5 * 4);
ZEL_USB_DC_ASSERT_OFFSET(_ZEL_USB_SOUND_DEVICE, Reserved, 6 * 4, 6 * 4);
ZEL_USB_DC_ASSERT_OFFSET(_ZEL_USB_SOUND_DEVICE, VolumeStreamId, 7 * 4, 7 * 4);
ZEL_USB_DC_ASSERT_OFFSET(_ZEL_USB_SOUND_DEVICE, MuteStreamId, 8 * 4, 8 * 4);
ZEL_USB_DC_ASSERT_OFFSET(_ZEL_USB_SOUND_DEVICE, VolumeStreamId2, 9 * 4, 9 * 4);
ZEL_USB_DC_ASSERT_OFFSET(_ZEL_USB_SOUND_DEVICE, MuteStreamId2, 10 * 4, 10 * 4);
ZEL_USB_DC_ASSERT_OFFSET(_ZEL_USB_SOUND_DEVICE, Name, 11 * 4, 11 * 4);

ZEL_USB_DC_ASSERT_SIZE(_ZEL_USB_SOUND_DEVICE_LIST, 15876, 15876);
ZEL_USB_DC_ASSERT_OFFSET(_ZEL_USB_SOUND_DEVICE_LIST, Devices, 4, 4);

#undef ZEL_USB_DC_ASSERT_SIZE
#undef ZEL_USB_DC_ASSERT_OFFSET
