/*
 * Fills the tables through which KS finds the handlers of the volume and mute nodes. Each Build
 * links members of its own object, from the table to the property set, the items and, for the
 * level, the value list. These pointers lead into the object, so Build must run at its final
 * address and the object must outlive the use of its table.
 */
#include "AvsNodeTables.h"

namespace quel_avs {

namespace {

VOID SetItem(KSPROPERTY_ITEM& item, ULONG id, PFNKSHANDLER get, PFNKSHANDLER set, ULONG minProperty)
{
    // Zeroing first leaves the fields not set below, such as Values, null.
    RtlZeroMemory(&item, sizeof(item));
    item.PropertyId = id;
    item.GetPropertyHandler = get;
    // A null set handler makes the property read-only.
    item.SetPropertyHandler = set;
    item.MinProperty = minProperty;
    item.MinData = AvsNodeItemSizes::kValue;
}

VOID SetTable(KSAUTOMATION_TABLE& table, KSPROPERTY_SET& set, KSPROPERTY_ITEM* items, ULONG count)
{
    set = KSPROPERTY_SET{&KSPROPSETID_Audio, count, items, 0, nullptr};
    RtlZeroMemory(&table, sizeof(table));
    table.PropertySetsCount = 1;
    table.PropertyItemSize = sizeof(KSPROPERTY_ITEM);
    table.PropertySets = &set;
}

}  // namespace

VOID AvsVolumeNodeTable::Build()
{
    mStepping.SteppingDelta = 1;
    mStepping.Reserved = 0;
    mStepping.Bounds.SignedMinimum = kMinimumLevel;
    mStepping.Bounds.SignedMaximum = kMaximumLevel;
    mMembers.MembersHeader = KSPROPERTY_MEMBERSHEADER{KSPROPERTY_MEMBER_STEPPEDRANGES, sizeof(mStepping), 1, 0};
    mMembers.Members = &mStepping;
    mValues.PropTypeSet = KSIDENTIFIER{KSPROPTYPESETID_General, KSPROPTYPE_I4, 0};
    mValues.MembersListCount = 1;
    mValues.MembersList = &mMembers;
    SetItem(mItems[0], KSPROPERTY_AUDIO_VOLUMELEVEL, &AvsGetVolumeLevel, &AvsSetVolumeLevel,
            AvsNodeItemSizes::kChannelProperty);
    // Must follow SetItem, which zeroes the item and would wipe this pointer.
    mItems[0].Values = &mValues;
    SetItem(mItems[1], KSPROPERTY_AUDIO_CPU_RESOURCES, &AvsGetNodeCpuResources, nullptr,
            AvsNodeItemSizes::kNodeProperty);
    SetTable(mTable, mSet, mItems, ARRAYSIZE(mItems));
}

VOID AvsMuteNodeTable::Build()
{
    SetItem(mItems[0], KSPROPERTY_AUDIO_MUTE, &AvsGetMute, &AvsSetMute, AvsNodeItemSizes::kChannelProperty);
    SetItem(mItems[1], KSPROPERTY_AUDIO_CPU_RESOURCES, &AvsGetNodeCpuResources, nullptr,
            AvsNodeItemSizes::kNodeProperty);
    SetTable(mTable, mSet, mItems, ARRAYSIZE(mItems));
}

NTSTATUS AvsGetNodeCpuResources(PIRP irp, PKSIDENTIFIER, PVOID data)
{
    *static_cast<PULONG>(data) = KSAUDIO_CPU_RESOURCES_NOT_HOST_CPU;
    irp->IoStatus.Information = sizeof(ULONG);
    return STATUS_SUCCESS;
}

}  // namespace quel_avs
