// The media-specific part of Kernel Streaming: the audio interface categories and names.
#pragma once

#include "ks.h"

// {6994AD04-93EF-11D0-A3CC-00A0C9223196}: every audio filter.
inline constexpr GUID KSCATEGORY_AUDIO = {0x6994ad04, 0x93ef, 0x11d0, {0xa3, 0xcc, 0x00, 0xa0, 0xc9, 0x22, 0x31, 0x96}};
// {65E8773D-8F56-11D0-A3B9-00A0C9223196}: filters that capture.
inline constexpr GUID KSCATEGORY_CAPTURE = {0x65e8773d, 0x8f56, 0x11d0, {0xa3, 0xb9, 0x00, 0xa0, 0xc9, 0x22, 0x31, 0x96}};
// {65E8773E-8F56-11D0-A3B9-00A0C9223196}: filters that render.
inline constexpr GUID KSCATEGORY_RENDER = {0x65e8773e, 0x8f56, 0x11d0, {0xa3, 0xb9, 0x00, 0xa0, 0xc9, 0x22, 0x31, 0x96}};
// {9B365890-165F-11D0-A195-0020AFD156E4}: the reference name of a filter.
inline constexpr GUID KSNAME_Filter = {0x9b365890, 0x165f, 0x11d0, {0xa1, 0x95, 0x00, 0x20, 0xaf, 0xd1, 0x56, 0xe4}};

// ---- data formats and ranges ----

