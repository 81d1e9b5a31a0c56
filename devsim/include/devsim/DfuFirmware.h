// The device's DFU firmware, which it runs after a detach and a bus reset: download blocks
// collected in order, the status answers of a download (dfuDNLOAD_SYNC and dfuDNBUSY with their
// poll time-out, then dfuDNLOAD_IDLE), manifestation after the zero-length block, dfuERROR and its clearing, and the
// serial number. A bus reset leaves it: with a manifested image the normal firmware starts with
// it, unless the image is told to fail, which keeps the DFU firmware in dfuERROR.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "devsim/ControlRecord.h"
#include "devsim/FaultPlan.h"

namespace devsim {

// How the DFU side behaves; every default is a well-behaved device.
struct DfuBehaviour {
    bool entersDfuMode = true;    // false: after detach and reset the normal firmware runs again
    bool comesBack = true;        // false: a port cycle takes the device off the bus for good
    uint32_t pollTimeoutMs = 10;  // bwPollTimeout of a busy answer
    uint32_t syncAnswers = 0;     // dfuDNLOAD_SYNC answers per block, before the busy ones (kAlways: for ever)
    uint32_t busyAnswers = 1;     // dfuDNBUSY answers per block (kAlways: busy for ever)
    uint32_t manifestSyncAnswers = 0;  // dfuMANIFEST_SYNC answers before dfuMANIFEST (kAlways: for ever)
    uint32_t manifestAnswers = 1; // dfuMANIFEST answers before the manifestation ends
    bool imageStarts = true;      // false: the new image "could not be started" (dfuERROR)
    bool errorSticks = false;     // CLRSTATUS leaves dfuERROR in place
    // A device that detaches itself (WillDetach) leaves the bus right after the detach request
    // and is back `awayMs` later; false: it never leaves and waits in appDETACH.
    bool leavesBus = true;
    uint32_t awayMs = 20;
    bool staysDetached = false;   // appDETACH outlasts every restart: the DFU firmware never runs
};

class DfuFirmware {
public:
    DfuFirmware(uint16_t transferSize, bool manifestationTolerant);

    // Class requests to the DFU interface; nothing for any other request.
    std::optional<ControlReply> Handle(const SetupPacket& setup, std::span<uint8_t> data, const DfuBehaviour& behaviour);
    // Entering after the reset that followed a detach, or staying after a failed start.
    void Enter(bool failedStart);
    // A bus reset: true when the normal firmware starts now.
    bool Reset(const DfuBehaviour& behaviour);

    uint8_t State() const { return state_; }
    // The image of the last completed download, as its blocks arrived.
    const std::vector<uint8_t>& Image() const { return image_; }
    const std::vector<uint8_t>& Received() const { return received_; }
    uint32_t Blocks() const { return blocks_; }
    bool Manifested() const { return manifested_; }

private:
    ControlReply Download(const SetupPacket& setup, std::span<uint8_t> data);
    ControlReply Status(std::span<uint8_t> data, const DfuBehaviour& behaviour);
    void Fail(uint8_t status);
    bool Answering(uint32_t count, uint32_t before);

    uint16_t transferSize_;
    bool tolerant_;
    uint8_t state_;
    uint8_t status_;
    uint32_t answers_ = 0;         // busy or manifest answers given in the current step
    uint16_t nextBlock_ = 0;
    uint32_t blocks_ = 0;
    bool manifested_ = false;
    std::vector<uint8_t> received_;  // blocks of the download in progress
    std::vector<uint8_t> image_;
};

}  // namespace devsim
