// The processor state the codec's vector paths use, saved once around a hand-on to the clients (a
// transfer's worth while the period processor holds delivery), not per packet: a save costs
// about as much as moving a packet. The kernel keeps AVX registers only for code that saves them,
// and a 32-bit kernel keeps no SSE/x87 state either; the 64-bit kernel keeps SSE registers.
//
// Runs at DISPATCH_LEVEL or below, on the thread that later restores (the scope's own).
#pragma once

#include "codec/SlotTiles.h"
#include "wdm.h"

namespace quel_usb {

// The XSTATE_MASK_* bits the path needs saved on this build (0: none).
ULONG64 VectorStateOfPath(CodecPath path);

class VectorStateScope {
public:
    // Saves what the active path needs; when the save fails, the tiles are the scalar ones.
    VectorStateScope();
    ~VectorStateScope();
    VectorStateScope(const VectorStateScope&) = delete;
    VectorStateScope& operator=(const VectorStateScope&) = delete;

    const SlotTiles& Tiles() const { return *mTiles; }

private:
    const SlotTiles* mTiles;
    bool mSaved;
    XSTATE_SAVE mSave;
};

// Reports to the verifier a vector path about to run without its state saved on this thread.
void VerifyVectorState(CodecPath path);

}  // namespace quel_usb
