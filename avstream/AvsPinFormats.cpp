#include "AvsPinFormats.h"

#include "AvsDevice.h"
#include "AvsDriver.h"
#include "AvsFormatRules.h"
#include "AvsPinFactory.h"
#include "AvsPinFormatList.h"

namespace quel_avs {

namespace {

enum class PinKind { PcmCapture, PcmRender, Ac3 };

AvsDevice* DeviceOfFilter(PVOID context)
{
    PKSFILTERFACTORY factory = KsFilterGetParentFilterFactory(static_cast<PKSFILTER>(context));
    PKSDEVICE device = factory ? KsFilterFactoryGetParentDevice(factory) : nullptr;
    return device ? static_cast<AvsDevice*>(device->Context) : nullptr;
}

// Our own ranges are audio ranges; anything shorter is no range of these pins.
const KSDATARANGE_AUDIO* AudioRange(const KSDATARANGE* range)
{
    return range && range->FormatSize >= sizeof(KSDATARANGE_AUDIO) ? reinterpret_cast<const KSDATARANGE_AUDIO*>(range)
                                                                   : nullptr;
}

NTSTATUS Intersect(PinKind kind, PVOID context, PKSDATARANGE caller, PKSDATARANGE descriptor, ULONG bufferSize,
                   PVOID data, PULONG dataSize)
{
    AvsDevice* device = DeviceOfFilter(context);
    const KSDATARANGE_AUDIO* ours = AudioRange(descriptor);
    if (!device || !caller || !ours || !dataSize)
        return STATUS_NO_MATCH;
    if (kind == PinKind::Ac3)
        return IntersectAc3(*caller, *ours, bufferSize, data, dataSize);
    // A caller that names its form is held to the rate the device runs at now.
    if (IsSpecificRange(*caller))
        device->RefreshDeviceInfo();
    return IntersectPcm(kind == PinKind::PcmCapture, device->DeviceInfo().SampleRate, HasAudioEndpoints(), *caller,
                        *ours, bufferSize, data, dataSize);
}

// Steps after the record: the connection format against the matching range at the device's
// current rate; on acceptance the record, the stream-open rate and the framing, and nothing on a
// refusal.
NTSTATUS Negotiate(PinKind kind, PKSPIN pin, const KSDATARANGE* range, AvsPinFormatList* list,
                   AvsPinFormatRecord* record)
{
    const KSDATARANGE_AUDIO* ours = AudioRange(range);
    WAVEFORMATEX wave;
    if (!ours || !pin->ConnectionFormat || !WaveFormatOf(*pin->ConnectionFormat, *range, &wave))
        return STATUS_NO_MATCH;
    AvsPinFactory* factory = AvsPinFactory::OfDescriptor(pin->Descriptor);
    if (!factory)
        return STATUS_NO_MATCH;
    AvsDevice* device = factory->Device();
    device->RefreshDeviceInfo();
    const ZEL_USB_AVS_DEVICE_INFO& info = device->DeviceInfo();

    ZEL_USB_STREAM_FORMAT format;
    NTSTATUS status;
    if (kind == PinKind::Ac3)
        status = Ac3StreamFormat(info.SampleRate, wave, *ours, range->SubFormat == gAvsDriver.ac3Subtype, &format);
    else
        status = PcmStreamFormat(kind == PinKind::PcmCapture, info.SampleRate, wave, *ours, &format);
    if (!NT_SUCCESS(status))
        return status;
    // One frame of the USB driver's buffer length in the negotiated block alignment.
    const ULONGLONG frameBytes = ULONGLONG(info.KsBufferSamples) * wave.nBlockAlign;
    if (frameBytes == 0 || frameBytes > MAXULONG)
        return STATUS_NO_MATCH;

    list->Store(record, format);
    device->SetStreamOpenRate(info.SampleRate);
    factory->SetFrameBytes(static_cast<ULONG>(frameBytes));
    return STATUS_SUCCESS;
}

NTSTATUS SetFormat(PinKind kind, PKSPIN pin, PKSDATAFORMAT oldFormat, const KSDATARANGE* range)
{
    AvsPinFormatList* list = gAvsDriver.pinFormats;
    AvsPinFormatRecord* record = list && pin ? list->FindOrCreate(pin) : nullptr;
    if (!record)
        return STATUS_NO_MATCH;
    NTSTATUS status = Negotiate(kind, pin, range, list, record);
    // Refused at its creation (no old format), the pin is never made: its record must not stay
    // behind for a later pin at the same address to find.
    if (!NT_SUCCESS(status) && !oldFormat)
        list->Remove(pin);
    return status;
}

}  // namespace

NTSTATUS AvsPinFormats::PcmCaptureIntersect(PVOID context, PIRP, PKSP_PIN, PKSDATARANGE caller,
                                            PKSDATARANGE descriptor, ULONG bufferSize, PVOID data, PULONG dataSize)
{
    return Intersect(PinKind::PcmCapture, context, caller, descriptor, bufferSize, data, dataSize);
}

NTSTATUS AvsPinFormats::PcmRenderIntersect(PVOID context, PIRP, PKSP_PIN, PKSDATARANGE caller, PKSDATARANGE descriptor,
                                           ULONG bufferSize, PVOID data, PULONG dataSize)
{
    return Intersect(PinKind::PcmRender, context, caller, descriptor, bufferSize, data, dataSize);
}

NTSTATUS AvsPinFormats::Ac3Intersect(PVOID context, PIRP, PKSP_PIN, PKSDATARANGE caller, PKSDATARANGE descriptor,
                                     ULONG bufferSize, PVOID data, PULONG dataSize)
{
    return Intersect(PinKind::Ac3, context, caller, descriptor, bufferSize, data, dataSize);
}

NTSTATUS AvsPinFormats::PcmCaptureSetFormat(PKSPIN pin, PKSDATAFORMAT oldFormat, PKSMULTIPLE_ITEM,
                                     const KSDATARANGE* range,
                                            const KSATTRIBUTE_LIST*)
{
    return SetFormat(PinKind::PcmCapture, pin, oldFormat, range);
}

NTSTATUS AvsPinFormats::PcmRenderSetFormat(PKSPIN pin, PKSDATAFORMAT oldFormat, PKSMULTIPLE_ITEM,
                                     const KSDATARANGE* range,
                                           const KSATTRIBUTE_LIST*)
{
    return SetFormat(PinKind::PcmRender, pin, oldFormat, range);
}

NTSTATUS AvsPinFormats::Ac3SetFormat(PKSPIN pin, PKSDATAFORMAT oldFormat, PKSMULTIPLE_ITEM,
                                     const KSDATARANGE* range,
                                     const KSATTRIBUTE_LIST*)
{
    return SetFormat(PinKind::Ac3, pin, oldFormat, range);
}

}  // namespace quel_avs
