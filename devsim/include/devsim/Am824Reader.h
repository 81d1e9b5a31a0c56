// Reads isochronous packets from the wire: the header fields, the data blocks, and for a stream
// the checks a receiver makes (header form, data-block size, rate code, DBC continuity).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "devsim/Am824Format.h"

namespace devsim {

struct Am824Packet {
    am824::Header header{};
    uint32_t slots = 0;         // DBS, with 0 read as 256
    uint32_t blocks = 0;        // whole data blocks behind the header
    size_t trailingBytes = 0;   // bytes after the last whole block
    std::vector<uint32_t> quadlets{};  // blocks x slots values

    uint32_t At(uint32_t block, uint32_t slot) const { return quadlets[static_cast<size_t>(block) * slots + slot]; }
    bool IsNoData() const { return header.fdf == am824::kFdfNoData; }
    bool IsEmpty() const { return blocks == 0; }
};

struct Am824Expectation {
    uint32_t dbs = 0;
    std::optional<uint8_t> sfc{};  // none: any rate code is taken
    size_t maxBytes = 0;         // 0: no limit
};

struct Am824Verdict {
    std::optional<Am824Packet> packet{};  // none when shorter than a header
    bool tooShort = false;
    bool tooLong = false;
    bool badHeader = false;          // byte 5 not 0, SID bits 6-7 not 0, or byte 11 not 0x90
    bool noData = false;             // FDF 0xFF
    bool unsupportedFormat = false;  // FDF bits 3-7 set but not NO-DATA
    bool sfcMismatch = false;
    bool dbsMismatch = false;
    bool dbcDiscontinuity = false;
    bool partialBlock = false;

    bool Clean() const {
        return packet && !tooLong && !badHeader && !noData && !unsupportedFormat && !sfcMismatch && !dbsMismatch &&
               !dbcDiscontinuity && !partialBlock;
    }
};

class Am824Reader {
public:
    static std::optional<am824::Header> ReadHeader(std::span<const uint8_t> bytes);
    static std::optional<Am824Packet> Read(std::span<const uint8_t> bytes);

    explicit Am824Reader(Am824Expectation expectation = {}) : expect_(expectation) {}
    void Expect(const Am824Expectation& expectation) { expect_ = expectation; }
    // The checks of one packet of the stream; the DBC expectation follows every packet whose
    // header could be read and that is not a NO-DATA packet.
    Am824Verdict Check(std::span<const uint8_t> bytes);
    // Forget the DBC: the next packet starts the sequence.
    void Restart() { dbcKnown_ = false; }

private:
    Am824Expectation expect_;
    bool dbcKnown_ = false;
    uint8_t expectedDbc_ = 0;
};

}  // namespace devsim
