// What a simulated device is: the plain description that a test fills and the descriptor
// builder and the device both read. Names are UTF-16; an empty name means "no string".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace devsim {

// Kinds of a member of the device's own cluster descriptor.
enum class MemberKind : uint8_t {
    Pcm = 0,
    SpdifTransparent = 1,
    SpdifPcm = 2,
    Midi = 192,
};

struct Subrange {
    uint32_t min = 0;
    uint32_t max = 0;
    uint32_t res = 0;
};

// One subrange per rate (MIN = MAX, RES = 0), the usual answer of a device with fixed rates.
std::vector<Subrange> DiscreteRates(const std::vector<uint32_t>& rates);

struct ClockSourceDesc {
    uint8_t id = 0;
    std::u16string name{};
    uint8_t attributes = 0x03;  // internal programmable
    uint8_t controls = 0x07;    // frequency read/write, validity read-only
    uint8_t assocTerminal = 0;
    std::vector<Subrange> ranges{};
    uint32_t frequency = 48000;
    bool valid = true;
};

struct ClockSelectorDesc {
    uint8_t id = 0;
    std::vector<uint8_t> inputs{};  // clock entity ids, pin 1 first
    std::u16string name{};
    uint8_t controls = 0x03;      // selector read/write
    uint8_t position = 1;         // current pin, 1-based
};

struct TerminalDesc {
    uint8_t id = 0;
    bool input = true;            // input terminal, else output terminal
    uint16_t type = 0;
    uint8_t assocTerminal = 0;
    uint8_t sourceId = 0;         // output terminals only
    uint8_t clockId = 0;          // clock source or selector that clocks it
    uint8_t channels = 0;         // input terminals only
    std::u16string name{};
};

struct FeatureUnitDesc {
    uint8_t id = 0;
    uint8_t sourceId = 0;
    uint8_t channels = 0;             // logical channels besides the master channel 0
    uint32_t masterControls = 0x0F;   // mute and volume read/write
    uint32_t channelControls = 0x00;  // the same bits for every logical channel
    std::u16string name{};
    int16_t volumeMin = -96 * 256;    // 1/256 dB
    int16_t volumeMax = 0;
    int16_t volumeRes = 128;
    int16_t volume = 0;
    bool mute = false;
};

struct AudioControlDesc {
    std::u16string name{};
    std::vector<ClockSourceDesc> clocks{};
    std::vector<ClockSelectorDesc> selectors{};
    std::vector<TerminalDesc> terminals{};
    std::vector<FeatureUnitDesc> featureUnits{};
};

struct ChannelDesc {
    std::u16string name{};
    uint8_t extra1 = 0;  // the two further bytes of a channel entry, carried as given
    uint8_t extra2 = 0;
};

struct MemberDesc {
    std::u16string name{};
    MemberKind kind = MemberKind::Pcm;
    uint8_t featureUnit = 0;
    std::vector<ChannelDesc> channels{};
    // Raw kind byte for kinds the enum does not name (a device that sends an unknown kind).
    std::optional<uint8_t> rawKind{};
};

struct ClusterDesc {
    uint8_t entityId = 0;
    std::vector<MemberDesc> members{};
};

struct AlternateDesc {
    uint16_t maxPacketSize = 0;  // full wMaxPacketSize including the transactions bits 11-12
    uint8_t interval = 1;
    std::vector<ClusterDesc> clusters{};
    uint8_t subslotSize = 4;
    uint8_t bitResolution = 24;
    // Bytes that replace the built cluster descriptor (for malformed ones); the device still
    // streams by `clusters`.
    std::optional<std::vector<uint8_t>> rawClusterDescriptor{};

    uint32_t ChannelCount() const;
    // Bytes per microframe that wMaxPacketSize allows: (transactions) x (size).
    uint32_t BytesPerMicroframe() const;
    // wMaxPacketSize for a channel count and a highest rate: 12 header bytes plus the data
    // blocks of that rate per microframe, rounded up, plus `spareBlocks` (a device whose clock
    // runs a little fast sends one more now and then); above 1024 bytes it uses 2 or 3
    // transactions per microframe.
    static uint16_t PacketSizeFor(uint32_t channels, uint32_t maxRate, uint32_t spareBlocks = 0);
};

struct StreamingInterfaceDesc {
    uint8_t endpointAddress = 0;  // bit 7 set: capture (IN)
    uint8_t terminalLink = 0;
    std::u16string name{};
    std::vector<AlternateDesc> alternates{};  // alternate settings 1, 2, ...; 0 is always the idle one
};

struct MidiDesc {
    uint8_t inEndpoint = 0x84;   // bulk IN: device to host
    uint8_t outEndpoint = 0x03;  // bulk OUT: host to device
    uint16_t maxPacketSize = 512;
    std::vector<std::u16string> inJacks{};   // one per cable the device sends on (embedded OUT jacks)
    std::vector<std::u16string> outJacks{};  // one per cable the host sends on (embedded IN jacks)
    bool alternateOne = false;   // endpoints on alternate setting 1 (alternate 0 has none)
    std::u16string name{};
};

struct DfuDesc {
    uint8_t attributes = 0x05;  // can download, manifestation tolerant
    uint16_t detachTimeout = 1000;
    uint16_t transferSize = 1024;
    uint8_t protocol = 1;       // 1 runtime, 2 DFU mode
    std::u16string name{};
};

struct DeviceDescription {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t bcdDevice = 0x0100;
    std::u16string manufacturer{};
    std::u16string product{};
    std::u16string serialNumber{};
    bool highSpeed = true;
    std::vector<uint16_t> langIds{0x0409};
    uint8_t configurationValue = 1;
    uint8_t maxPower = 250;  // 2 mA units
    bool selfPowered = true;

    // Without an audio-control interface (no clocks, terminals, units, streaming or MIDI
    // interfaces) the device looks like one in firmware-download mode.
    bool audioFunction = true;
    AudioControlDesc audio{};
    std::vector<StreamingInterfaceDesc> streaming{};  // interface numbers 1, 2, ...
    std::optional<MidiDesc> midi{};                   // the interface after the streaming ones
    std::optional<DfuDesc> dfu{};                     // the last interface
};

// Interface numbers as the builder assigns them.
struct InterfaceLayout {
    std::optional<uint8_t> audioControl{};
    std::vector<uint8_t> streaming{};  // parallel to DeviceDescription::streaming
    std::optional<uint8_t> midi{};
    std::optional<uint8_t> dfu{};
    uint8_t count = 0;
};

InterfaceLayout LayoutOf(const DeviceDescription& description);

// The same device running its DFU firmware: its identity, and the DFU interface (DFU-mode
// protocol) as its only interface.
DeviceDescription DfuModeOf(const DeviceDescription& description);

}  // namespace devsim
