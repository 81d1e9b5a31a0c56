/*
 * Builds the packets of one stream: a 12-byte header, then the quadlets. DataHeader fills the
 * fields from the endpoint, the block size and the running DBC, and the packet methods pass the
 * result to Write. DataPacket alone advances the DBC, so data packets must be built in the order
 * they are sent.
 */
#include "devsim/Am824Writer.h"

#include <stdexcept>

namespace devsim {

using namespace am824;

Am824Writer::Am824Writer(uint8_t endpointAddress, uint32_t dbs, uint8_t sfc)
    : sid_(endpointAddress & kSidMask), dbs_(dbs), sfc_(sfc) {
    if (dbs_ == 0 || dbs_ > kDbsWhenZero) throw std::invalid_argument("data block size must be 1..256");
}

Header Am824Writer::DataHeader(uint16_t syt, const std::array<uint8_t, 4>& timestamp) const {
    Header h;
    h.timestamp = timestamp;
    h.dbc = dbc_;
    // The field is one byte, so a block of 256 quadlets is written as 0.
    h.dbs = static_cast<uint8_t>(dbs_ == kDbsWhenZero ? 0 : dbs_);
    h.sid = sid_;
    h.syt = syt;
    h.fdf = sfc_;
    return h;
}

std::vector<uint8_t> Am824Writer::DataPacket(std::span<const uint32_t> quadlets, uint16_t syt,
                                             const std::array<uint8_t, 4>& timestamp) {
    if (quadlets.size() % dbs_ != 0) throw std::invalid_argument("quadlets are not whole data blocks");
    auto bytes = Write(DataHeader(syt, timestamp), quadlets);
    // Advanced after writing, so the header carries the number of the packet's first block: from
    // 254, six blocks lead to 4.
    dbc_ = static_cast<uint8_t>(dbc_ + quadlets.size() / dbs_);
    return bytes;
}

std::vector<uint8_t> Am824Writer::EmptyPacket(const std::array<uint8_t, 4>& timestamp) const {
    return Write(DataHeader(kSytNoInfo, timestamp), {});
}

std::vector<uint8_t> Am824Writer::NoDataPacket(const std::array<uint8_t, 4>& timestamp) const {
    // Block size and DBC stay as in a data packet; the FDF alone marks the kind, and
    // Am824Reader::Check tests it.
    Header h = DataHeader(kSytNoInfo, timestamp);
    h.fdf = kFdfNoData;
    return Write(h, {});
}

void Am824Writer::WriteHeader(const Header& h, std::span<uint8_t> out) {
    if (out.size() < kHeaderBytes) throw std::invalid_argument("room for the header is 12 bytes");
    for (size_t i = 0; i < 4; ++i) out[i] = h.timestamp[i];
    out[4] = h.dbc;
    out[5] = h.fnQpcSph;
    out[6] = h.dbs;
    out[7] = h.sid;
    out[8] = static_cast<uint8_t>(h.syt);
    out[9] = static_cast<uint8_t>(h.syt >> 8);
    out[10] = h.fdf;
    out[11] = h.eohFormFmt;
}

std::vector<uint8_t> Am824Writer::Write(const Header& header, std::span<const uint32_t> quadlets) {
    std::vector<uint8_t> bytes(kHeaderBytes + quadlets.size() * kQuadletBytes);
    WriteHeader(header, bytes);
    for (size_t i = 0; i < quadlets.size(); ++i) StoreQuadlet(&bytes[kHeaderBytes + i * kQuadletBytes], quadlets[i]);
    return bytes;
}

}  // namespace devsim
