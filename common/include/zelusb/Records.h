// Records carried by the control codes of the control device and of the device handle.
//
// Little-endian, packed without alignment gaps. Text fields are fixed arrays of single-byte
// characters with a terminating zero inside the array. A field that holds a user-mode address
// or a handle is pointer-sized, so such a record has one size per width and the driver accepts
// only the size of its own width. Every record's size and the offset of every field is
// checked below at compile time, for the width being built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

// The layout checks below choose between two expected numbers by testing for 8-byte pointers and
// otherwise take the 32-bit one. Any other pointer size would be measured against the wrong
// numbers, so it is stopped here first.
static_assert(sizeof(void*) == 4 || sizeof(void*) == 8, "records are laid out for 32-bit and 64-bit builds only");

// Array limits of the records.
inline constexpr uint32_t ZEL_USB_NAME_LENGTH = 40;                // every name and nickname, terminator included
// These limits are part of the binary layout, not tuning values: changing one alters the size of
// each record that uses it and moves the fields behind the array, so driver and clients have to be
// rebuilt together and the layout checks adjusted.
inline constexpr uint32_t ZEL_USB_DEVICE_ID_TEXT_LENGTH = 256;
inline constexpr uint32_t ZEL_USB_INSTANCE_ID_LENGTH = 80;
// Sizes the rate table of three records: the ASIO driver information, the sample rates and the
// plug status. The last is nested four times in the stream status, so one more rate would add 16
// bytes there.
inline constexpr uint32_t ZEL_USB_MAX_SAMPLE_RATES = 8;
inline constexpr uint32_t ZEL_USB_MAX_DEVICES = 64;
// Each direction has its own array of this length, so 256 input and 256 output channels can be
// listed together.
inline constexpr uint32_t ZEL_USB_MAX_CHANNELS_PER_DIRECTION = 256;
inline constexpr uint32_t ZEL_USB_MAX_BUNDLES_PER_DIRECTION = 128;
inline constexpr uint32_t ZEL_USB_MAX_CLOCK_SOURCES = 16;
// Limits one bundle. With 56 bytes per channel entry, the 16 entries take 896 of the 908 bytes of
// _ZEL_USB_CHANNEL_BUNDLE.
inline constexpr uint32_t ZEL_USB_MAX_BUNDLE_CHANNELS = 16;
inline constexpr uint32_t ZEL_USB_MAX_ISO_STREAMS = 16;            // per direction
// Counts bits, but the record stores each bit in a byte of its own, so this is also the array
// length in bytes. Packed eight to a byte, the same block would need 24 bytes.
inline constexpr uint32_t ZEL_USB_SPDIF_CHANNEL_STATUS_BITS = 192; // one IEC 60958 channel-status block
inline constexpr uint32_t ZEL_USB_BUNDLE_CHANNEL_STATE_WORDS = 7;
inline constexpr uint32_t ZEL_USB_ASIO_SESSION_WORDS = 4;

#pragma pack(push, 1)

// Direction of a channel or stream.
typedef enum _ZEL_USB_DIRECTION : uint32_t {
    // The enum has a fixed 32-bit underlying type, so it fills a whole word of a record and can
    // hold values other than the two listed. A zero-filled record reads as input.
    ZEL_USB_DIRECTION_INPUT = 0,   // capture, from the device
    ZEL_USB_DIRECTION_OUTPUT = 1,  // playback, to the device
} ZEL_USB_DIRECTION, *PZEL_USB_DIRECTION;

// ---------------------------------------------------------------------------------------------
// Driver information (control device and device handle).

inline constexpr uint8_t ZEL_USB_INTERFACE_MAJOR_VERSION = 3;  // clients refuse any other major version
inline constexpr uint8_t ZEL_USB_INTERFACE_MINOR_VERSION = 0;
// Driver version 6.19. ZEL_USB_AVS_INTERFACE_VERSION in DirectCall.h holds the same two numbers as
// 6 x 256 + 19 = 0x613, but as a constant of its own, so changing one does not change the other.
inline constexpr uint8_t ZEL_USB_DRIVER_MAJOR_VERSION = 6;
inline constexpr uint8_t ZEL_USB_DRIVER_MINOR_VERSION = 19;
inline constexpr uint32_t ZEL_USB_DRIVER_BUILD_NUMBER = 0;
// A bit to be tested with a mask, not a value to compare the whole Flags word with. It tells a
// client whether the trace-mask codes can be expected to work, because a release driver completes
// those as unknown.
inline constexpr uint32_t ZEL_USB_DRIVER_FLAG_DEBUG_BUILD = 0x00000001;

// The interface major version is the first byte, so a client can check it before it relies on the
// rest of the layout.
typedef struct _ZEL_USB_DRIVER_INFO {
    uint8_t InterfaceMajorVersion;
    uint8_t InterfaceMinorVersion;
    uint8_t DriverMajorVersion;
    uint8_t DriverMinorVersion;
    uint32_t DriverBuildNumber;
    uint32_t Flags;  // ZEL_USB_DRIVER_FLAG_
} ZEL_USB_DRIVER_INFO, *PZEL_USB_DRIVER_INFO;

// ---------------------------------------------------------------------------------------------
// ASIO client records.

typedef struct _ZEL_USB_ASIO_DRIVER_INFO {
    uint32_t CurrentSampleRate;                    // Hz
    // Says how many entries of SampleRates are valid. With a count of 6, entries 6 and 7 keep
    // whatever the buffer held before, so a reader must stop at the count and not look for a zero.
    uint32_t NumberOfSampleRates;
    uint32_t SampleRates[ZEL_USB_MAX_SAMPLE_RATES];  // table order; unused entries untouched
    uint32_t SamplesPerIsoTransfer;
    // With 48 samples per transfer, for example, this is 96.
    uint32_t MinimumKsBufferSamples;               // twice the samples per transfer
    uint32_t AsioBufferSamples;                    // effective ASIO buffer size
    // Holds at most 39 characters, because the terminator takes one of the 40 bytes. The first
    // listed device is the one with the smallest rank.
    char ClockSourceName[ZEL_USB_NAME_LENGTH];     // current clock source of the first listed device
} ZEL_USB_ASIO_DRIVER_INFO, *PZEL_USB_ASIO_DRIVER_INFO;

// Both arrays have a fixed length, so the output count stays at offset 1028 however few input
// channels exist. Each count covers only the array right behind it.
typedef struct _ZEL_USB_CHANNEL_LISTS {
    uint32_t NumberOfInputChannels;
    uint32_t InputChannelIds[ZEL_USB_MAX_CHANNELS_PER_DIRECTION];
    uint32_t NumberOfOutputChannels;
    uint32_t OutputChannelIds[ZEL_USB_MAX_CHANNELS_PER_DIRECTION];
} ZEL_USB_CHANNEL_LISTS, *PZEL_USB_CHANNEL_LISTS;

// Describes one channel. DeviceId links the channel to an entry of the device list, so channels of
// several devices can be told apart even when their display names are the same.
typedef struct _ZEL_USB_ASIO_CHANNEL_INFO {
    uint32_t ChannelId;
    ZEL_USB_DIRECTION Direction;
    uint32_t Reserved;  // 0
    uint32_t DeviceId;
    char DisplayName[ZEL_USB_NAME_LENGTH];
} ZEL_USB_ASIO_CHANNEL_INFO, *PZEL_USB_ASIO_CHANNEL_INFO;

