/*
 * Flattens the clusters of an alternate setting into one slot per channel, in descriptor order,
 * next to the endpoint's packet limits.
 */
#include "devsim/StreamFormat.h"

namespace devsim {

StreamFormat StreamFormat::From(uint8_t endpoint, const AlternateDesc& alternate) {
    StreamFormat f;
    f.endpoint = endpoint;
    f.maxPacketSize = alternate.maxPacketSize;
    f.bytesPerMicroframe = alternate.BytesPerMicroframe();
    uint32_t member = 0;
    for (const auto& cluster : alternate.clusters) {
        for (const auto& m : cluster.members) {
            const uint8_t kind = m.rawKind ? *m.rawKind : static_cast<uint8_t>(m.kind);
            for (uint32_t k = 0; k < m.channels.size(); ++k) f.slots.push_back({kind, member, k});
            // Counts on across clusters, so a member number is unique within the setting; a member
            // without channels still uses one.
            ++member;
        }
    }
    return f;
}

}  // namespace devsim
