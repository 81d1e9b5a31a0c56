// The automation tables of the volume and mute nodes of a PCM or S/PDIF filter: one property set
// (KSPROPSETID_Audio) with the level or mute item and the CPU-resources item each; the level item
// states its value type and one stepped range, -128 dB to 0 dB in steps of 1/65536 dB. A filter
// factory holds its tables, so that its node descriptors point into it for its life.
#pragma once

#include "ks.h"
#include "ksmedia.h"

namespace quel_avs {

// Both tables' items: the request records and value size of each.
struct AvsNodeItemSizes {
    static constexpr ULONG kChannelProperty = sizeof(KSNODEPROPERTY_AUDIO_CHANNEL);  // 40
    static constexpr ULONG kNodeProperty = sizeof(KSNODEPROPERTY);                   // 32
    static constexpr ULONG kValue = sizeof(LONG);
};

class AvsVolumeNodeTable {
public:
    // The lowest level: silence at -128 dB and below (1/65536 dB units).
    static constexpr LONG kMinimumLevel = -8388608;
    static constexpr LONG kMaximumLevel = 0;

    VOID Build();
    const KSAUTOMATION_TABLE* Table() const { return &mTable; }

private:
    KSAUTOMATION_TABLE mTable;
    KSPROPERTY_SET mSet;
    KSPROPERTY_ITEM mItems[2];
    KSPROPERTY_VALUES mValues;
    KSPROPERTY_MEMBERSLIST mMembers;
    KSPROPERTY_STEPPING_LONG mStepping;
};

class AvsMuteNodeTable {
public:
    VOID Build();
    const KSAUTOMATION_TABLE* Table() const { return &mTable; }

private:
    KSAUTOMATION_TABLE mTable;
    KSPROPERTY_SET mSet;
    KSPROPERTY_ITEM mItems[2];
};

// The CPU-resources get of both nodes: the device does the work.
NTSTATUS AvsGetNodeCpuResources(PIRP irp, PKSIDENTIFIER request, PVOID data);
// The level and mute items' handlers (AvsNodeHandlers.cpp).
NTSTATUS AvsGetVolumeLevel(PIRP irp, PKSIDENTIFIER request, PVOID data);
NTSTATUS AvsSetVolumeLevel(PIRP irp, PKSIDENTIFIER request, PVOID data);
NTSTATUS AvsGetMute(PIRP irp, PKSIDENTIFIER request, PVOID data);
NTSTATUS AvsSetMute(PIRP irp, PKSIDENTIFIER request, PVOID data);

}  // namespace quel_avs