// Given in samples, so turning them into time needs the current sample rate: 480 samples are 10 ms
// at 48000 Hz, but 5 ms at 96000 Hz.
typedef struct _ZEL_USB_LATENCIES {
    uint32_t InputLatency;   // samples
    uint32_t OutputLatency;  // samples
} ZEL_USB_LATENCIES, *PZEL_USB_LATENCIES;

// Lives in the ASIO client's memory and is never carried in a request: the driver maps it.
typedef struct _ZEL_USB_BUFFER_SWITCH_COUNTERS {
    // Each counter is incremented by one side only. Their unsigned difference is the number of
    // switches still unacknowledged, and it survives wrap-around: issued 1 minus acknowledged
    // 0xFFFFFFFF is 2.
    uint32_t BuffersIssued;        // incremented by the driver
    // The packing gives this type an alignment of 1, so declaring such a variable does not by
    // itself place the counters on a 4-byte boundary, which interlocked access relies on.
    uint32_t BuffersAcknowledged;  // incremented by the client
} ZEL_USB_BUFFER_SWITCH_COUNTERS, *PZEL_USB_BUFFER_SWITCH_COUNTERS;

// Hands the driver everything it needs to signal a client: where to count, what to signal and how
// long a period is. The address and the handle have a meaning only in the process that sends the
// request.
typedef struct _ZEL_USB_BUFFER_SWITCH {
    PZEL_USB_BUFFER_SWITCH_COUNTERS Counters;  // user address
    void* BufferEvent;                         // handle of an event in the calling process
    // Follows two pointer-sized fields, so it sits at offset 8 in a 32-bit build and at 16 in a
    // 64-bit build.
    uint32_t BufferSamples;                    // the ASIO period
} ZEL_USB_BUFFER_SWITCH, *PZEL_USB_BUFFER_SWITCH;

// ASIO buffers are exchanged in 32-bit samples, so a half buffer of 512 samples is 2048 bytes and
// the block with both halves is 4096.
inline constexpr uint32_t ZEL_USB_ASIO_BYTES_PER_SAMPLE = 4;

// Describes the double buffer of one channel. The three words in front put the pointer at offset
// 12, which is not a multiple of 8; natural alignment would move it to 16 in a 64-bit build, and
// only the packing prevents that.
typedef struct _ZEL_USB_CHANNEL_BUFFER {
    uint32_t ChannelId;
    // Covers one half only. For a period of 256 samples it is 256 x 4 = 1024, and Buffer then has
    // to span 2048 bytes.
    uint32_t BytesPerHalfBuffer;
    uint32_t BytesPerSample;  // must be ZEL_USB_ASIO_BYTES_PER_SAMPLE
    void* Buffer;             // user address of both halves, one block of twice the half size
} ZEL_USB_CHANNEL_BUFFER, *PZEL_USB_CHANNEL_BUFFER;

typedef struct _ZEL_USB_CLIENT_COUNTS {
    // The two fields count different things, handles here and streams below, so their sum is not a
    // number of applications.
    uint32_t AsioClients;  // control-device handles registered as ASIO clients
    uint32_t AvsStreams;   // streams open through the AVStream direct-call interface
} ZEL_USB_CLIENT_COUNTS, *PZEL_USB_CLIENT_COUNTS;

// ---------------------------------------------------------------------------------------------
// Single-value records.

typedef struct _ZEL_USB_CHANNEL_ID {
    // Channel, device and bundle ids travel in separate record types of the same 4 bytes. A length
    // check therefore cannot notice that the wrong kind of id was sent; only looking the id up
    // can.
    uint32_t ChannelId;
} ZEL_USB_CHANNEL_ID, *PZEL_USB_CHANNEL_ID;

typedef struct _ZEL_USB_DEVICE_ID {
    uint32_t DeviceId;
} ZEL_USB_DEVICE_ID, *PZEL_USB_DEVICE_ID;

typedef struct _ZEL_USB_BUNDLE_ID {
    uint32_t BundleId;
} ZEL_USB_BUNDLE_ID, *PZEL_USB_BUNDLE_ID;

typedef struct _ZEL_USB_PREPEND_DEVICE_NAME {
    // Test it against 0, not against 1, since any non-zero value means on.
    uint32_t PrependDeviceNameToDisplayName;  // 0 or non-zero
} ZEL_USB_PREPEND_DEVICE_NAME, *PZEL_USB_PREPEND_DEVICE_NAME;

typedef struct _ZEL_USB_NOTIFICATION_EVENT {
    // The only field, so the record is 4 bytes in a 32-bit build and 8 in a 64-bit build. A handle
    // is valid only within the process that owns it, so it cannot be passed on to another client
    // as a number.
    void* Event;  // handle of an event in the calling process
} ZEL_USB_NOTIFICATION_EVENT, *PZEL_USB_NOTIFICATION_EVENT;

// ---------------------------------------------------------------------------------------------
// Notification queue entry; codes in Events.h.

typedef struct _ZEL_USB_EVENT {
    // One of the ZEL_USB_EVENT_ codes, such as 3 for a changed configuration. As the values below
    // carry no detail, a client has to query the settings again to learn what changed.
    uint32_t Code;
    // Both values are 0 for the events defined in Events.h, so a reader must decide by Code alone.
    uint32_t Value1;
    uint32_t Value2;
} ZEL_USB_EVENT, *PZEL_USB_EVENT;

// ---------------------------------------------------------------------------------------------
// Devices, configuration and settings.

typedef struct _ZEL_USB_DEVICE_LIST {
    // At most ZEL_USB_MAX_DEVICES; the entries from this index on are not part of the list.
    uint32_t NumberOfDevices;
    // The order matters beyond display: the first entry is the device whose clock source name
    // appears in the ASIO driver information and whose clock the automatic sample-rate mode
    // follows.
    uint32_t DeviceIds[ZEL_USB_MAX_DEVICES];  // ascending rank
} ZEL_USB_DEVICE_LIST, *PZEL_USB_DEVICE_LIST;

// Lists bundles by id only; the type and the channels of each one are in _ZEL_USB_CHANNEL_BUNDLE.
// As with the channel lists, the output part starts at a fixed offset, here 516.
typedef struct _ZEL_USB_CONFIGURATION {
    uint32_t NumberOfInputBundles;
    uint32_t InputBundleIds[ZEL_USB_MAX_BUNDLES_PER_DIRECTION];
    uint32_t NumberOfOutputBundles;
    uint32_t OutputBundleIds[ZEL_USB_MAX_BUNDLES_PER_DIRECTION];
} ZEL_USB_CONFIGURATION, *PZEL_USB_CONFIGURATION;

// With this mode MasterDeviceId has no meaning and must not be taken for a device, even if it
// matches an id.
inline constexpr uint32_t ZEL_USB_DOMAIN_SYNCH_COMPUTER_MASTER = 0;
inline constexpr uint32_t ZEL_USB_DOMAIN_SYNCH_DEVICE_MASTER = 1;

typedef struct _ZEL_USB_CLOCK_MASTER {
    uint32_t Reserved;         // 0
    uint32_t DomainSynchMode;  // ZEL_USB_DOMAIN_SYNCH_
    // An id as found in the device list, not an index into it.
    uint32_t MasterDeviceId;   // meaningful in device-master mode only
} ZEL_USB_CLOCK_MASTER, *PZEL_USB_CLOCK_MASTER;

inline constexpr uint32_t ZEL_USB_SAMPLE_RATE_SELECTION_MANUAL = 0;     // the rate the user set
// The first device is the one with the smallest rank, so changing ranks can change which clock is
// followed.
inline constexpr uint32_t ZEL_USB_SAMPLE_RATE_SELECTION_AUTOMATIC = 1;  // follow the first device's clock

