/*
 * Builds the isochronous packet a device would send in a given microframe. Start takes the stream
 * format and resets the counters; Produce then asks the sample clock how many blocks are due,
 * fills their slots from the loopback, a source or queued MIDI, and writes header and quadlets as
 * bytes. Planned faults are worked in along the way, and the running block counter carries over
 * from packet to packet.
 */
#include "devsim/IsoInEndpoint.h"

#include <algorithm>

#include "devsim/Am824Format.h"
#include "devsim/Am824Writer.h"

namespace devsim {

using namespace am824;

namespace {
constexpr uint32_t kMidiPorts = 8;  // data blocks are multiplexed over 8 MIDI ports by DBC
constexpr uint32_t kSytCycles = 16;  // SYT keeps the low 4 bits of the cycle count
}  // namespace

void IsoInEndpoint::Start(const StreamFormat& format) {
    format_ = format;
    active_ = true;
    // Keeps the first packet of the stream from counting the time before it as lost.
    started_ = false;
    ordinal_ = 0;
    blockCounter_ = 0;
    dbcOffset_ = 0;
}

void IsoInEndpoint::QueueMidi(uint32_t slot, std::span<const uint8_t> bytes) {
    auto& q = midi_[slot];
    q.insert(q.end(), bytes.begin(), bytes.end());
}

size_t IsoInEndpoint::PendingMidi(uint32_t slot) const {
    auto it = midi_.find(slot);
    return it == midi_.end() ? 0 : it->second.size();
}

uint32_t IsoInEndpoint::SlotValue(uint32_t slot, uint64_t sampleIndex, uint8_t blockDbc) {
    if (auto it = sources_.find(slot); it != sources_.end()) return it->second(sampleIndex);
    if (slot < format_.slots.size() && format_.slots[slot].kind == kMidiSlotKind) {
        const SlotInfo& info = format_.slots[slot];
        auto it = midi_.find(slot);
        // A port owns one block in eight: a slot at position 2 sends at DBC 2, 10, 18 and so on.
        // In other blocks it sends a MIDI quadlet without bytes, and the queue waits.
        if (info.position < kMidiPorts && blockDbc % kMidiPorts == info.position && it != midi_.end() &&
            !it->second.empty()) {
            uint8_t bytes[kMaxMidiBytesPerQuadlet];
            uint32_t n = 0;
            while (n < midiPerQuadlet_ && !it->second.empty()) {
                bytes[n++] = it->second.front();
                it->second.pop_front();
            }
            return MidiQuadlet(std::span<const uint8_t>(bytes, n));
        }
        return MidiQuadlet({});
    }
    return PcmQuadlet(0);
}

uint16_t IsoInEndpoint::Syt(uint32_t rate, uint32_t blocks, uint8_t firstDbc, uint64_t firstSampleTime) const {
    // The timestamp belongs to the block whose DBC is a multiple of the SYT interval: the bus
    // time of its sample clock edge. A packet without one carries no timing information.
    const uint32_t interval = SytInterval(rate);
    for (uint32_t b = 0; b < blocks; ++b) {
        // The cast follows the wrap of the 8-bit DBC. With interval 8 and first DBC 6, the third
        // block matches and its sample gives the time.
        if (static_cast<uint8_t>(firstDbc + b) % interval != 0) continue;
        const uint64_t ticks = clock_.TicksOfSample(firstSampleTime + b);
        const uint64_t cycle = ticks / kTicksPerMicroframe;
        // Cycle 18 with offset 100 becomes 0x2064: 18 modulo 16 is 2, and 100 is 0x64.
        return static_cast<uint16_t>((cycle % kSytCycles) << 12 | ticks % kTicksPerMicroframe);
    }
    return kSytNoInfo;
}

WireStatus IsoInEndpoint::Produce(uint64_t microframe, uint32_t rate, int32_t driftPpm, std::span<uint8_t> buffer,
                                  size_t* length, const PacketFaults& faults, const LoopbackSource& loopback) {
    *length = 0;
    ++ordinal_;
    clock_.Set(rate, driftPpm);
    if (started_ && microframe > nextMicroframe_) {
        // The clock ran on while nobody asked: those samples are gone, the DBC moved past them.
        const uint64_t lost = clock_.SamplesAt(microframe) - clock_.SamplesAt(nextMicroframe_);
        stats_.lostMicroframes += microframe - nextMicroframe_;
        stats_.lostBlocks += lost;
        blockCounter_ += lost;
    }
    started_ = true;
    if (microframe >= nextMicroframe_) nextMicroframe_ = microframe + 1;
    // The jump goes into a running offset, not into this one header, and adds to earlier jumps
    // until Start clears it.
    dbcOffset_ = static_cast<uint8_t>(dbcOffset_ + faults.dbcJump);

    const uint32_t channels = format_.Channels();
    // A dbs fault changes the blocks along with the header field. With 10 channels, a value of 12
    // adds two idle slots to each block, and 8 leaves out the last two.
    const uint32_t slots = faults.dbs.value_or(channels);
    const bool headerOnly = faults.noData || faults.empty || slots == 0 || rate == 0;
    const uint64_t firstSampleTime = clock_.SamplesAt(microframe);
    const uint32_t blocks = headerOnly ? 0 : clock_.SamplesIn(microframe);
    const uint8_t dbc = NextDbc();

    Header h;
    h.timestamp = CaptureTimestamp(leadA_, leadB_, microframe, static_cast<uint16_t>(microframe * kTicksPerMicroframe));
    h.dbc = dbc;
    h.dbs = static_cast<uint8_t>(slots >= kDbsWhenZero ? 0 : slots);
    h.sid = address_ & kSidMask;
    h.syt = blocks ? Syt(rate, blocks, dbc, firstSampleTime) : kSytNoInfo;
    h.fdf = faults.noData ? kFdfNoData : faults.fdf.value_or(SfcForRate(rate).value_or(kUnknownRateSfc));

    std::vector<uint32_t> quadlets;
    quadlets.reserve(static_cast<size_t>(blocks) * slots);
    // Slots the loopback carries: those both directions have.
    const uint32_t loopedSlots = loopback.played ? std::min(channels, loopback.played->Slots()) : 0;
    std::vector<uint32_t> looped(loopedSlots);
    for (uint32_t b = 0; b < blocks; ++b) {
        const uint64_t time = firstSampleTime + b;
        // The time test keeps the unsigned subtraction from wrapping while less than the delay has
        // passed.
        const bool heard = loopedSlots && time >= loopback.delay && loopback.played->PlayedAt(time - loopback.delay, looped);
        if (heard) ++stats_.loopbackBlocks;
        const uint8_t blockDbc = static_cast<uint8_t>(dbc + b);
        for (uint32_t s = 0; s < slots; ++s) {
            // A looped slot does not reach SlotValue, so MIDI bytes queued for it stay queued.
            if (s >= channels) quadlets.push_back(IdleQuadlet());
            else if (heard && s < loopedSlots) quadlets.push_back(looped[s]);
            else quadlets.push_back(SlotValue(s, blockCounter_ + b, blockDbc));
        }
    }
    blockCounter_ += blocks;

    std::vector<uint8_t> bytes = Am824Writer::Write(h, quadlets);
    // Byte faults come after the packet is written, so they can overrule any header field. Cutting
    // comes last: with both a long and a short fault, the short one sets the final length.
    for (const auto& [index, value] : faults.headerBytes)
        if (index < bytes.size()) bytes[index] = value;
    if (faults.extraBytes) {
        const uint32_t idle = IdleQuadlet();
        for (size_t i = 0; i < faults.extraBytes; ++i) bytes.push_back(static_cast<uint8_t>(idle >> (8 * (i % 4))));
    }
    if (faults.shortLength && *faults.shortLength < bytes.size()) bytes.resize(*faults.shortLength);

    // The blocks are already counted and their MIDI bytes taken, so a failed packet loses its data
    // and the next one carries on behind it. The length stays 0.
    if (faults.status) {
        ++stats_.faulted;
        return *faults.status;
    }
    if (format_.bytesPerMicroframe && bytes.size() > format_.bytesPerMicroframe) ++stats_.overMaxPacket;
    // The buffer is filled with what fits, but the packet is left out of the packet and block
    // counts.
    if (bytes.size() > buffer.size()) {
        std::copy_n(bytes.begin(), buffer.size(), buffer.begin());
        *length = buffer.size();
        ++stats_.babble;
        return WireStatus::Babble;
    }
    std::copy(bytes.begin(), bytes.end(), buffer.begin());
    *length = bytes.size();
    ++stats_.packets;
    stats_.blocks += blocks;
    if (faults.noData) ++stats_.noDataPackets;
    else if (blocks == 0) ++stats_.emptyPackets;
    else ++stats_.dataPackets;
    return WireStatus::Ok;
}

}  // namespace devsim
