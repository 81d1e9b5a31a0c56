// The AVStream driver's side of buffer lending, as the USB driver sees it: buffers queued by the
// test are lent one at a time, and every release and cancel is recorded with its length.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "zelusb/DirectCall.h"

namespace clienttest {

class FakeAvsClient : public IZelUsbAvsClient {
public:
    struct Returned {
        void* data;
        uint32_t length;
    };

    uint32_t GetVersion() override { return ZEL_USB_AVS_INTERFACE_VERSION; }

    PZEL_USB_CLIENT_BUFFER GetBuffer(void* context) override
    {
        ++getCalls;
        lastContext = context;
        // One buffer on loan at a time, as the AVStream pins lend them.
        if (onLoan || queue.empty())
            return nullptr;
        onLoan = true;
        return &queue.front();
    }

    void ReleaseBuffer(void* context, PZEL_USB_CLIENT_BUFFER buffer) override
    {
        lastContext = context;
        released.push_back({buffer->Data, buffer->Length});
        Retire(buffer);
    }

    void CancelBuffer(void* context, PZEL_USB_CLIENT_BUFFER buffer) override
    {
        lastContext = context;
        cancelled.push_back({buffer->Data, buffer->Length});
        // A cancelled buffer stays first: it is lent again next time.
        onLoan = false;
    }

    void DeviceChanged(PZEL_USB_AVS_DEVICE_INFO) override {}

    // Lends `bytes` (kept by the test) after the buffers queued before.
    void Lend(std::vector<uint8_t>& bytes) { Lend(bytes.data(), static_cast<uint32_t>(bytes.size())); }
    void Lend(void* data, uint32_t length) { queue.push_back(ZEL_USB_CLIENT_BUFFER{data, length}); }

    // As a new client, keeping the memory of its queue and records (for fixtures reused often).
    void Reset()
    {
        queue.clear();
        released.clear();
        cancelled.clear();
        onLoan = false;
        getCalls = 0;
        lastContext = nullptr;
    }

    bool onLoan = false;
    int getCalls = 0;
    void* lastContext = nullptr;
    std::vector<Returned> released;
    std::vector<Returned> cancelled;

private:
    void Retire(PZEL_USB_CLIENT_BUFFER buffer)
    {
        if (!queue.empty() && buffer == &queue.front())
            queue.pop_front();
        onLoan = false;
    }

    std::deque<ZEL_USB_CLIENT_BUFFER> queue;
};

}  // namespace clienttest