// Holds the selection mode only; the rate itself travels in _ZEL_USB_SAMPLE_RATES and
// _ZEL_USB_SAMPLE_RATE.
typedef struct _ZEL_USB_SAMPLE_RATE_MODE {
    uint32_t Reserved;                 // 0
    uint32_t SampleRateSelectionMode;  // ZEL_USB_SAMPLE_RATE_SELECTION_
} ZEL_USB_SAMPLE_RATE_MODE, *PZEL_USB_SAMPLE_RATE_MODE;

// The rate table has the same form as in the ASIO driver information, but the leading reserved
// word moves the current rate to offset 4, so the two records cannot be read through one type.
typedef struct _ZEL_USB_SAMPLE_RATES {
    uint32_t Reserved;  // 0
    uint32_t CurrentSampleRate;
    uint32_t NumberOfSampleRates;
    uint32_t SampleRates[ZEL_USB_MAX_SAMPLE_RATES];  // table order
} ZEL_USB_SAMPLE_RATES, *PZEL_USB_SAMPLE_RATES;

typedef struct _ZEL_USB_SAMPLE_RATE {
    // Keeps SampleRate at offset 4, where _ZEL_USB_SAMPLE_RATES has its current rate.
    uint32_t Reserved;  // ignored
    uint32_t SampleRate;
} ZEL_USB_SAMPLE_RATE, *PZEL_USB_SAMPLE_RATE;

// Used both for the current source and for the entries of the source list, so the two can be
// matched by ClockId.
typedef struct _ZEL_USB_CLOCK_SOURCE {
    uint32_t Reserved;  // 0
    // Only 0 to 255 can occur. USB audio reserves entity id 0, so a zero here means that there is
    // no source.
    uint32_t ClockId;   // clock entity id of the audio function, a byte widened
    char Name[ZEL_USB_NAME_LENGTH];
} ZEL_USB_CLOCK_SOURCE, *PZEL_USB_CLOCK_SOURCE;

// The set code reads only DeviceId, CurrentClockSource.Reserved and CurrentClockSource.ClockId.
typedef struct _ZEL_USB_DEVICE_SYNCH_MODE_INFO {
    // This word, the reserved word and the clock id of the current source are the 12 bytes that
    // the set code reads, which is why the current source stands in front of the count and the
    // list.
    uint32_t DeviceId;
    ZEL_USB_CLOCK_SOURCE CurrentClockSource;  // all zero when the device has no current source
    // Number of valid entries in ClockSources, up to 16. The current source is a separate copy at
    // offset 4 and does not take a place in the list.
    uint32_t NumberOfClockSources;
    ZEL_USB_CLOCK_SOURCE ClockSources[ZEL_USB_MAX_CLOCK_SOURCES];
} ZEL_USB_DEVICE_SYNCH_MODE_INFO, *PZEL_USB_DEVICE_SYNCH_MODE_INFO;

// The set code's input: the head of the record up to the current source's clock id.
inline constexpr uint32_t ZEL_USB_DEVICE_SYNCH_MODE_SET_LENGTH = 12;

// The set code takes Rank and Nickname only.
typedef struct _ZEL_USB_DEVICE_PROPERTIES {
    uint32_t DeviceId;
    // Decides the order of the device list: a device with rank 1 comes before one with rank 2. It
    // can be set, so the order belongs to the user and not to the bus.
    uint32_t Rank;  // smaller ranks first
    // USB vendor and product ids are 16-bit values, so the upper halves of these two words stay 0.
    uint32_t VendorId;
    uint32_t ProductId;
    char Manufacturer[ZEL_USB_NAME_LENGTH];
    char Product[ZEL_USB_NAME_LENGTH];
    // Can be set, unlike the three other names. The text fills bytes 96 to 135 of the record, and
    // a text of 40 characters or more does not fit because the terminator must lie inside the
    // array.
    char Nickname[ZEL_USB_NAME_LENGTH];
    char SerialNumber[ZEL_USB_NAME_LENGTH];
    // Text of up to 255 characters, not to be confused with the numeric DeviceId at the start of
    // the record, which is what the other records refer to.
    char DeviceIdText[ZEL_USB_DEVICE_ID_TEXT_LENGTH];
    char InstanceId[ZEL_USB_INSTANCE_ID_LENGTH];
} ZEL_USB_DEVICE_PROPERTIES, *PZEL_USB_DEVICE_PROPERTIES;

// The states are not consecutive, as 1 and 2 are not defined here, so they cannot serve as an
// index into a table without a check.
inline constexpr uint32_t ZEL_USB_PLUG_STATE_NOT_CONNECTED = 0;
inline constexpr uint32_t ZEL_USB_PLUG_STATE_CONNECTED = 3;
inline constexpr uint32_t ZEL_USB_PLUG_STATE_CONNECT_FAILED = 4;
// Needs the signed type of IsoStreamNumber: read as unsigned it would appear as 0xFFFFFFFF, and 0
// is not free to stand for "none".
inline constexpr int32_t ZEL_USB_NO_ISO_STREAM = -1;

// State of one plug. The same 52-byte block serves audio and synch plugs in both directions, so a
// reader can handle all four with one function.
typedef struct _ZEL_USB_PLUG_STATUS {
    uint32_t State;          // ZEL_USB_PLUG_STATE_
    uint32_t ErrorCode;      // a ZEL_USB_STATUS_ code
    int32_t IsoStreamNumber; // ZEL_USB_NO_ISO_STREAM when none
    uint32_t CurrentSampleRate;
    // Limits the reading of SampleRates below, as in the other records with a rate table.
    uint32_t NumberOfSampleRates;
    uint32_t SampleRates[ZEL_USB_MAX_SAMPLE_RATES];
} ZEL_USB_PLUG_STATUS, *PZEL_USB_PLUG_STATUS;

// One state word and four plug blocks, 4 + 4 x 52 = 212 bytes.
typedef struct _ZEL_USB_DEVICE_STREAM_STATUS {
    uint32_t DeviceState;  // the device's child state
    // Out comes before in here, the reverse of the channel lists, the configuration, the latencies
    // and the iso statistics. Copying the usual order would swap playback and capture without any
    // size error.
    ZEL_USB_PLUG_STATUS AudioOutPlug;
    ZEL_USB_PLUG_STATUS AudioInPlug;
    ZEL_USB_PLUG_STATUS SynchOutPlug;
    ZEL_USB_PLUG_STATUS SynchInPlug;
} ZEL_USB_DEVICE_STREAM_STATUS, *PZEL_USB_DEVICE_STREAM_STATUS;

// ---------------------------------------------------------------------------------------------
// Channels and channel bundles.

// The set code takes Nickname only.
typedef struct _ZEL_USB_CHANNEL_PROPERTIES {
    uint32_t ChannelId;
    uint32_t DeviceId;
    ZEL_USB_DIRECTION Direction;
    // Separate from the nickname, so setting a nickname leaves the hardware name available.
    char HardwareName[ZEL_USB_NAME_LENGTH];
    char Nickname[ZEL_USB_NAME_LENGTH];
} ZEL_USB_CHANNEL_PROPERTIES, *PZEL_USB_CHANNEL_PROPERTIES;

