/*
 * Reads a packet's bytes into header, data blocks and quadlets, and judges them against the
 * expected format. ReadHeader feeds Read, which feeds Check. Check carries the expected DBC from
 * one packet to the next, so packets must reach it in arrival order.
 */
#include "devsim/Am824Reader.h"

namespace devsim {

using namespace am824;

namespace {
constexpr uint8_t kSidReservedBits = 0xC0;
constexpr uint8_t kFdfFormatBits = 0xF8;
constexpr uint8_t kSfcBits = 0x07;
}  // namespace

std::optional<Header> Am824Reader::ReadHeader(std::span<const uint8_t> b) {
    if (b.size() < kHeaderBytes) return std::nullopt;
    Header h;
    for (size_t i = 0; i < 4; ++i) h.timestamp[i] = b[i];
    h.dbc = b[4];
    h.fnQpcSph = b[5];
    h.dbs = b[6];
    h.sid = b[7];
    h.syt = static_cast<uint16_t>(b[8] | b[9] << 8);
    h.fdf = b[10];
    h.eohFormFmt = b[11];
    return h;
}

std::optional<Am824Packet> Am824Reader::Read(std::span<const uint8_t> bytes) {
    auto header = ReadHeader(bytes);
    if (!header) return std::nullopt;
    Am824Packet p;
    p.header = *header;
    p.slots = header->Slots();
    const size_t payload = bytes.size() - kHeaderBytes;
    const size_t blockBytes = static_cast<size_t>(p.slots) * kQuadletBytes;
    // Counted with the packet's own DBS, not the expected one; bytes after the last whole block
    // are left out of the quadlets.
    p.blocks = static_cast<uint32_t>(payload / blockBytes);
    p.trailingBytes = payload % blockBytes;
    p.quadlets.resize(static_cast<size_t>(p.blocks) * p.slots);
    for (size_t i = 0; i < p.quadlets.size(); ++i) p.quadlets[i] = LoadQuadlet(&bytes[kHeaderBytes + i * kQuadletBytes]);
    return p;
}

Am824Verdict Am824Reader::Check(std::span<const uint8_t> bytes) {
    Am824Verdict v;
    v.packet = Read(bytes);
    if (!v.packet) {
        v.tooShort = true;
        return v;
    }
    const Am824Packet& p = *v.packet;
    const Header& h = p.header;
    v.tooLong = expect_.maxBytes != 0 && bytes.size() > expect_.maxBytes;
    v.badHeader = h.fnQpcSph != 0 || (h.sid & kSidReservedBits) != 0 || h.eohFormFmt != kEohFormFmt;
    v.partialBlock = p.trailingBytes != 0;
    // Returns before the DBC check, so a no-data packet is not compared and leaves the expected
    // DBC as it was.
    if (h.fdf == kFdfNoData) {
        v.noData = true;
        return v;
    }
    v.unsupportedFormat = (h.fdf & kFdfFormatBits) != 0;
    v.sfcMismatch = expect_.sfc && (h.fdf & kSfcBits) != *expect_.sfc;
    v.dbsMismatch = p.slots != expect_.dbs;
    v.dbcDiscontinuity = dbcKnown_ && h.dbc != expectedDbc_;
    dbcKnown_ = true;
    // The count wraps at 256: DBC 250 with 8 blocks expects 2 next. It follows the received DBC
    // even after a mismatch, so one gap is reported once.
    expectedDbc_ = static_cast<uint8_t>(h.dbc + p.blocks);
    return v;
}

}  // namespace devsim
