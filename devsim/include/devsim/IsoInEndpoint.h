// A capture endpoint: one packet per microframe with the samples that the device's sample clock
// counted in that microframe (see SampleClock: at 0 ppm 48 kHz gives 6 every time and 44.1 kHz
// 5 or 6). The stream starts with the first packet the host asks for after the alternate
// setting was selected; from then on its samples, DBC and SYT follow the clock whether or not
// the host asks: the samples of microframes nobody polled are lost, and the next packet's DBC
// shows the jump, as on a real device.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <span>
#include <vector>

#include "devsim/FaultPlan.h"
#include "devsim/PlaybackBuffer.h"
#include "devsim/SampleClock.h"
#include "devsim/SignalSources.h"
#include "devsim/StreamFormat.h"

namespace devsim {

struct IsoInStats {
    uint64_t packets = 0;        // answered with Ok
    uint64_t dataPackets = 0;
    uint64_t emptyPackets = 0;   // header only, valid FDF
    uint64_t noDataPackets = 0;  // FDF 0xFF
    uint64_t blocks = 0;         // data blocks sent in packets answered Ok
    uint64_t faulted = 0;        // answered with a bus error status by the fault plan
    uint64_t babble = 0;         // more bytes than the host's buffer held
    uint64_t overMaxPacket = 0;  // packets larger than the alternate's wMaxPacketSize allows
    uint64_t loopbackBlocks = 0; // blocks that came from the loopback
    uint64_t lostMicroframes = 0; // microframes of the running stream that the host did not poll
    uint64_t lostBlocks = 0;      // the samples of those microframes
};

// What a capture endpoint hears of a playback stream: the blocks it played `delay` samples
// before each capture sample's own time.
struct LoopbackSource {
    const PlaybackBuffer* played = nullptr;
    uint64_t delay = 0;
};

class IsoInEndpoint {
public:
    explicit IsoInEndpoint(uint8_t address) : address_(address) {}

    // The alternate setting that carries this endpoint was selected: the stream starts with DBC 0
    // and sample index 0. Sources and MIDI queues stay.
    void Start(const StreamFormat& format);
    void Stop() { active_ = false; }
    bool Active() const { return active_; }
    const StreamFormat& Format() const { return format_; }
    uint8_t Address() const { return address_; }
    // Packets produced since the last Start (the ordinal that packet triggers count).
    uint64_t Ordinal() const { return ordinal_; }

    // The packet of a microframe at the clock's rate and drift.
    WireStatus Produce(uint64_t microframe, uint32_t rate, int32_t driftPpm, std::span<uint8_t> buffer,
                       size_t* length, const PacketFaults& faults, const LoopbackSource& loopback);

    void SetSource(uint32_t slot, SlotSource source) { sources_[slot] = std::move(source); }
    void ClearSources() { sources_.clear(); }
    // MIDI bytes for a slot of a MIDI member; they leave in the data blocks whose multiplex index
    // ((DBC + block) mod 8) equals the slot's channel position within its member.
    void QueueMidi(uint32_t slot, std::span<const uint8_t> bytes);
    size_t PendingMidi(uint32_t slot) const;
    void SetMidiBytesPerQuadlet(uint32_t n) { midiPerQuadlet_ = n < 1 ? 1 : (n > 3 ? 3 : n); }
    void SetLeadCorrection(uint8_t a, uint8_t b) { leadA_ = a; leadB_ = b; }

    const IsoInStats& Stats() const { return stats_; }
    uint8_t NextDbc() const { return static_cast<uint8_t>(blockCounter_ + dbcOffset_); }

    // The code this device sends in FDF for a rate without an IEC 61883-6 code.
    static constexpr uint8_t kUnknownRateSfc = 0x07;

private:
    uint32_t SlotValue(uint32_t slot, uint64_t sampleIndex, uint8_t blockDbc);
    uint16_t Syt(uint32_t rate, uint32_t blocks, uint8_t firstDbc, uint64_t firstSampleTime) const;

    uint8_t address_;
    StreamFormat format_{};
    bool active_ = false;
    bool started_ = false;
    uint64_t nextMicroframe_ = 0;  // the microframe after the last one polled
    SampleClock clock_;
    uint64_t ordinal_ = 0;
    uint64_t blockCounter_ = 0;  // data blocks sent since Start; also the sample index
    uint8_t dbcOffset_ = 0;      // DBC jumps injected so far
    uint8_t leadA_ = 0, leadB_ = 0;
    uint32_t midiPerQuadlet_ = 1;
    std::map<uint32_t, SlotSource> sources_{};
    std::map<uint32_t, std::deque<uint8_t>> midi_{};
    IsoInStats stats_;
};

}  // namespace devsim