// Kind of a single channel. These numbers are unrelated to the bundle types further down: MIDI is
// 3 here but 200 there, so the two must not be compared with each other.
inline constexpr uint32_t ZEL_USB_CHANNEL_KIND_PCM = 1;
inline constexpr uint32_t ZEL_USB_CHANNEL_KIND_SPDIF = 2;
inline constexpr uint32_t ZEL_USB_CHANNEL_KIND_MIDI = 3;

// One entry of a bundle: identity first, then how often the channel is open, then stream position
// and further state. Every field is a 32-bit word, so the entry is 14 words or 56 bytes.
typedef struct _ZEL_USB_BUNDLE_CHANNEL {
    uint32_t ChannelId;
    uint32_t ChannelKind;  // ZEL_USB_CHANNEL_KIND_
    // ASIO and AVStream opens are counted apart, so a channel is unused only when this count and
    // the next are both 0.
    uint32_t AsioOpenCount;
    uint32_t AvsOpenCount;
    // Belongs to the bundle's stream and not to the single channel, so it can be 1 for a channel
    // whose own open counts are 0.
    uint32_t StreamStarted;       // 1 while the bundle's stream runs for at least one client
    // Only 0 to 255 can occur. It counts within the device's streams, so it is not the position of
    // this entry in the Channels array.
    uint32_t StreamChannelIndex;  // channel index within the device's streams, a byte widened
    uint32_t ChannelIndex;
    // Seven words passed on without names, filling bytes 28 to 55. Their order follows the
    // channel's own fields, so reordering those changes what a client reads here.
    uint32_t ChannelState[ZEL_USB_BUNDLE_CHANNEL_STATE_WORDS];  // further words of the channel, in field order
} ZEL_USB_BUNDLE_CHANNEL, *PZEL_USB_BUNDLE_CHANNEL;

// The types fall into groups with gaps between them: 1 to 3 for PCM, 100 and 101 for S/PDIF, 200
// for MIDI. The gaps leave numbers free for new types within a group.
inline constexpr uint32_t ZEL_USB_BUNDLE_TYPE_PCM_MONO = 1;
inline constexpr uint32_t ZEL_USB_BUNDLE_TYPE_PCM_STEREO = 2;
// The array in _ZEL_USB_CHANNEL_BUNDLE limits such a bundle to 16 channels; the exact number is in
// NumberOfChannels, not in the type.
inline constexpr uint32_t ZEL_USB_BUNDLE_TYPE_PCM_MULTICHANNEL = 3;
inline constexpr uint32_t ZEL_USB_BUNDLE_TYPE_SPDIF_TRANSPARENT = 100;
inline constexpr uint32_t ZEL_USB_BUNDLE_TYPE_SPDIF_PCM = 101;
inline constexpr uint32_t ZEL_USB_BUNDLE_TYPE_MIDI = 200;

// Expands one id of the configuration record. The record has its full 908 bytes even for a mono
// bundle, where only Channels[0] is valid.
typedef struct _ZEL_USB_CHANNEL_BUNDLE {
    uint32_t BundleId;
    uint32_t BundleType;  // ZEL_USB_BUNDLE_TYPE_
    uint32_t NumberOfChannels;
    ZEL_USB_BUNDLE_CHANNEL Channels[ZEL_USB_MAX_BUNDLE_CHANNELS];
} ZEL_USB_CHANNEL_BUNDLE, *PZEL_USB_CHANNEL_BUNDLE;

// One byte (0 or 1) per IEC 60958 channel-status bit, bit 0 first.
typedef struct _ZEL_USB_SPDIF_CHANNEL_STATUS {
    // A bundle id and not a channel id: the two blocks below belong to the one S/PDIF stream of
    // the bundle.
    uint32_t BundleId;
    // Bit n is the byte at index n. Bit 25, for example, is BlockABits[25] at record offset 29,
    // whereas in a packed block it would be bit 1 of byte 3.
    uint8_t BlockABits[ZEL_USB_SPDIF_CHANNEL_STATUS_BITS];
    // The same form for the second block, starting at offset 196, so bit n is found 192 bytes
    // behind its counterpart in block A.
    uint8_t BlockBBits[ZEL_USB_SPDIF_CHANNEL_STATUS_BITS];
    // The two single bytes at the end make the record 390 bytes long, which is not a multiple of
    // 4; without the packing it would be padded to 392.
    uint8_t Flag1;
    uint8_t Flag2;
} ZEL_USB_SPDIF_CHANNEL_STATUS, *PZEL_USB_SPDIF_CHANNEL_STATUS;

// ---------------------------------------------------------------------------------------------
// Statistics.

// Word 2 of both stream blocks: byte 0 and byte 1, bytes 2 and 3 zero.
typedef struct _ZEL_USB_ISO_IN_STREAM_STATISTICS {
    uint32_t DeviceId;
    // A USB endpoint address widened to 32 bits. Bit 7 marks the direction to the host, so an
    // input endpoint number 1 appears as 0x81.
    uint32_t EndpointAddress;
    // Shares a 32-bit word with the next two fields. Read as one little-endian word, only this
    // flag set gives 1 and only IsCallbackMaster set gives 0x100.
    uint8_t IsSampleClockMaster;
    uint8_t IsCallbackMaster;
    // Fills the word up, so that the counters behind it start at offset 12.
    uint8_t Reserved[2];
    // A 32-bit counter has limited room: at 8000 packets per second, one per high-speed
    // microframe, it reaches its limit after about 149 hours. Compare two readings instead of
    // trusting a single total.
    uint32_t TotalPacketsReceived;
    uint32_t DataPacketsReceived;
    uint32_t EmptyPacketsReceived;
    uint32_t NoDataPacketsReceived;
    // Grows much faster than the packet counters: at 48000 samples per second 32 bits last for
    // about 25 hours, at 192000 for about 6.
    uint32_t SamplesReceived;
    // The expected and the current value stand next to each other, here and in the pair below, so
    // a mismatch shows by comparing two neighbouring words. The output block has the current
    // values only.
    uint32_t ExpectedDBS;
    uint32_t CurrentDBS;
    uint32_t ExpectedSFC;
    uint32_t CurrentSFC;
    // The output block has the same four minimum and maximum fields in the same order, but two
    // words further on, from word 14 instead of word 12.
    uint32_t MinPacketSize;
    uint32_t MaxPacketSize;
    uint32_t MinDataBlocksPerPacket;
    uint32_t MaxDataBlocksPerPacket;
    // A number of buffers at the moment of reading, so unlike the counters around it, it can fall
    // as well as rise.
    uint32_t PendingBuffers;
    uint32_t IsoRxError;
    uint32_t IsoRxLastPacketError;
    uint32_t MissingPacket;
    uint32_t PacketTooShort;
    uint32_t PacketTooLong;
    uint32_t InvalidCipHeader;
    uint32_t UnsupportedFormat;
    uint32_t SamplingFrequencyChanged;
    uint32_t DataBlockSizeChanged;
    uint32_t DataBlockSequenceError;
    uint32_t BusDriverCallFailed;
    // The IRP error comes before the URB error here, while the output block has them the other way
    // round. Code that handles both blocks must go by field name and not by position from the end.
    uint32_t LastIrpError;
    uint32_t LastUrbError;
} ZEL_USB_ISO_IN_STREAM_STATISTICS, *PZEL_USB_ISO_IN_STREAM_STATISTICS;

