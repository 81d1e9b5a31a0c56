/*
 * Derives values from a device description: channel counts, isochronous packet sizes, interface
 * numbers and the DFU-mode variant. PacketSizeFor encodes a wMaxPacketSize that BytesPerMicroframe
 * decodes. LayoutOf is the single source of interface numbers for the builder, so its order must
 * match the order in which descriptors are emitted.
 */
#include "devsim/DeviceDescription.h"

namespace devsim {

namespace {
constexpr uint32_t kMicroframesPerSecond = 8000;
constexpr uint32_t kHeaderBytes = 12;
constexpr uint32_t kBytesPerSlot = 4;
constexpr uint32_t kTransactionBytes = 1024;  // largest high-speed isochronous transaction
constexpr uint32_t kMaxTransactions = 3;
}  // namespace

std::vector<Subrange> DiscreteRates(const std::vector<uint32_t>& rates) {
    std::vector<Subrange> ranges;
    ranges.reserve(rates.size());
    // A single rate is a range with equal ends and step 0.
    for (uint32_t rate : rates) ranges.push_back({rate, rate, 0});
    return ranges;
}

uint32_t AlternateDesc::ChannelCount() const {
    uint32_t count = 0;
    for (const auto& cluster : clusters)
        for (const auto& member : cluster.members) count += static_cast<uint32_t>(member.channels.size());
    return count;
}

uint32_t AlternateDesc::BytesPerMicroframe() const {
    // Bits 11 and 12 hold the extra transactions, the low 11 bits the size of each: 2854 is 1
    // extra and 806 bytes, so 2 * 806 = 1612.
    return (((maxPacketSize >> 11) & 3u) + 1u) * (maxPacketSize & 0x7FFu);
}

// Rounds the audio bytes per microframe up, then adds the header and the spare blocks. 16 channels
// at 192 kHz with one spare block need 1536 + 12 + 64 = 1612 bytes, which become two transactions
// of 806, encoded as 2854.
uint16_t AlternateDesc::PacketSizeFor(uint32_t channels, uint32_t maxRate, uint32_t spareBlocks) {
    // Widened to 64 bits before multiplying, so high rates with many channels do not overflow.
    const uint64_t bytesPerSecond = static_cast<uint64_t>(maxRate) * channels * kBytesPerSlot;
    const uint64_t bytes = (bytesPerSecond + kMicroframesPerSecond - 1) / kMicroframesPerSecond + kHeaderBytes +
                           static_cast<uint64_t>(spareBlocks) * channels * kBytesPerSlot;
    if (bytes <= kTransactionBytes) return static_cast<uint16_t>(bytes);
    uint32_t transactions = static_cast<uint32_t>((bytes + kTransactionBytes - 1) / kTransactionBytes);
    if (transactions > kMaxTransactions) transactions = kMaxTransactions;
    uint64_t each = (bytes + transactions - 1) / transactions;
    // With both caps the result tops out at 3 * 1024 bytes, even if more was asked for.
    if (each > kTransactionBytes) each = kTransactionBytes;
    return static_cast<uint16_t>(((transactions - 1) << 11) | each);
}

InterfaceLayout LayoutOf(const DeviceDescription& description) {
    InterfaceLayout layout;
    uint8_t next = 0;
    if (description.audioFunction) {
        layout.audioControl = next++;
        for (size_t i = 0; i < description.streaming.size(); ++i) layout.streaming.push_back(next++);
        if (description.midi) layout.midi = next++;
    }
    // Last, so the audio interfaces stay consecutive; without the audio function DFU gets number
    // 0.
    if (description.dfu) layout.dfu = next++;
    layout.count = next;
    return layout;
}

DeviceDescription DfuModeOf(const DeviceDescription& description) {
    DeviceDescription dfuMode = description;
    dfuMode.audioFunction = false;
    dfuMode.audio = AudioControlDesc{};
    dfuMode.streaming.clear();
    dfuMode.midi.reset();
    // Protocol 2 marks DFU mode; as it is not 0, the builder also writes the version field.
    if (dfuMode.dfu) dfuMode.dfu->protocol = 2;
    return dfuMode;
}

}  // namespace devsim
