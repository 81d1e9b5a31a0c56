// A playback endpoint: reads every packet the host sends with the device's own reader, counts
// what is wrong with it, and records the packets, the quadlets of every slot, the MIDI bytes of
// MIDI slots and the IEC 60958 frames of S/PDIF transparent pairs. Its data blocks play on the
// device's sample clock (see PlaybackBuffer), which counts underruns and overruns.
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "devsim/Am824Reader.h"
#include "devsim/FaultPlan.h"
#include "devsim/Iec60958.h"
#include "devsim/PlaybackBuffer.h"
#include "devsim/SampleClock.h"
#include "devsim/StreamFormat.h"

namespace devsim {

struct IsoOutStats {
    uint64_t packets = 0;  // every packet that reached the device, faulted ones included
    uint64_t dataPackets = 0;
    uint64_t emptyPackets = 0;
    uint64_t noDataPackets = 0;
    uint64_t blocks = 0;   // data blocks of packets with the expected DBS
    uint64_t tooShort = 0;
    uint64_t tooLong = 0;  // above the alternate's bytes per microframe
    uint64_t badHeader = 0;
    uint64_t unsupportedFormat = 0;
    uint64_t sfcMismatch = 0;
    uint64_t dbsMismatch = 0;
    uint64_t dbcDiscontinuities = 0;
    uint64_t partialBlocks = 0;
    uint64_t faulted = 0;  // answered with a bus error by the fault plan; not read
    uint64_t droppedSamples = 0;  // quadlets beyond the per-slot recording limit
    uint64_t underruns = 0;  // the host sent too little: a block came after its time
    uint64_t overruns = 0;   // the host sent too much: a block came beyond the buffer's reach
};

struct RecordedPacket {
    uint64_t microframe = 0;
    WireStatus status = WireStatus::Ok;
    std::vector<uint8_t> bytes{};
};

struct SpdifPairRecord {
    uint32_t firstSlot = 0;
    uint32_t frames = 0;
    uint32_t parityErrors = 0;
    uint32_t preambleErrors = 0;
    uint32_t completedBlocks = 0;
    iec60958::ChannelStatus blockA{}, blockB{};
};

struct IsoOutRecord {
    IsoOutStats stats{};
    std::vector<RecordedPacket> packets{};       // the last ones, up to the packet limit
    std::vector<std::vector<uint32_t>> slots{};  // every quadlet per slot, in order
    std::vector<std::vector<uint8_t>> midi{};    // MIDI bytes per slot (MIDI members only)
    std::vector<SpdifPairRecord> spdif{};        // one per two-channel S/PDIF transparent member

    // The PCM samples of a slot (24-bit, sign-extended), whatever their labels.
    std::vector<int32_t> Samples(uint32_t slot) const;
};

struct RecordingLimits {
    size_t packets = 8000;           // one second of packets
    size_t quadletsPerSlot = 1 << 21;  // about ten seconds at 192 kHz
};

class IsoOutEndpoint {
public:
    explicit IsoOutEndpoint(uint8_t address) : address_(address) {}

    void Start(const StreamFormat& format);  // the DBC check starts again; records stay
    void Stop() { active_ = false; }
    bool Active() const { return active_; }
    const StreamFormat& Format() const { return format_; }
    uint8_t Address() const { return address_; }
    uint64_t Ordinal() const { return ordinal_; }

    // Faults that apply to a packet the device receives: a bus status (the packet is lost) and
    // Short (the device gets only the first bytes).
    WireStatus Consume(uint64_t microframe, uint32_t rate, int32_t driftPpm, std::span<const uint8_t> data,
                       const PacketFaults& faults);
    // What the device played, for a loopback; `history` samples of it stay readable.
    const PlaybackBuffer& Played() const { return played_; }
    void KeepHistory(uint64_t samples) { played_.SetHistory(samples); }

    void SetLimits(const RecordingLimits& limits) { limits_ = limits; }
    void ClearRecord();
    IsoOutRecord Snapshot() const;

private:
    void Record(const Am824Packet& packet);

    uint8_t address_;
    StreamFormat format_{};
    bool active_ = false;
    uint64_t ordinal_ = 0;
    Am824Reader reader_;
    RecordingLimits limits_{};
    IsoOutStats stats_{};
    std::deque<RecordedPacket> packets_{};
    std::vector<std::vector<uint32_t>> slots_{};
    std::vector<std::vector<uint8_t>> midi_{};
    std::vector<uint32_t> spdifSlots_{};
    std::vector<iec60958::FrameReader> spdifReaders_{};
    SampleClock clock_;
    PlaybackBuffer played_;
};

}  // namespace devsim
