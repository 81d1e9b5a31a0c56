// The property handlers of the volume and mute nodes: each finds the filter object of the request's
// filter and hands it the node, the channel and the value. The class driver has checked the sizes
// (a KSNODEPROPERTY_AUDIO_CHANNEL request, a 32-bit value).
#include "AvsFilterControls.h"
#include "AvsNodeTables.h"

namespace quel_avs {

namespace {

// Null when the request has no filter or the filter has no object; each handler below turns that
// into STATUS_NOT_SUPPORTED.
AvsFilterControls* FilterObjectOf(PIRP irp)
{
    PKSFILTER filter = KsGetFilterFromIrp(irp);
    return filter ? static_cast<AvsFilterControls*>(filter->Context) : nullptr;
}

// The request starts with the property identifier, and the node id and channel follow it in the
// same record. The cast holds only for items whose MinProperty is kChannelProperty, as it is for
// the level and mute items.
const KSNODEPROPERTY_AUDIO_CHANNEL& ChannelRequest(PKSIDENTIFIER request)
{
    return *reinterpret_cast<const KSNODEPROPERTY_AUDIO_CHANNEL*>(request);
}

}  // namespace

NTSTATUS AvsGetVolumeLevel(PIRP irp, PKSIDENTIFIER request, PVOID data)
{
    AvsFilterControls* controls = FilterObjectOf(irp);
    if (!controls)
        return STATUS_NOT_SUPPORTED;
    const KSNODEPROPERTY_AUDIO_CHANNEL& r = ChannelRequest(request);
    LONG level = 0;
    // The level goes to a local first, so the caller's buffer is left untouched when the call
    // fails.
    NTSTATUS status = controls->GetVolumeLevel(r.NodeProperty.NodeId, r.Channel, &level);
    if (!NT_SUCCESS(status))
        return status;
    *static_cast<PLONG>(data) = level;
    // The count of bytes to return is taken from here; left at 0, the caller would get no level
    // back.
    irp->IoStatus.Information = sizeof(LONG);
    return status;
}

NTSTATUS AvsSetVolumeLevel(PIRP irp, PKSIDENTIFIER request, PVOID data)
{
    AvsFilterControls* controls = FilterObjectOf(irp);
    if (!controls)
        return STATUS_NOT_SUPPORTED;
    const KSNODEPROPERTY_AUDIO_CHANNEL& r = ChannelRequest(request);
    // The level is in units of 1/65536 dB, so -6 dB arrives as -393216.
    NTSTATUS status = controls->SetVolumeLevel(r.NodeProperty.NodeId, r.Channel, *static_cast<const LONG*>(data));
    if (!NT_SUCCESS(status))
        return status;
    // Written on success alone; a failed set leaves the field as it was.
    irp->IoStatus.Information = sizeof(LONG);
    return status;
}

NTSTATUS AvsGetMute(PIRP irp, PKSIDENTIFIER request, PVOID data)
{
    AvsFilterControls* controls = FilterObjectOf(irp);
    if (!controls)
        return STATUS_NOT_SUPPORTED;
    const KSNODEPROPERTY_AUDIO_CHANNEL& r = ChannelRequest(request);
    ULONG mute = 0;
    NTSTATUS status = controls->GetMute(r.NodeProperty.NodeId, r.Channel, &mute);
    if (!NT_SUCCESS(status))
        return status;
    *static_cast<PULONG>(data) = mute;
    irp->IoStatus.Information = sizeof(ULONG);
    return status;
}

NTSTATUS AvsSetMute(PIRP irp, PKSIDENTIFIER request, PVOID data)
{
    AvsFilterControls* controls = FilterObjectOf(irp);
    if (!controls)
        return STATUS_NOT_SUPPORTED;
    const KSNODEPROPERTY_AUDIO_CHANNEL& r = ChannelRequest(request);
    // The mute value is handed on as the 32-bit number it came as, with no reduction to 0 or 1
    // here.
    NTSTATUS status = controls->SetMute(r.NodeProperty.NodeId, r.Channel, *static_cast<const ULONG*>(data));
    if (!NT_SUCCESS(status))
        return status;
    irp->IoStatus.Information = sizeof(ULONG);
    return status;
}

}  // namespace quel_avs
