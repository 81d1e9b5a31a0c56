// IEC 60958 subframes inside AM824 quadlets (S/PDIF transparent): label bits 4-5 carry the
// preamble code (11 block start, 01 other subframe A, 00 subframe B), bit 3 parity, bit 2 the
// channel-status bit, bit 1 user bit, bit 0 validity; data bits 0-23 carry the audio word.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

namespace devsim::iec60958 {

constexpr uint32_t kFramesPerBlock = 192;

enum class Preamble : uint8_t {
    W = 0,  // subframe B
    M = 1,  // subframe A, not the block start
    B = 3,  // subframe A of frame 0 of a block
};

struct Subframe {
    uint32_t data = 0;  // 24 bits; a 16-bit word sits in bits 8-23
    bool validity = false;
    bool user = false;
    bool channelStatus = false;
    Preamble preamble = Preamble::M;
};

// Label with even parity over the data bits, U, C and V.
uint32_t Encode(const Subframe& subframe);

struct Decoded {
    Subframe subframe{};
    bool parity = false;
    bool parityOk = false;
};
// Nothing when the label is not an IEC 60958 one (bits 6-7 set).
std::optional<Decoded> Decode(uint32_t quadlet);

struct ChannelStatus {
    std::array<bool, kFramesPerBlock> bits{};
    bool operator==(const ChannelStatus&) const = default;
};

// Writes frames of one stream: frame index 0..191 picks the preamble and the channel-status bit.
class FrameWriter {
public:
    FrameWriter(ChannelStatus a = {}, ChannelStatus b = {}) : a_(a), b_(b) {}
    // Quadlets of subframe A and B from two 24-bit data words.
    std::pair<uint32_t, uint32_t> Frame(uint32_t dataA, uint32_t dataB, bool valid);
    // From a 16-bit sample per subframe (placed in data bits 8-23).
    std::pair<uint32_t, uint32_t> Frame16(uint16_t sampleA, uint16_t sampleB, bool valid);
    uint32_t FrameIndex() const { return frame_; }
    void Restart() { frame_ = 0; }

private:
    ChannelStatus a_, b_;
    uint32_t frame_ = 0;
};

// Reads frames of one stream: it locks on the first block start and from then on checks that
// block starts come exactly every 192 frames; it collects the channel-status blocks.
class FrameReader {
public:
    void Feed(uint32_t quadletA, uint32_t quadletB);

    uint32_t Frames() const { return frames_; }
    uint32_t ParityErrors() const { return parityErrors_; }
    uint32_t PreambleErrors() const { return preambleErrors_; }
    uint32_t NotIec60958() const { return notIec_; }
    uint32_t CompletedBlocks() const { return blocks_; }
    bool Locked() const { return locked_; }
    // The channel-status bits of the last complete block of each subframe.
    const ChannelStatus& BlockA() const { return doneA_; }
    const ChannelStatus& BlockB() const { return doneB_; }

private:
    uint32_t frames_ = 0, parityErrors_ = 0, preambleErrors_ = 0, notIec_ = 0, blocks_ = 0;
    bool locked_ = false;
    uint32_t index_ = 0;
    ChannelStatus curA_, curB_, doneA_, doneB_;
};

}  // namespace devsim::iec60958
