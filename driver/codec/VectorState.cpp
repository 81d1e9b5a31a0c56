/*
 * Saves the extended processor state the active codec path needs for the life of a scope, and
 * drops to the scalar tiles when that save fails.
 */
#include "codec/VectorState.h"

#include "platform/kernel/ExtendedState.h"

namespace quel_usb {

ULONG64 VectorStateOfPath(CodecPath path)
{
    switch (path) {
    case CodecPath::kAvx2:
#if defined(__x86_64__)
        return XSTATE_MASK_AVX;
#else
        return XSTATE_MASK_LEGACY | XSTATE_MASK_AVX;
#endif
    case CodecPath::kSsse3:
#if defined(__x86_64__)
        return 0;
#else
        return XSTATE_MASK_LEGACY;
#endif
    case CodecPath::kScalar:
        break;
    }
    return 0;
}

VectorStateScope::VectorStateScope() : mTiles(&ActiveSlotTiles()), mSaved(false), mSave{}
{
    const ULONG64 mask = VectorStateOfPath(mTiles->path);
    if (mask == 0)
        return;
    // The scalar path's mask is 0, so falling back to it needs no save.
    if (NT_SUCCESS(KeSaveExtendedProcessorState(mask, &mSave)))
        mSaved = true;
    else
        mTiles = &ScalarSlotTiles();
}

VectorStateScope::~VectorStateScope()
{
    // False after a zero mask or a failed save, when there is nothing to restore.
    if (mSaved)
        KeRestoreExtendedProcessorState(&mSave);
}

void VerifyVectorState(CodecPath path)
{
    const ULONG64 mask = VectorStateOfPath(path);
    if (mask != 0)
        platform::VerifyExtendedStateSaved(mask, "the packet codec's vector path");
}

}  // namespace quel_usb