// Words 0 to 5 have the same layout as in the input block: ids, the flag bytes, then total, data
// and empty packets. From word 6 on the two differ, so a pointer to one type must not be used for
// the other.
typedef struct _ZEL_USB_ISO_OUT_STREAM_STATISTICS {
    uint32_t DeviceId;
    uint32_t EndpointAddress;
    uint8_t IsSampleClockMaster;
    uint8_t IsCallbackMaster;
    uint8_t Reserved[2];
    uint32_t TotalPacketsSent;
    uint32_t DataPacketsSent;
    uint32_t EmptyPacketsSent;
    // Counted separately from DataPacketsSent, so packets that are built and packets that are sent
    // can be compared.
    uint32_t DataPacketsBuilt;
    uint32_t CurrentDBS;
    uint32_t CurrentSFC;
    // Minimum, maximum and current value form a group; the current one must be read together with
    // the other two to see whether it is an outlier.
    uint32_t MinCallbackInterval;
    uint32_t MaxCallbackInterval;
    uint32_t CurrentCallbackInterval;
    uint32_t PendingBuffers;
    uint32_t LatencyAdaptation;
    uint32_t MinPacketSize;
    uint32_t MaxPacketSize;
    uint32_t MinDataBlocksPerPacket;
    uint32_t MaxDataBlocksPerPacket;
    uint32_t RestartForced;
    uint32_t BusDriverCallFailed;
    // The URB error first and the IRP error last, the reverse of the input block.
    uint32_t LastUrbError;
    uint32_t LastIrpError;
} ZEL_USB_ISO_OUT_STREAM_STATISTICS, *PZEL_USB_ISO_OUT_STREAM_STATISTICS;

// Holds all streams of both directions in one reply. Stream blocks carry their DeviceId, since
// streams of several devices can stand in one array.
typedef struct _ZEL_USB_ISO_STATISTICS {
    uint32_t NumberOfInStreams;
    // Always 16 blocks long, so NumberOfOutStreams stays at offset 4 + 16 x 120 = 1924 even if no
    // input stream runs.
    ZEL_USB_ISO_IN_STREAM_STATISTICS In[ZEL_USB_MAX_ISO_STREAMS];
    uint32_t NumberOfOutStreams;
    ZEL_USB_ISO_OUT_STREAM_STATISTICS Out[ZEL_USB_MAX_ISO_STREAMS];
} ZEL_USB_ISO_STATISTICS, *PZEL_USB_ISO_STATISTICS;

// Fifteen 32-bit words: timing first, then client and channel counts, then the session and what it
// missed.
typedef struct _ZEL_USB_ASIO_STATISTICS {
    uint32_t SampleRate;
    uint32_t SamplesPerIsoTransfer;
    // Whole microseconds cannot express every length: 48 samples last exactly 1000 at 48000 Hz,
    // but about 1088.4 at 44100 Hz. For exact timing use the sample counts and the rate.
    uint32_t IsoTransferMicroseconds;
    uint32_t AsioPeriodSamples;
    // Same unit and same limit as above; a period of 512 samples at 48000 Hz lasts about 10666.7
    // microseconds.
    uint32_t AsioPeriodMicroseconds;
    uint32_t AsioClientRegistrations;
    uint32_t AsioChannelOpens;
    uint32_t AttachedAsioChannelBuffers;
    // Signed because of the -1, which must be checked first: read as unsigned it would look like a
    // very high priority.
    int32_t SessionThreadPriority;  // -1 while no session runs
    // Four words without names, words 9 to 12 of the record. The two counters behind them move if
    // their number changes.
    uint32_t SessionWords[ZEL_USB_ASIO_SESSION_WORDS];
    uint32_t MissedBufferSwitches;
    uint32_t MissedBuffers;
} ZEL_USB_ASIO_STATISTICS, *PZEL_USB_ASIO_STATISTICS;

// ---------------------------------------------------------------------------------------------
// Device-handle requests.

inline constexpr uint32_t ZEL_USB_RECIPIENT_DEVICE = 0;
// The four recipients have the same numbers as the recipient field in the low bits of a USB setup
// packet's bmRequestType.
inline constexpr uint32_t ZEL_USB_RECIPIENT_INTERFACE = 1;
inline constexpr uint32_t ZEL_USB_RECIPIENT_ENDPOINT = 2;
inline constexpr uint32_t ZEL_USB_RECIPIENT_OTHER = 3;  // control requests only

// Names a descriptor the way a USB GET_DESCRIPTOR request does. String descriptor 2 in US English,
// for example, is DescriptorType 3, DescriptorIndex 2 and LanguageId 0x0409.
typedef struct _ZEL_USB_DESCRIPTOR_REQUEST {
    uint32_t Recipient;  // device, interface or endpoint
    uint8_t DescriptorType;
    uint8_t DescriptorIndex;
    // Matters for string descriptors, which exist once per language; USB sets the field to 0 for
    // the other descriptor types.
    uint16_t LanguageId;
} ZEL_USB_DESCRIPTOR_REQUEST, *PZEL_USB_DESCRIPTOR_REQUEST;

// Note: 0 means data to the device here, unlike ZEL_USB_DIRECTION.
inline constexpr uint8_t ZEL_USB_CONTROL_DIRECTION_TO_DEVICE = 0;
// Because any non-zero value counts, test Direction against 0 and not against this constant.
inline constexpr uint8_t ZEL_USB_CONTROL_DIRECTION_FROM_DEVICE = 1;  // any non-zero value
// Same numbers as the type field of bmRequestType. Together with direction and recipient they
// describe that byte: from device, class, interface is 0x80 + (1 << 5) + 1 = 0xA1. Type 0, the
// standard requests, has no constant here.
inline constexpr uint32_t ZEL_USB_REQUEST_TYPE_CLASS = 1;
inline constexpr uint32_t ZEL_USB_REQUEST_TYPE_VENDOR = 2;

// Data to the device follows this header in the same input buffer; data from the device is
// returned from offset 0 of the output buffer.
typedef struct _ZEL_USB_CONTROL_REQUEST {
    // A single byte in front of 32-bit fields, so RequestType starts at offset 1 and Recipient at
    // 5. With natural alignment the record would be 20 bytes long instead of 16.
    uint8_t Direction;     // ZEL_USB_CONTROL_DIRECTION_
    uint32_t RequestType;  // ZEL_USB_REQUEST_TYPE_
    uint32_t Recipient;    // ZEL_USB_RECIPIENT_
    uint8_t bRequest;
    uint16_t wValue;
    // For an interface or endpoint recipient USB puts the interface number or endpoint address
    // into the low byte, so this field has to agree with Recipient.
    uint16_t wIndex;
    // Length of the data stage without this header, at most 65535. A request that sends 4 bytes to
    // the device thus needs an input buffer of 16 + 4 = 20 bytes.
    uint16_t wLength;
} ZEL_USB_CONTROL_REQUEST, *PZEL_USB_CONTROL_REQUEST;

#pragma pack(pop)

// ---------------------------------------------------------------------------------------------
// Layout checks. Sizes are given for the 32-bit and the 64-bit build; the build proves its own.

