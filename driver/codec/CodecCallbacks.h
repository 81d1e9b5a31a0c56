// The routines that carry one bundle's channels between data blocks and client buffers.
#pragma once

#include "codec/CodecClient.h"

namespace quel_usb {

// Capture: PCM samples to every ASIO ring on the channel, then every stream handle of the bundle.
void CapturePcm(CodecClient& client, ULONG* blocks, ULONG count, ULONG dbs, UCHAR dbc);
// Capture: MIDI bytes of cable (DBC + block) mod 8 to the MIDI handles of that channel.
void CaptureMidi(CodecClient& client, ULONG* blocks, ULONG count, ULONG dbs, UCHAR dbc);
// Playback: the saturated mix of every ASIO ring and stream handle as a PCM quadlet.
void PlaybackPcm(CodecClient& client, ULONG* blocks, ULONG count, ULONG dbs, UCHAR dbc);
// Playback: S/PDIF transparent data of the bundle's first stream handle as IEC 60958 subframes.
void PlaybackSpdif(CodecClient& client, ULONG* blocks, ULONG count, ULONG dbs, UCHAR dbc);

// Counts the client's channels (at most kMaxCodecClientChannels).
ULONG ClientChannelCount(const CodecClient& client);

// Fills the client with the bundle's channels and its callback. False, with the client cleared,
// when the bundle has no channels, more than the most a client takes, or a slot at or beyond
// `slots`.
bool TakeBoundleChannels(CodecClient& client, Boundle* boundle, ULONG slots, CodecCallback callback);

// Inserts the client before the first one whose first channel has a larger slot index, so that
// clients with equal first slots keep their attach order.
void InsertBySlot(IntrusiveList<CodecClient>& clients, CodecClient* client);

}  // namespace quel_usb