// {73647561-0000-0010-8000-00AA00389B71}: audio data.
inline constexpr GUID KSDATAFORMAT_TYPE_AUDIO = {0x73647561, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
// {00000001-0000-0010-8000-00AA00389B71}: PCM samples (the audio subtype base with format tag 1).
inline constexpr GUID KSDATAFORMAT_SUBTYPE_PCM = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
// {6DBA3190-67BD-11CF-A0F7-0020AFD156E4}: an analog connection (bridge pins).
inline constexpr GUID KSDATAFORMAT_SUBTYPE_ANALOG = {0x6dba3190, 0x67bd, 0x11cf, {0xa0, 0xf7, 0x00, 0x20, 0xaf, 0xd1, 0x56, 0xe4}};
// {0F6417D6-C318-11D0-A43F-00A0C9223196}: no format block follows the header.
inline constexpr GUID KSDATAFORMAT_SPECIFIER_NONE = {0x0f6417d6, 0xc318, 0x11d0, {0xa4, 0x3f, 0x00, 0xa0, 0xc9, 0x22, 0x31, 0x96}};
// {05589F81-C356-11CE-BF01-00AA0055595A}: a WAVEFORMATEX follows the header.
inline constexpr GUID KSDATAFORMAT_SPECIFIER_WAVEFORMATEX = {0x05589f81, 0xc356, 0x11ce, {0xbf, 0x01, 0x00, 0xaa, 0x00, 0x55, 0x59, 0x5a}};
// {518590A2-A184-11D0-8522-00C04FD9BAF3}: a DirectSound buffer description follows the header.
inline constexpr GUID KSDATAFORMAT_SPECIFIER_DSOUND = {0x518590a2, 0xa184, 0x11d0, {0x85, 0x22, 0x00, 0xc0, 0x4f, 0xd9, 0xba, 0xf3}};
// {E725D360-62CC-11CF-A5D6-28DB04C10000}: music data.
inline constexpr GUID KSDATAFORMAT_TYPE_MUSIC = {0xe725d360, 0x62cc, 0x11cf, {0xa5, 0xd6, 0x28, 0xdb, 0x04, 0xc1, 0x00, 0x00}};
// {1D262760-E957-11CF-A5D6-28DB04C10000}: MIDI bytes.
inline constexpr GUID KSDATAFORMAT_SUBTYPE_MIDI = {0x1d262760, 0xe957, 0x11cf, {0xa5, 0xd6, 0x28, 0xdb, 0x04, 0xc1, 0x00, 0x00}};
// {86C92E60-62E8-11CF-A5D6-28DB04C10000}: a MIDI port (as opposed to a synthesizer).
inline constexpr GUID KSMUSIC_TECHNOLOGY_PORT = {0x86c92e60, 0x62e8, 0x11cf, {0xa5, 0xd6, 0x28, 0xdb, 0x04, 0xc1, 0x00, 0x00}};

typedef struct _KSDATARANGE_AUDIO {
    KSDATARANGE DataRange;
    ULONG MaximumChannels;
    ULONG MinimumBitsPerSample;
    ULONG MaximumBitsPerSample;
    ULONG MinimumSampleFrequency;
    ULONG MaximumSampleFrequency;
} KSDATARANGE_AUDIO, *PKSDATARANGE_AUDIO;
static_assert(sizeof(KSDATARANGE_AUDIO) == 88, "KSDATARANGE_AUDIO is 88 bytes");

typedef struct _KSDATARANGE_MUSIC {
    KSDATARANGE DataRange;
    GUID Technology;
    ULONG Channels;
    ULONG Notes;
    ULONG ChannelMask;
} KSDATARANGE_MUSIC, *PKSDATARANGE_MUSIC;
static_assert(sizeof(KSDATARANGE_MUSIC) == 96, "KSDATARANGE_MUSIC is 96 bytes");

// The header of each event in a music stream's frame: the event's time after the previous one, its
// byte count, then the bytes; the next event starts at the next multiple of 4 bytes.
typedef struct _KSMUSICFORMAT {
    ULONG TimeDeltaMs;
    ULONG ByteCount;
} KSMUSICFORMAT, *PKSMUSICFORMAT;
static_assert(sizeof(KSMUSICFORMAT) == 8, "KSMUSICFORMAT is 8 bytes");

// ---- pin interfaces, categories and names ----

// {1A8766A0-62CE-11CF-A5D6-28DB04C10000}
inline constexpr GUID KSINTERFACESETID_Standard = {0x1a8766a0, 0x62ce, 0x11cf, {0xa5, 0xd6, 0x28, 0xdb, 0x04, 0xc1, 0x00, 0x00}};
// {3A13EB40-30A7-11D0-A5D6-28DB04C10000}
inline constexpr GUID KSINTERFACESETID_Media = {0x3a13eb40, 0x30a7, 0x11d0, {0xa5, 0xd6, 0x28, 0xdb, 0x04, 0xc1, 0x00, 0x00}};
#define KSINTERFACE_STANDARD_STREAMING 0
#define KSINTERFACE_STANDARD_LOOPED_STREAMING 1
#define KSINTERFACE_MEDIA_MUSIC 0

// {DFF21FE3-F70F-11D0-B917-00A0C9223196}
inline constexpr GUID KSNODETYPE_LINE_CONNECTOR = {0xdff21fe3, 0xf70f, 0x11d0, {0xb9, 0x17, 0x00, 0xa0, 0xc9, 0x22, 0x31, 0x96}};
// {DFF21CE1-F70F-11D0-B917-00A0C9223196}
inline constexpr GUID KSNODETYPE_SPEAKER = {0xdff21ce1, 0xf70f, 0x11d0, {0xb9, 0x17, 0x00, 0xa0, 0xc9, 0x22, 0x31, 0x96}};
// {DFF21FE5-F70F-11D0-B917-00A0C9223196}
inline constexpr GUID KSNODETYPE_SPDIF_INTERFACE = {0xdff21fe5, 0xf70f, 0x11d0, {0xb9, 0x17, 0x00, 0xa0, 0xc9, 0x22, 0x31, 0x96}};
// {02B223C0-C557-11D0-8A2B-00A0C9255AC1}
inline constexpr GUID KSNODETYPE_MUTE = {0x02b223c0, 0xc557, 0x11d0, {0x8a, 0x2b, 0x00, 0xa0, 0xc9, 0x25, 0x5a, 0xc1}};
// {3A5ACC00-C557-11D0-8A2B-00A0C9255AC1}
inline constexpr GUID KSNODETYPE_VOLUME = {0x3a5acc00, 0xc557, 0x11d0, {0x8a, 0x2b, 0x00, 0xa0, 0xc9, 0x25, 0x5a, 0xc1}};
// {4D837FE0-C555-11D0-8A2B-00A0C9255AC1}
inline constexpr GUID KSNODETYPE_ADC = {0x4d837fe0, 0xc555, 0x11d0, {0x8a, 0x2b, 0x00, 0xa0, 0xc9, 0x25, 0x5a, 0xc1}};
// {507AE360-C554-11D0-8A2B-00A0C9255AC1}
inline constexpr GUID KSNODETYPE_DAC = {0x507ae360, 0xc554, 0x11d0, {0x8a, 0x2b, 0x00, 0xa0, 0xc9, 0x25, 0x5a, 0xc1}};
// {DA441A60-C556-11D0-8A2B-00A0C9255AC1}
inline constexpr GUID KSNODETYPE_SUM = {0xda441a60, 0xc556, 0x11d0, {0x8a, 0x2b, 0x00, 0xa0, 0xc9, 0x25, 0x5a, 0xc1}};

// {185FEDE4-9905-11D1-95A9-00C04FB925D3}
inline constexpr GUID KSAUDFNAME_MASTER_MUTE = {0x185fede4, 0x9905, 0x11d1, {0x95, 0xa9, 0x00, 0xc0, 0x4f, 0xb9, 0x25, 0xd3}};
// {185FEDE3-9905-11D1-95A9-00C04FB925D3}
inline constexpr GUID KSAUDFNAME_MASTER_VOLUME = {0x185fede3, 0x9905, 0x11d1, {0x95, 0xa9, 0x00, 0xc0, 0x4f, 0xb9, 0x25, 0xd3}};

// ---- node properties (KSPROPSETID_Audio with KSPROPERTY_TYPE_TOPOLOGY) ----

#define KSPROPERTY_AUDIO_VOLUMELEVEL 4
#define KSPROPERTY_AUDIO_MUTE 13
#define KSPROPERTY_AUDIO_CPU_RESOURCES 33
// The node's work is done by the device, not on the host's processor.
#define KSAUDIO_CPU_RESOURCES_NOT_HOST_CPU 0x00000000

// A node property request, and one that addresses a channel of the node (-1: all channels).
typedef struct _KSNODEPROPERTY {
    KSPROPERTY Property;
    ULONG NodeId;
    ULONG Reserved;
} KSNODEPROPERTY, *PKSNODEPROPERTY;
static_assert(sizeof(KSNODEPROPERTY) == 32, "KSNODEPROPERTY is 32 bytes");

typedef struct _KSNODEPROPERTY_AUDIO_CHANNEL {
    KSNODEPROPERTY NodeProperty;
    LONG Channel;
    ULONG Reserved;
} KSNODEPROPERTY_AUDIO_CHANNEL, *PKSNODEPROPERTY_AUDIO_CHANNEL;
static_assert(sizeof(KSNODEPROPERTY_AUDIO_CHANNEL) == 40, "KSNODEPROPERTY_AUDIO_CHANNEL is 40 bytes");

// ---- pin property sets ----

// {45FFAAA0-6E1B-11D0-BCF2-444553540000}
inline constexpr GUID KSPROPSETID_Audio = {0x45ffaaa0, 0x6e1b, 0x11d0, {0xbc, 0xf2, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
#define KSPROPERTY_AUDIO_POSITION 5
// {2F2C8DDD-4198-4FAC-BA29-61BB05B7DE06}
inline constexpr GUID KSPROPSETID_DrmAudioStream = {0x2f2c8ddd, 0x4198, 0x4fac, {0xba, 0x29, 0x61, 0xbb, 0x05, 0xb7, 0xde, 0x06}};
#define KSPROPERTY_DRMAUDIOSTREAM_CONTENTID 0

// The value of KSPROPERTY_AUDIO_POSITION: byte offsets in the pin's stream.
typedef struct _KSAUDIO_POSITION {
    ULONGLONG PlayOffset;
    ULONGLONG WriteOffset;
} KSAUDIO_POSITION, *PKSAUDIO_POSITION;
static_assert(sizeof(KSAUDIO_POSITION) == 16, "KSAUDIO_POSITION is 16 bytes");

// The value of KSPROPERTY_DRMAUDIOSTREAM_CONTENTID (sent by the system's DRM component, in kernel
// mode): the content's id and the rights it grants.
typedef struct _DRMRIGHTS {
    LONG CopyProtect;  // a Win32 BOOL
    ULONG Reserved;
    LONG DigitalOutputDisable;
} DRMRIGHTS, *PDRMRIGHTS;

typedef struct _KSDRMAUDIOSTREAM_CONTENTID {
    ULONG ContentId;
    DRMRIGHTS DrmRights;
} KSDRMAUDIOSTREAM_CONTENTID, *PKSDRMAUDIOSTREAM_CONTENTID;
static_assert(sizeof(KSDRMAUDIOSTREAM_CONTENTID) == 16, "KSDRMAUDIOSTREAM_CONTENTID is 16 bytes");
