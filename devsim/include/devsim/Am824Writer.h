// Builds isochronous packets for one stream, keeping its data-block counter: data packets,
// empty packets (header only, DBC of the next data packet) and NO-DATA packets (FDF 0xFF).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "devsim/Am824Format.h"

namespace devsim {

class Am824Writer {
public:
    // dbs: slots per data block (256 is sent as 0); sfc: the FDF of data packets.
    Am824Writer(uint8_t endpointAddress, uint32_t dbs, uint8_t sfc);

    // quadlets holds n whole data blocks (n x dbs values, block after block); DBC += n.
    std::vector<uint8_t> DataPacket(std::span<const uint32_t> quadlets, uint16_t syt,
                                    const std::array<uint8_t, 4>& timestamp = {});
    std::vector<uint8_t> EmptyPacket(const std::array<uint8_t, 4>& timestamp = {}) const;
    std::vector<uint8_t> NoDataPacket(const std::array<uint8_t, 4>& timestamp = {}) const;

    uint8_t Dbc() const { return dbc_; }
    void SetDbc(uint8_t dbc) { dbc_ = dbc; }
    uint32_t Dbs() const { return dbs_; }
    // The header a data packet would carry now.
    am824::Header DataHeader(uint16_t syt, const std::array<uint8_t, 4>& timestamp) const;

    // Header bytes 0..11 into out (at least 12 bytes).
    static void WriteHeader(const am824::Header& header, std::span<uint8_t> out);
    // Header and quadlets as they go on the wire.
    static std::vector<uint8_t> Write(const am824::Header& header, std::span<const uint32_t> quadlets);

private:
    uint8_t sid_;
    uint32_t dbs_;
    uint8_t sfc_;
    uint8_t dbc_ = 0;
};

}  // namespace devsim
