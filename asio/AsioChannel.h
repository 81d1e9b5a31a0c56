// One channel that the driver offers to ASIO hosts.
#pragma once

#include <cstdint>

namespace quel_asio {

// Display names hold at most this many characters and a terminating zero.
inline constexpr uint32_t kChannelNameChars = 31;

struct AsioChannel {
    uint32_t channelId = 0;  // the driver's; 0 when its information could not be read
    bool isInput = false;
    char name[kChannelNameChars + 1] = {};
    // 2 x buffer size x 4 bytes, first half then second half, committed by createBuffers.
    void* doubleBuffer = nullptr;
    bool active = false;
};

}  // namespace quel_asio