#define ZEL_USB_ASSERT_SIZE(record, size32, size64)                                              \
    static_assert(std::is_standard_layout_v<record> && std::is_trivially_copyable_v<record>,     \
                  #record " must be a plain record");                                            \
    static_assert(sizeof(record) == (sizeof(void*) == 8 ? (size64) : (size32)), #record " size")
// Checks one field's offset for the width being built. A size check alone would miss two swapped
// fields of equal size, so the offsets are listed field by field. The names appear in the message
// through the # operator.
#define ZEL_USB_ASSERT_OFFSET(record, field, offset32, offset64) \
    static_assert(offsetof(record, field) == (sizeof(void*) == 8 ? (offset64) : (offset32)), #record "." #field " offset")

// Records embed the enum directly, so a change of its underlying type would move every field
// behind it.
static_assert(sizeof(ZEL_USB_DIRECTION) == 4, "_ZEL_USB_DIRECTION is a uint32");

ZEL_USB_ASSERT_SIZE(_ZEL_USB_DRIVER_INFO, 12, 12);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_DRIVER_INFO, InterfaceMajorVersion, 0, 0);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_DRIVER_INFO, InterfaceMinorVersion, 1, 1);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_DRIVER_INFO, DriverMajorVersion, 2, 2);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_DRIVER_INFO, DriverMinorVersion, 3, 3);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_DRIVER_INFO, DriverBuildNumber, 4, 4);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_DRIVER_INFO, Flags, 8, 8);

ZEL_USB_ASSERT_SIZE(_ZEL_USB_ASIO_DRIVER_INFO, 92, 92);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_ASIO_DRIVER_INFO, CurrentSampleRate, 0, 0);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_ASIO_DRIVER_INFO, NumberOfSampleRates, 4, 4);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_ASIO_DRIVER_INFO, SampleRates, 8, 8);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_ASIO_DRIVER_INFO, SamplesPerIsoTransfer, 40, 40);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_ASIO_DRIVER_INFO, MinimumKsBufferSamples, 44, 44);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_ASIO_DRIVER_INFO, AsioBufferSamples, 48, 48);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_ASIO_DRIVER_INFO, ClockSourceName, 52, 52);

// Two halves of 4 + 256 x 4 = 1028 bytes each.
ZEL_USB_ASSERT_SIZE(_ZEL_USB_CHANNEL_LISTS, 2056, 2056);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_CHANNEL_LISTS, NumberOfInputChannels, 0, 0);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_CHANNEL_LISTS, InputChannelIds, 4, 4);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_CHANNEL_LISTS, NumberOfOutputChannels, 1028, 1028);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_CHANNEL_LISTS, OutputChannelIds, 1032, 1032);

ZEL_USB_ASSERT_SIZE(_ZEL_USB_ASIO_CHANNEL_INFO, 56, 56);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_ASIO_CHANNEL_INFO, ChannelId, 0, 0);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_ASIO_CHANNEL_INFO, Direction, 4, 4);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_ASIO_CHANNEL_INFO, Reserved, 8, 8);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_ASIO_CHANNEL_INFO, DeviceId, 12, 12);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_ASIO_CHANNEL_INFO, DisplayName, 16, 16);

ZEL_USB_ASSERT_SIZE(_ZEL_USB_LATENCIES, 8, 8);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_LATENCIES, InputLatency, 0, 0);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_LATENCIES, OutputLatency, 4, 4);

ZEL_USB_ASSERT_SIZE(_ZEL_USB_BUFFER_SWITCH_COUNTERS, 8, 8);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_BUFFER_SWITCH_COUNTERS, BuffersIssued, 0, 0);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_BUFFER_SWITCH_COUNTERS, BuffersAcknowledged, 4, 4);

// Two pointers and one word: 4 + 4 + 4 = 12 or 8 + 8 + 4 = 20. Natural alignment would round the
// 64-bit size up to 24.
ZEL_USB_ASSERT_SIZE(_ZEL_USB_BUFFER_SWITCH, 12, 20);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_BUFFER_SWITCH, Counters, 0, 0);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_BUFFER_SWITCH, BufferEvent, 4, 8);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_BUFFER_SWITCH, BufferSamples, 8, 16);

ZEL_USB_ASSERT_SIZE(_ZEL_USB_CHANNEL_BUFFER, 16, 20);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_CHANNEL_BUFFER, ChannelId, 0, 0);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_CHANNEL_BUFFER, BytesPerHalfBuffer, 4, 4);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_CHANNEL_BUFFER, BytesPerSample, 8, 8);
// The offset is the same at both widths because only 32-bit fields come before the pointer; the
// width shows in the record size alone, 16 or 20.
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_CHANNEL_BUFFER, Buffer, 12, 12);

ZEL_USB_ASSERT_SIZE(_ZEL_USB_CLIENT_COUNTS, 8, 8);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_CLIENT_COUNTS, AsioClients, 0, 0);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_CLIENT_COUNTS, AvsStreams, 4, 4);

ZEL_USB_ASSERT_SIZE(_ZEL_USB_CHANNEL_ID, 4, 4);
ZEL_USB_ASSERT_SIZE(_ZEL_USB_DEVICE_ID, 4, 4);
ZEL_USB_ASSERT_SIZE(_ZEL_USB_BUNDLE_ID, 4, 4);
ZEL_USB_ASSERT_SIZE(_ZEL_USB_PREPEND_DEVICE_NAME, 4, 4);
// A record of one field needs no offset check, since a standard-layout type has its first member
// at offset 0.
ZEL_USB_ASSERT_SIZE(_ZEL_USB_NOTIFICATION_EVENT, 4, 8);

ZEL_USB_ASSERT_SIZE(_ZEL_USB_EVENT, 12, 12);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_EVENT, Code, 0, 0);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_EVENT, Value1, 4, 4);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_EVENT, Value2, 8, 8);

ZEL_USB_ASSERT_SIZE(_ZEL_USB_DEVICE_LIST, 260, 260);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_DEVICE_LIST, NumberOfDevices, 0, 0);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_DEVICE_LIST, DeviceIds, 4, 4);

ZEL_USB_ASSERT_SIZE(_ZEL_USB_CONFIGURATION, 1032, 1032);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_CONFIGURATION, NumberOfInputBundles, 0, 0);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_CONFIGURATION, InputBundleIds, 4, 4);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_CONFIGURATION, NumberOfOutputBundles, 516, 516);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_CONFIGURATION, OutputBundleIds, 520, 520);

ZEL_USB_ASSERT_SIZE(_ZEL_USB_CLOCK_MASTER, 12, 12);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_CLOCK_MASTER, Reserved, 0, 0);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_CLOCK_MASTER, DomainSynchMode, 4, 4);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_CLOCK_MASTER, MasterDeviceId, 8, 8);

ZEL_USB_ASSERT_SIZE(_ZEL_USB_SAMPLE_RATE_MODE, 8, 8);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_SAMPLE_RATE_MODE, Reserved, 0, 0);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_SAMPLE_RATE_MODE, SampleRateSelectionMode, 4, 4);

ZEL_USB_ASSERT_SIZE(_ZEL_USB_SAMPLE_RATES, 44, 44);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_SAMPLE_RATES, Reserved, 0, 0);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_SAMPLE_RATES, CurrentSampleRate, 4, 4);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_SAMPLE_RATES, NumberOfSampleRates, 8, 8);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_SAMPLE_RATES, SampleRates, 12, 12);

ZEL_USB_ASSERT_SIZE(_ZEL_USB_SAMPLE_RATE, 8, 8);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_SAMPLE_RATE, Reserved, 0, 0);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_SAMPLE_RATE, SampleRate, 4, 4);

ZEL_USB_ASSERT_SIZE(_ZEL_USB_CLOCK_SOURCE, 48, 48);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_CLOCK_SOURCE, Reserved, 0, 0);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_CLOCK_SOURCE, ClockId, 4, 4);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_CLOCK_SOURCE, Name, 8, 8);

