// The channels of one direction and those that createBuffers activated.
#pragma once

#include <cstdint>

#include "AsioChannel.h"

namespace quel_asio {

class AsioChannelList {
public:
    AsioChannelList() = default;
    ~AsioChannelList() { Release(); }
    AsioChannelList(const AsioChannelList&) = delete;
    AsioChannelList& operator=(const AsioChannelList&) = delete;

    // Releases the old channels and makes `count` empty ones, each with an activation slot.
    // False, with the list empty, when the arrays cannot be allocated.
    bool Rebuild(uint32_t count);
    // Releases every channel's double buffer and both arrays.
    void Release();

    uint32_t Count() const { return count_; }
    AsioChannel& operator[](uint32_t index) { return channels_[index]; }
    const AsioChannel& operator[](uint32_t index) const { return channels_[index]; }

    AsioChannel** Activated() { return activated_; }
    uint32_t ActivatedCount() const { return activatedCount_; }
    void SetActivatedCount(uint32_t count) { activatedCount_ = count; }

private:
    AsioChannel* channels_ = nullptr;
    uint32_t count_ = 0;
    AsioChannel** activated_ = nullptr;
    uint32_t activatedCount_ = 0;
};

}  // namespace quel_asio
