/*
 * Simulates the DFU mode of a USB device as one state machine that Handle drives with class
 * requests to an interface. Download gathers blocks in received_, and the status requests that
 * follow move the transfer on, because Status is where the busy phases are counted and left. After
 * the empty closing block, the last manifestation answer turns the gathered bytes into image_, and
 * Reset then decides whether the device leaves for its application. DfuBehaviour comes in with the
 * calls and sets the length of the phases and whether the image starts.
 */
#include "devsim/DfuFirmware.h"

#include <algorithm>

#include "devsim/UsbConstants.h"

namespace devsim {

namespace {
}

DfuFirmware::DfuFirmware(uint16_t transferSize, bool manifestationTolerant)
    : transferSize_(transferSize), tolerant_(manifestationTolerant), state_(dfu::kStateDfuIdle), status_(dfu::kStatusOk) {}

void DfuFirmware::Enter(bool failedStart) {
    answers_ = 0;
    if (failedStart) {
        Fail(dfu::kStatusErrFirmware);
        return;
    }
    state_ = dfu::kStateDfuIdle;
    status_ = dfu::kStatusOk;
}

// True means that the device comes back as its application, false that the DFU firmware keeps
// running. When a finished image does not start, manifested_ stays set, so the next reset tries it
// again.
bool DfuFirmware::Reset(const DfuBehaviour& behaviour) {
    answers_ = 0;
    if (manifested_) {
        if (behaviour.imageStarts) {
            manifested_ = false;
            return true;
        }
        Fail(dfu::kStatusErrFirmware);
        return false;
    }
    // A download cut short leaves no firmware to start: the DFU firmware runs on.
    if (!received_.empty()) {
        received_.clear();
        state_ = dfu::kStateDfuIdle;
        status_ = dfu::kStatusOk;
        return false;
    }
    return true;
}

// Whether this status answer is one of `count` answers of a phase that follows `before` answers
// of the step's earlier phase; counts it.
bool DfuFirmware::Answering(uint32_t count, uint32_t before) {
    if (count == 0) return false;
    // answers_ runs on through both phases, so the second one ends at the sum. With 2 sync and 3
    // busy answers, counts 0 and 1 report sync, 2 to 4 report busy, and at 5 neither phase claims
    // the answer. The sum is taken in 64 bits so that large counts cannot wrap.
    if (count != kAlways && (before == kAlways || answers_ >= before + static_cast<uint64_t>(count))) return false;
    ++answers_;
    return true;
}

void DfuFirmware::Fail(uint8_t status) {
    state_ = dfu::kStateError;
    status_ = status;
}

std::optional<ControlReply> DfuFirmware::Handle(const SetupPacket& s, std::span<uint8_t> data,
                                                const DfuBehaviour& behaviour) {
    if (TypeOf(s) != usb::kTypeClass || RecipientOf(s) != usb::kRecipientInterface) return std::nullopt;
    switch (s.bRequest) {
        case dfu::kDnload:
            return IsIn(s) ? kStall : Download(s, data);
        case dfu::kGetStatus:
            return IsIn(s) ? Status(data, behaviour) : kStall;
        case dfu::kClrStatus:
            if (IsIn(s) || state_ != dfu::kStateError) return kStall;
            // With errorSticks the request still succeeds, but the next status shows dfuERROR
            // again.
            if (!behaviour.errorSticks) {
                state_ = dfu::kStateDfuIdle;
                status_ = dfu::kStatusOk;
            }
            return ControlReply{WireStatus::Ok, 0};
        case dfu::kGetState:
            if (!IsIn(s) || data.empty()) return kStall;
            data[0] = state_;
            return ControlReply{WireStatus::Ok, 1};
        case dfu::kAbort:
            if (IsIn(s)) return kStall;
            // Refused outside the idle states, as every request a state does not take: dfuERROR.
            if (state_ != dfu::kStateDfuIdle && state_ != dfu::kStateDnloadIdle) {
                Fail(dfu::kStatusErrStalledPkt);
                return kStall;
            }
            received_.clear();
            state_ = dfu::kStateDfuIdle;
            return ControlReply{WireStatus::Ok, 0};
        default:
            return kStall;  // upload is not offered
    }
}

// Takes blocks only in the two idle states, so the host has to poll the status after a block until
// Status returns to the download idle state. A block sent earlier ends in dfuERROR.
ControlReply DfuFirmware::Download(const SetupPacket& s, std::span<uint8_t> data) {
    const bool first = state_ == dfu::kStateDfuIdle;
    if (!first && state_ != dfu::kStateDnloadIdle) {
        Fail(dfu::kStatusErrStalledPkt);
        return kStall;
    }
    // An empty block closes the download, which needs at least one block before it. The image is
    // not finished here but by later status requests.
    if (data.empty()) {
        if (first) {
            Fail(dfu::kStatusErrNotDone);
            return kStall;
        }
        state_ = dfu::kStateManifestSync;
        answers_ = 0;
        return ControlReply{WireStatus::Ok, 0};
    }
    if (data.size() > transferSize_) {
        Fail(dfu::kStatusErrStalledPkt);
        return kStall;
    }
    if (first) {
        received_.clear();
        blocks_ = 0;
    } else if (s.wValue != nextBlock_) {
        Fail(dfu::kStatusErrAddress);
        return kStall;
    }
    // The first block may carry any number, and later ones must follow on from it. The cast lets
    // the number wrap, so 0xFFFF is followed by 0.
    nextBlock_ = static_cast<uint16_t>(s.wValue + 1);
    received_.insert(received_.end(), data.begin(), data.end());
    ++blocks_;
    state_ = dfu::kStateDnloadSync;
    answers_ = 0;
    return ControlReply{WireStatus::Ok, data.size()};
}

ControlReply DfuFirmware::Status(std::span<uint8_t> data, const DfuBehaviour& behaviour) {
    uint32_t poll = 0;
    switch (state_) {
        case dfu::kStateDnloadSync:
        case dfu::kStateDnBusy:
            if (Answering(behaviour.syncAnswers, 0)) {
                state_ = dfu::kStateDnloadSync;
                poll = behaviour.pollTimeoutMs;
            } else if (Answering(behaviour.busyAnswers, behaviour.syncAnswers)) {
                state_ = dfu::kStateDnBusy;
                poll = behaviour.pollTimeoutMs;
            } else {
                state_ = dfu::kStateDnloadIdle;
            }
            break;
        case dfu::kStateManifestSync:
        case dfu::kStateManifest:
            if (Answering(behaviour.manifestSyncAnswers, 0)) {
                state_ = dfu::kStateManifestSync;
                poll = behaviour.pollTimeoutMs;
            } else if (Answering(behaviour.manifestAnswers, behaviour.manifestSyncAnswers)) {
                state_ = dfu::kStateManifest;
                poll = behaviour.pollTimeoutMs;
            } else {
                // The image is handed over only once manifestation is done, so an aborted or
                // interrupted download leaves image_ as it was.
                image_ = received_;
                received_.clear();
                manifested_ = true;
                state_ = tolerant_ ? dfu::kStateDfuIdle : dfu::kStateManifestWaitReset;
            }
            break;
        default:
            break;
    }
    // Reports the state this same request has just led to. The poll time takes 24 bits, low byte
    // first: 300 ms is sent as 0x2C, 0x01, 0x00.
    const uint8_t answer[dfu::kStatusAnswerLength] = {status_,
                                                      static_cast<uint8_t>(poll),
                                                      static_cast<uint8_t>(poll >> 8),
                                                      static_cast<uint8_t>(poll >> 16),
                                                      state_,
                                                      0};
    const size_t n = std::min(data.size(), sizeof answer);
    std::copy_n(answer, n, data.begin());
    return ControlReply{WireStatus::Ok, n};
}

}  // namespace devsim