// 4 bytes of id, 48 of current source, 4 of count and 16 x 48 of list make 824.
ZEL_USB_ASSERT_SIZE(_ZEL_USB_DEVICE_SYNCH_MODE_INFO, 824, 824);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_DEVICE_SYNCH_MODE_INFO, DeviceId, 0, 0);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_DEVICE_SYNCH_MODE_INFO, CurrentClockSource, 4, 4);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_DEVICE_SYNCH_MODE_INFO, NumberOfClockSources, 52, 52);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_DEVICE_SYNCH_MODE_INFO, ClockSources, 56, 56);
// Ties the separate length constant to the real layout: the current source starts at 4 and its
// name 8 bytes further on, so everything before the name is 12 bytes. A field inserted in front of
// the name stops the build here.
static_assert(offsetof(_ZEL_USB_DEVICE_SYNCH_MODE_INFO, CurrentClockSource) + offsetof(_ZEL_USB_CLOCK_SOURCE, Name) ==
                  ZEL_USB_DEVICE_SYNCH_MODE_SET_LENGTH,
              "the synch-mode set input ends after the current source's clock id");

// Four words, four names of 40 bytes, then 256 and 80 bytes of text: 16 + 160 + 256 + 80 = 512.
ZEL_USB_ASSERT_SIZE(_ZEL_USB_DEVICE_PROPERTIES, 512, 512);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_DEVICE_PROPERTIES, DeviceId, 0, 0);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_DEVICE_PROPERTIES, Rank, 4, 4);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_DEVICE_PROPERTIES, VendorId, 8, 8);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_DEVICE_PROPERTIES, ProductId, 12, 12);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_DEVICE_PROPERTIES, Manufacturer, 16, 16);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_DEVICE_PROPERTIES, Product, 56, 56);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_DEVICE_PROPERTIES, Nickname, 96, 96);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_DEVICE_PROPERTIES, SerialNumber, 136, 136);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_DEVICE_PROPERTIES, DeviceIdText, 176, 176);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_DEVICE_PROPERTIES, InstanceId, 432, 432);

ZEL_USB_ASSERT_SIZE(_ZEL_USB_PLUG_STATUS, 52, 52);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_PLUG_STATUS, State, 0, 0);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_PLUG_STATUS, ErrorCode, 4, 4);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_PLUG_STATUS, IsoStreamNumber, 8, 8);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_PLUG_STATUS, CurrentSampleRate, 12, 12);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_PLUG_STATUS, NumberOfSampleRates, 16, 16);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_PLUG_STATUS, SampleRates, 20, 20);

ZEL_USB_ASSERT_SIZE(_ZEL_USB_DEVICE_STREAM_STATUS, 212, 212);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_DEVICE_STREAM_STATUS, DeviceState, 0, 0);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_DEVICE_STREAM_STATUS, AudioOutPlug, 4, 4);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_DEVICE_STREAM_STATUS, AudioInPlug, 56, 56);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_DEVICE_STREAM_STATUS, SynchOutPlug, 108, 108);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_DEVICE_STREAM_STATUS, SynchInPlug, 160, 160);

ZEL_USB_ASSERT_SIZE(_ZEL_USB_CHANNEL_PROPERTIES, 92, 92);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_CHANNEL_PROPERTIES, ChannelId, 0, 0);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_CHANNEL_PROPERTIES, DeviceId, 4, 4);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_CHANNEL_PROPERTIES, Direction, 8, 8);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_CHANNEL_PROPERTIES, HardwareName, 12, 12);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_CHANNEL_PROPERTIES, Nickname, 52, 52);

ZEL_USB_ASSERT_SIZE(_ZEL_USB_BUNDLE_CHANNEL, 56, 56);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_BUNDLE_CHANNEL, ChannelId, 0, 0);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_BUNDLE_CHANNEL, ChannelKind, 4, 4);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_BUNDLE_CHANNEL, AsioOpenCount, 8, 8);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_BUNDLE_CHANNEL, AvsOpenCount, 12, 12);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_BUNDLE_CHANNEL, StreamStarted, 16, 16);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_BUNDLE_CHANNEL, StreamChannelIndex, 20, 20);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_BUNDLE_CHANNEL, ChannelIndex, 24, 24);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_BUNDLE_CHANNEL, ChannelState, 28, 28);

// A head of three words and 16 entries of 56 bytes: 12 + 896 = 908.
ZEL_USB_ASSERT_SIZE(_ZEL_USB_CHANNEL_BUNDLE, 908, 908);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_CHANNEL_BUNDLE, BundleId, 0, 0);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_CHANNEL_BUNDLE, BundleType, 4, 4);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_CHANNEL_BUNDLE, NumberOfChannels, 8, 8);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_CHANNEL_BUNDLE, Channels, 12, 12);

// 4 + 192 + 192 + 2 = 390.
ZEL_USB_ASSERT_SIZE(_ZEL_USB_SPDIF_CHANNEL_STATUS, 390, 390);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_SPDIF_CHANNEL_STATUS, BundleId, 0, 0);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_SPDIF_CHANNEL_STATUS, BlockABits, 4, 4);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_SPDIF_CHANNEL_STATUS, BlockBBits, 196, 196);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_SPDIF_CHANNEL_STATUS, Flag1, 388, 388);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_SPDIF_CHANNEL_STATUS, Flag2, 389, 389);

// The statistics blocks are tables of 32-bit words: offset = word x 4.
ZEL_USB_ASSERT_SIZE(_ZEL_USB_ISO_IN_STREAM_STATISTICS, 120, 120);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_ISO_IN_STREAM_STATISTICS, DeviceId, 0 * 4, 0 * 4);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_ISO_IN_STREAM_STATISTICS, EndpointAddress, 1 * 4, 1 * 4);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_ISO_IN_STREAM_STATISTICS, IsSampleClockMaster, 2 * 4, 2 * 4);
// The + 1 is needed because this flag is the second byte of word 2, the one exception to the rule
// that offsets are whole words.
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_ISO_IN_STREAM_STATISTICS, IsCallbackMaster, 2 * 4 + 1, 2 * 4 + 1);
// Also proves the size of the Reserved bytes, which have no check of their own: word 3 starts at
// 12 only if they fill bytes 10 and 11.
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_ISO_IN_STREAM_STATISTICS, TotalPacketsReceived, 3 * 4, 3 * 4);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_ISO_IN_STREAM_STATISTICS, DataPacketsReceived, 4 * 4, 4 * 4);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_ISO_IN_STREAM_STATISTICS, EmptyPacketsReceived, 5 * 4, 5 * 4);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_ISO_IN_STREAM_STATISTICS, NoDataPacketsReceived, 6 * 4, 6 * 4);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_ISO_IN_STREAM_STATISTICS, SamplesReceived, 7 * 4, 7 * 4);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_ISO_IN_STREAM_STATISTICS, ExpectedDBS, 8 * 4, 8 * 4);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_ISO_IN_STREAM_STATISTICS, CurrentDBS, 9 * 4, 9 * 4);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_ISO_IN_STREAM_STATISTICS, ExpectedSFC, 10 * 4, 10 * 4);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_ISO_IN_STREAM_STATISTICS, CurrentSFC, 11 * 4, 11 * 4);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_ISO_IN_STREAM_STATISTICS, MinPacketSize, 12 * 4, 12 * 4);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_ISO_IN_STREAM_STATISTICS, MaxPacketSize, 13 * 4, 13 * 4);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_ISO_IN_STREAM_STATISTICS, MinDataBlocksPerPacket, 14 * 4, 14 * 4);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_ISO_IN_STREAM_STATISTICS, MaxDataBlocksPerPacket, 15 * 4, 15 * 4);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_ISO_IN_STREAM_STATISTICS, PendingBuffers, 16 * 4, 16 * 4);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_ISO_IN_STREAM_STATISTICS, IsoRxError, 17 * 4, 17 * 4);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_ISO_IN_STREAM_STATISTICS, IsoRxLastPacketError, 18 * 4, 18 * 4);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_ISO_IN_STREAM_STATISTICS, MissingPacket, 19 * 4, 19 * 4);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_ISO_IN_STREAM_STATISTICS, PacketTooShort, 20 * 4, 20 * 4);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_ISO_IN_STREAM_STATISTICS, PacketTooLong, 21 * 4, 21 * 4);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_ISO_IN_STREAM_STATISTICS, InvalidCipHeader, 22 * 4, 22 * 4);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_ISO_IN_STREAM_STATISTICS, UnsupportedFormat, 23 * 4, 23 * 4);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_ISO_IN_STREAM_STATISTICS, SamplingFrequencyChanged, 24 * 4, 24 * 4);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_ISO_IN_STREAM_STATISTICS, DataBlockSizeChanged, 25 * 4, 25 * 4);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_ISO_IN_STREAM_STATISTICS, DataBlockSequenceError, 26 * 4, 26 * 4);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_ISO_IN_STREAM_STATISTICS, BusDriverCallFailed, 27 * 4, 27 * 4);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_ISO_IN_STREAM_STATISTICS, LastIrpError, 28 * 4, 28 * 4);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_ISO_IN_STREAM_STATISTICS, LastUrbError, 29 * 4, 29 * 4);

