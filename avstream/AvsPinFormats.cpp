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

// Whether this pin kind takes `format` (matching `range`) on a device reporting `info`: the
// stream format it becomes and the bytes of one frame. No side effects: a proposal runs it as
// the format handler does.
NTSTATUS CheckFormat(PinKind kind, const ZEL_USB_AVS_DEVICE_INFO& info, const KSDATAFORMAT* connection,
                     const KSDATARANGE* range, ZEL_USB_STREAM_FORMAT* format, ULONG* frameBytes)
{
    const KSDATARANGE_AUDIO* ours = AudioRange(range);
    WAVEFORMATEX wave;
    if (!ours || !connection || !WaveFormatOf(*connection, *range, &wave))
        return STATUS_NO_MATCH;
    NTSTATUS status;
    if (kind == PinKind::Ac3)
        status = Ac3StreamFormat(info.SampleRate, wave, *ours, range->SubFormat == gAvsDriver.ac3Subtype, format);
    else
        status = PcmStreamFormat(kind == PinKind::PcmCapture, info.SampleRate, wave, *ours, format);
    if (!NT_SUCCESS(status))
        return status;
    // One frame of the USB driver's buffer length in the negotiated block alignment.
    const ULONGLONG bytes = ULONGLONG(info.KsBufferSamples) * wave.nBlockAlign;
    if (bytes == 0 || bytes > MAXULONG)
        return STATUS_NO_MATCH;
    *frameBytes = static_cast<ULONG>(bytes);
    return STATUS_SUCCESS;
}

// Steps after the record: the connection format against the matching range at the device's
// current rate; on acceptance the record, the stream-open rate and the framing, and nothing on a
// refusal.
NTSTATUS Negotiate(PinKind kind, PKSPIN pin, const KSDATARANGE* range, AvsPinFormatList* list,
                   AvsPinFormatRecord* record)
{
    AvsPinFactory* factory = AvsPinFactory::OfDescriptor(pin->Descriptor);
    if (!factory)
        return STATUS_NO_MATCH;
    AvsDevice* device = factory->Device();
    device->RefreshDeviceInfo();
    const ZEL_USB_AVS_DEVICE_INFO info = device->DeviceInfo();

    ZEL_USB_STREAM_FORMAT format;
    ULONG frameBytes = 0;
    NTSTATUS status = CheckFormat(kind, info, pin->ConnectionFormat, range, &format, &frameBytes);
    if (!NT_SUCCESS(status))
        return status;
    list->Store(record, format);
    device->SetStreamOpenRate(info.SampleRate);
    factory->SetFrameBytes(frameBytes);
    return STATUS_SUCCESS;
}

// A proposal: the same check against the device's current report, with no pin and no change.
NTSTATUS Propose(PinKind kind, const KSPIN_DESCRIPTOR_EX* descriptor, const KSDATAFORMAT* format,
                 const KSDATARANGE* range)
{
    AvsPinFactory* factory = AvsPinFactory::OfDescriptor(descriptor);
    if (!factory)
        return STATUS_NO_MATCH;
    AvsDevice* device = factory->Device();
    device->RefreshDeviceInfo();
    ZEL_USB_STREAM_FORMAT stream;
    ULONG frameBytes = 0;
    return CheckFormat(kind, device->DeviceInfo(), format, range, &stream, &frameBytes);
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

NTSTATUS AvsPinFormats::PcmCaptureCheck(PKSFILTER, const KSPIN_DESCRIPTOR_EX* descriptor, const KSDATAFORMAT* format,
                                        const KSDATARANGE* range)
{
    return Propose(PinKind::PcmCapture, descriptor, format, range);
}

NTSTATUS AvsPinFormats::PcmRenderCheck(PKSFILTER, const KSPIN_DESCRIPTOR_EX* descriptor, const KSDATAFORMAT* format,
                                       const KSDATARANGE* range)
{
    return Propose(PinKind::PcmRender, descriptor, format, range);
}

NTSTATUS AvsPinFormats::Ac3Check(PKSFILTER, const KSPIN_DESCRIPTOR_EX* descriptor, const KSDATAFORMAT* format,
                                 const KSDATARANGE* range)
{
    return Propose(PinKind::Ac3, descriptor, format, range);
}

}  // namespace quel_avs
