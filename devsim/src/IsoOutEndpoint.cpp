/*
 * Receives the isochronous packets a host sends and keeps a record of them. Consume applies
 * planned faults, has the reader judge the packet, counts the verdicts, and passes usable blocks
 * to Record and to the playback buffer. Record sorts quadlets by slot and also extracts MIDI bytes
 * and S/PDIF frames. The record outlives a new Start, apart from the S/PDIF readers, and Snapshot
 * copies it out.
 */
#include "devsim/IsoOutEndpoint.h"

#include <algorithm>

namespace devsim {

using namespace am824;

namespace {
constexpr uint8_t kSpdifTransparentKind = 1;
}  // namespace

std::vector<int32_t> IsoOutRecord::Samples(uint32_t slot) const {
    std::vector<int32_t> out;
    if (slot >= slots.size()) return out;
    out.reserve(slots[slot].size());
    for (uint32_t q : slots[slot]) out.push_back(Sample24(q));
    return out;
}

void IsoOutEndpoint::Start(const StreamFormat& format) {
    format_ = format;
    active_ = true;
    ordinal_ = 0;
    reader_.Restart();
    played_.Restart(format.Channels());
    // Both lists only grow here, so what an earlier stream recorded stays until ClearRecord.
    if (slots_.size() < format.Channels()) slots_.resize(format.Channels());
    if (midi_.size() < format.Channels()) midi_.resize(format.Channels());
    spdifSlots_.clear();
    spdifReaders_.clear();
    for (uint32_t s = 0; s + 1 < format.Channels(); ++s) {
        const SlotInfo& a = format.slots[s];
        const SlotInfo& b = format.slots[s + 1];
        // A pair counts only if its member has exactly these two slots in a row. Slots 4 and 5 at
        // positions 0 and 1 qualify when slot 6 belongs to another member, but not when the same
        // member goes on there.
        const bool pairOfItsOwn = a.kind == kSpdifTransparentKind && a.position == 0 && b.member == a.member &&
                                  b.position == 1 && (s + 2 >= format.Channels() || format.slots[s + 2].member != a.member);
        if (pairOfItsOwn) {
            spdifSlots_.push_back(s);
            spdifReaders_.emplace_back();
        }
    }
}

void IsoOutEndpoint::ClearRecord() {
    stats_ = {};
    packets_.clear();
    for (auto& s : slots_) s.clear();
    for (auto& m : midi_) m.clear();
    // The readers are renewed in place because they share their index with spdifSlots_. Each has
    // to find a block start again.
    for (auto& r : spdifReaders_) r = {};
    played_.ClearCounts();
}

WireStatus IsoOutEndpoint::Consume(uint64_t microframe, uint32_t rate, int32_t driftPpm, std::span<const uint8_t> data,
                                   const PacketFaults& faults) {
    clock_.Set(rate, driftPpm);
    ++ordinal_;
    ++stats_.packets;
    if (faults.shortLength && *faults.shortLength < data.size()) data = data.first(*faults.shortLength);
    // Made before a status fault returns, so failed packets are recorded too, with any shortening
    // applied.
    RecordedPacket rec{microframe, faults.status.value_or(WireStatus::Ok), {data.begin(), data.end()}};
    if (limits_.packets) {
        if (packets_.size() >= limits_.packets) packets_.pop_front();
        packets_.push_back(std::move(rec));
    }
    if (faults.status) {
        ++stats_.faulted;
        return *faults.status;
    }

    reader_.Expect({format_.Channels(), SfcForRate(rate), format_.bytesPerMicroframe});
    const Am824Verdict v = reader_.Check(data);
    // A malformed packet shows up in the counters only; the transfer itself still completes with
    // Ok.
    if (v.tooShort) {
        ++stats_.tooShort;
        return WireStatus::Ok;
    }
    stats_.tooLong += v.tooLong;
    stats_.badHeader += v.badHeader;
    stats_.partialBlocks += v.partialBlock;
    // Leaves before the format, rate and DBC verdicts are added, so a packet without data does not
    // affect those counts.
    if (v.noData) {
        ++stats_.noDataPackets;
        return WireStatus::Ok;
    }
    stats_.unsupportedFormat += v.unsupportedFormat;
    stats_.sfcMismatch += v.sfcMismatch;
    stats_.dbsMismatch += v.dbsMismatch;
    stats_.dbcDiscontinuities += v.dbcDiscontinuity;
    const Am824Packet& p = *v.packet;
    if (p.blocks == 0) {
        ++stats_.emptyPackets;
        return WireStatus::Ok;
    }
    ++stats_.dataPackets;
    if (v.dbsMismatch) return WireStatus::Ok;  // the slots cannot be told apart
    stats_.blocks += p.blocks;
    Record(p);
    played_.Arrive(clock_, microframe, p.quadlets.data(), p.blocks);
    return WireStatus::Ok;
}

void IsoOutEndpoint::Record(const Am824Packet& p) {
    for (uint32_t s = 0; s < p.slots && s < slots_.size(); ++s) {
        auto& out = slots_[s];
        const bool midiSlot = s < format_.slots.size() && format_.slots[s].kind == kMidiSlotKind;
        // Shortcut for a slot that is already full. With a limit of 100 and 96 stored, 6 blocks go
        // through the loop: 4 are kept and 2 dropped. MIDI slots take the loop even when full,
        // because their bytes are still extracted after quadlets are no longer kept.
        if (!midiSlot && out.size() + p.blocks > limits_.quadletsPerSlot && out.size() >= limits_.quadletsPerSlot) {
            stats_.droppedSamples += p.blocks;  // nothing more of this slot is kept
            continue;
        }
        for (uint32_t b = 0; b < p.blocks; ++b) {
            const uint32_t q = p.At(b, s);
            if (out.size() < limits_.quadletsPerSlot) out.push_back(q);
            else ++stats_.droppedSamples;
            if (midiSlot)
                for (uint32_t i = 0; i < MidiByteCount(q); ++i) midi_[s].push_back(MidiByte(q, i));
        }
    }
    for (size_t i = 0; i < spdifSlots_.size(); ++i) {
        // Slot s + 1 exists in the packet because Consume has already returned on a DBS mismatch.
        const uint32_t s = spdifSlots_[i];
        for (uint32_t b = 0; b < p.blocks; ++b) {
            const uint32_t qa = p.At(b, s), qb = p.At(b, s + 1);
            // PCM or idle quadlets on the pair are not IEC 60958 frames; only frames are read.
            if (Classify(qa) == QuadletKind::Iec60958 || Classify(qb) == QuadletKind::Iec60958) spdifReaders_[i].Feed(qa, qb);
        }
    }
}

IsoOutRecord IsoOutEndpoint::Snapshot() const {
    IsoOutRecord r;
    r.stats = stats_;
    // These two counts are kept by the playback buffer and are merged into the copy only.
    r.stats.underruns = played_.Underruns();
    r.stats.overruns = played_.Overruns();
    r.packets.assign(packets_.begin(), packets_.end());
    r.slots = slots_;
    r.midi = midi_;
    for (size_t i = 0; i < spdifSlots_.size(); ++i) {
        const auto& reader = spdifReaders_[i];
        r.spdif.push_back({spdifSlots_[i], reader.Frames(), reader.ParityErrors(), reader.PreambleErrors(),
                           reader.CompletedBlocks(), reader.BlockA(), reader.BlockB()});
    }
    return r;
}

}  // namespace devsim