// 22 words, eight fewer than the input block, so the two arrays of the statistics record advance
// by different steps.
ZEL_USB_ASSERT_SIZE(_ZEL_USB_ISO_OUT_STREAM_STATISTICS, 88, 88);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_ISO_OUT_STREAM_STATISTICS, DeviceId, 0 * 4, 0 * 4);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_ISO_OUT_STREAM_STATISTICS, EndpointAddress, 1 * 4, 1 * 4);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_ISO_OUT_STREAM_STATISTICS, IsSampleClockMaster, 2 * 4, 2 * 4);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_ISO_OUT_STREAM_STATISTICS, IsCallbackMaster, 2 * 4 + 1, 2 * 4 + 1);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_ISO_OUT_STREAM_STATISTICS, TotalPacketsSent, 3 * 4, 3 * 4);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_ISO_OUT_STREAM_STATISTICS, DataPacketsSent, 4 * 4, 4 * 4);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_ISO_OUT_STREAM_STATISTICS, EmptyPacketsSent, 5 * 4, 5 * 4);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_ISO_OUT_STREAM_STATISTICS, DataPacketsBuilt, 6 * 4, 6 * 4);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_ISO_OUT_STREAM_STATISTICS, CurrentDBS, 7 * 4, 7 * 4);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_ISO_OUT_STREAM_STATISTICS, CurrentSFC, 8 * 4, 8 * 4);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_ISO_OUT_STREAM_STATISTICS, MinCallbackInterval, 9 * 4, 9 * 4);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_ISO_OUT_STREAM_STATISTICS, MaxCallbackInterval, 10 * 4, 10 * 4);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_ISO_OUT_STREAM_STATISTICS, CurrentCallbackInterval, 11 * 4, 11 * 4);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_ISO_OUT_STREAM_STATISTICS, PendingBuffers, 12 * 4, 12 * 4);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_ISO_OUT_STREAM_STATISTICS, LatencyAdaptation, 13 * 4, 13 * 4);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_ISO_OUT_STREAM_STATISTICS, MinPacketSize, 14 * 4, 14 * 4);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_ISO_OUT_STREAM_STATISTICS, MaxPacketSize, 15 * 4, 15 * 4);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_ISO_OUT_STREAM_STATISTICS, MinDataBlocksPerPacket, 16 * 4, 16 * 4);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_ISO_OUT_STREAM_STATISTICS, MaxDataBlocksPerPacket, 17 * 4, 17 * 4);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_ISO_OUT_STREAM_STATISTICS, RestartForced, 18 * 4, 18 * 4);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_ISO_OUT_STREAM_STATISTICS, BusDriverCallFailed, 19 * 4, 19 * 4);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_ISO_OUT_STREAM_STATISTICS, LastUrbError, 20 * 4, 20 * 4);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_ISO_OUT_STREAM_STATISTICS, LastIrpError, 21 * 4, 21 * 4);

// 4 + 16 x 120 + 4 + 16 x 88 = 3336.
ZEL_USB_ASSERT_SIZE(_ZEL_USB_ISO_STATISTICS, 3336, 3336);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_ISO_STATISTICS, NumberOfInStreams, 0, 0);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_ISO_STATISTICS, In, 4, 4);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_ISO_STATISTICS, NumberOfOutStreams, 1924, 1924);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_ISO_STATISTICS, Out, 1928, 1928);

ZEL_USB_ASSERT_SIZE(_ZEL_USB_ASIO_STATISTICS, 60, 60);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_ASIO_STATISTICS, SampleRate, 0 * 4, 0 * 4);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_ASIO_STATISTICS, SamplesPerIsoTransfer, 1 * 4, 1 * 4);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_ASIO_STATISTICS, IsoTransferMicroseconds, 2 * 4, 2 * 4);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_ASIO_STATISTICS, AsioPeriodSamples, 3 * 4, 3 * 4);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_ASIO_STATISTICS, AsioPeriodMicroseconds, 4 * 4, 4 * 4);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_ASIO_STATISTICS, AsioClientRegistrations, 5 * 4, 5 * 4);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_ASIO_STATISTICS, AsioChannelOpens, 6 * 4, 6 * 4);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_ASIO_STATISTICS, AttachedAsioChannelBuffers, 7 * 4, 7 * 4);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_ASIO_STATISTICS, SessionThreadPriority, 8 * 4, 8 * 4);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_ASIO_STATISTICS, SessionWords, 9 * 4, 9 * 4);
// Jumps from word 9 to word 13, because SessionWords takes the four words between.
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_ASIO_STATISTICS, MissedBufferSwitches, 13 * 4, 13 * 4);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_ASIO_STATISTICS, MissedBuffers, 14 * 4, 14 * 4);

ZEL_USB_ASSERT_SIZE(_ZEL_USB_DESCRIPTOR_REQUEST, 8, 8);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_DESCRIPTOR_REQUEST, Recipient, 0, 0);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_DESCRIPTOR_REQUEST, DescriptorType, 4, 4);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_DESCRIPTOR_REQUEST, DescriptorIndex, 5, 5);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_DESCRIPTOR_REQUEST, LanguageId, 6, 6);

// 1 + 4 + 4 + 1 + 2 + 2 + 2 = 16. Data for the device starts right behind, so this size is also
// the offset of the first data byte.
ZEL_USB_ASSERT_SIZE(_ZEL_USB_CONTROL_REQUEST, 16, 16);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_CONTROL_REQUEST, Direction, 0, 0);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_CONTROL_REQUEST, RequestType, 1, 1);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_CONTROL_REQUEST, Recipient, 5, 5);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_CONTROL_REQUEST, bRequest, 9, 9);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_CONTROL_REQUEST, wValue, 10, 10);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_CONTROL_REQUEST, wIndex, 12, 12);
ZEL_USB_ASSERT_OFFSET(_ZEL_USB_CONTROL_REQUEST, wLength, 14, 14);

#undef ZEL_USB_ASSERT_SIZE
#undef ZEL_USB_ASSERT_OFFSET
