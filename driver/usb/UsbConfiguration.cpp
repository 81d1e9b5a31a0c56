// The configuration, alternate settings and the interfaces and pipes chosen for a sample rate.
#include <algorithm>

#include "audio/Uac2Codes.h"
#include "core/UsbAudioDriver.h"
#include "framework/PoolTags.h"
#include "usb/UsbAudioDevice.h"
#include "usbdlib.h"
#include "util/EventLogWriter.h"
#include "util/PoolAllocation.h"
#include "zelusb/Status.h"

namespace quel_usb {

namespace {

constexpr UCHAR kMidiAlternateSetting = 1;
constexpr const CHAR* kExitFailedText = "ConfigureForSampleRate exit failed.";

// Sets the two fields of each pipe record that the bus driver takes as input, so it must run
// before the select request is submitted. The bus driver fills in handle, address, type and packet
// size on completion. `info` must have room for `pipes` records.
void PreparePipes(PUSBD_INTERFACE_INFORMATION info, ULONG pipes)
{
    for (ULONG i = 0; i < pipes; ++i) {
        info->Pipes[i].MaximumTransferSize = UsbAudioDevice::kPipeMaximumTransferSize;
        info->Pipes[i].PipeFlags = UsbAudioDevice::kPipeFlags;
    }
}

}  // namespace

// mInterfaces owns the new object from here on, and DeleteInterface is the way out of the list. On
// null nothing was added, so the caller has only its status to set.
UsbInterface* UsbAudioDevice::CreateInterface(const USBD_INTERFACE_INFORMATION& info,
                                              PUSB_INTERFACE_DESCRIPTOR descriptor, ULONG pipeRoom)
{
    UsbInterface* iface = UsbInterface::Create(this, info, descriptor, pipeRoom);
    if (iface)
        mInterfaces.Append(iface);
    return iface;
}

UsbInterface* UsbAudioDevice::FindInterface(UCHAR interfaceNumber) const
{
    for (UsbInterface* iface = mInterfaces.First(); iface; iface = mInterfaces.Next(iface))
        if (iface->InterfaceNumber() == interfaceNumber)
            return iface;
    return nullptr;
}

// The interface's destructor deletes its pipes, so a chosen pipe that belongs to it must be
// forgotten here or it would dangle.
void UsbAudioDevice::DeleteInterface(UsbInterface* iface)
{
    mInterfaces.Remove(iface);
    // Runs before the delete because the test reads each chosen pipe to learn its interface.
    // Chosen pipes of other interfaces stay as they are.
    for (UsbPipe** chosen : {&mCapturePipe, &mPlaybackPipe, &mMidiInPipe, &mMidiOutPipe})
        if (*chosen && (*chosen)->Interface() == iface)
            *chosen = nullptr;
    delete iface;
}

void UsbAudioDevice::DeleteInterfaces()
{
    // Takes the head afresh on each turn: DeleteInterface unlinks and frees it, so stepping on
    // from it would read freed memory.
    while (UsbInterface* iface = mInterfaces.First())
        DeleteInterface(iface);
}

// Selects the configuration with alternate setting 0 of each counted interface and rebuilds
// mInterfaces from the bus driver's answer. It ends either configured with a full list or
// unconfigured with an empty one.
NTSTATUS UsbAudioDevice::SetConfiguration(UCHAR index)
{
    // Cleared before anything can fail, so that each early return leaves the device unconfigured
    // and SetAlternateSetting refuses to work.
    mUsbConfigured = FALSE;
    mConfigurationHandle = nullptr;
    NTSTATUS status = ReadConfigurationDescriptor(index);
    if (!NT_SUCCESS(status)) {
        DeleteInterfaces();
        return status;
    }
    auto* configuration = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(mConfiguration);
    // Interfaces 0, 1, 2 ... as long as one of that number exists.
    ULONG count = 0;
    // Numbers 0, 1 and 2 give a count of 3. With 0, 1 and 3 the search stops at 2, and interface 3
    // is not part of the request.
    while (mDescriptors.FindInterfaceDescriptor(nullptr, count, kAnyValue, kAnyValue, kAnyValue))
        ++count;
    if (count == 0) {
        DeleteInterfaces();
        return ZEL_USB_STATUS_FAILURE;
    }
    // One entry more than there are interfaces: USBD_CreateConfigurationRequestEx reads the list
    // up to an entry with a null descriptor. The loop below never writes that last entry, so it
    // has to come back zeroed.
    auto* list = static_cast<PUSBD_INTERFACE_LIST_ENTRY>(
        AllocateNonPaged((count + 1) * sizeof(USBD_INTERFACE_LIST_ENTRY), kBufferPoolTag, true));
    PURB urb = nullptr;
    if (!list) {
        status = ZEL_USB_STATUS_NO_MEMORY;
    } else {
        status = STATUS_SUCCESS;
        for (ULONG i = 0; i < count && NT_SUCCESS(status); ++i) {
            // Asks for interface number i with alternate setting 0; each -1 accepts any class,
            // subclass or protocol.
            list[i].InterfaceDescriptor = USBD_ParseConfigurationDescriptorEx(
                configuration, configuration, static_cast<LONG>(i), 0, -1, -1, -1);
            if (!list[i].InterfaceDescriptor)
                status = ZEL_USB_STATUS_FAILURE;
        }
    }
    if (NT_SUCCESS(status)) {
        // Besides building the URB, this call points each list[i].Interface into it. Those
        // pointers are used until the interfaces have been created, so the URB is freed only at
        // the end.
        urb = USBD_CreateConfigurationRequestEx(configuration, list);
        if (!urb)
            status = ZEL_USB_STATUS_NO_MEMORY;
    }
    if (NT_SUCCESS(status)) {
        for (ULONG i = 0; i < count; ++i)
            PreparePipes(list[i].Interface, list[i].Interface->NumberOfPipes);
        status = SubmitUrb(urb, gUsbAudioDriver->RequestTimeoutInUse());
    }
    if (NT_SUCCESS(status)) {
        // The old objects hold pipe handles of the previous selection, which the new one has
        // ended. The room passed for pipes is bNumEndpoints, the count from the same descriptor
        // the request was built from.
        DeleteInterfaces();
        for (ULONG i = 0; i < count && NT_SUCCESS(status); ++i) {
            if (!CreateInterface(*list[i].Interface, list[i].InterfaceDescriptor,
                                 list[i].InterfaceDescriptor->bNumEndpoints))
                status = ZEL_USB_STATUS_NO_MEMORY;
        }
    }
    if (NT_SUCCESS(status)) {
        // The handle is filled in by the completed request and must be copied before the URB is
        // freed. SetAlternateSetting puts it into its own requests.
        mConfigurationHandle = urb->UrbSelectConfiguration.ConfigurationHandle;
        mUsbConfigured = TRUE;
    } else {
        // Also removes a partial list, for example when the third of four interfaces could not be
        // allocated.
        DeleteInterfaces();
    }
    if (urb)
        ExFreePool(urb);
    if (list)
        ExFreePoolWithTag(list, kBufferPoolTag);
    return status;
}

NTSTATUS UsbAudioDevice::SetAlternateSetting(UCHAR interfaceNumber, UCHAR alternateSetting)
{
    // Without a configuration the descriptor stays null, so one test below covers an unconfigured
    // device, an unknown alternate setting and an unknown interface.
    PUSB_INTERFACE_DESCRIPTOR descriptor =
        mUsbConfigured ? mDescriptors.FindInterfaceDescriptor(nullptr, interfaceNumber, alternateSetting, kAnyValue, kAnyValue)
                       : nullptr;
    UsbInterface* existing = FindInterface(interfaceNumber);
    if (!descriptor || !existing)
        return ZEL_USB_STATUS_FAILURE;
    // Selecting a setting ends the old pipe handles, so the old object and any chosen pipes in it
    // go first. If a later step fails, the number has no interface, and further calls for it fail
    // until one is created again.
    DeleteInterface(existing);

    ULONG pipes = descriptor->bNumEndpoints;
    ULONG urbSize = GET_SELECT_INTERFACE_REQUEST_SIZE(pipes);
    // Never smaller than the URB union the bus reads the header through.
    auto* urb = static_cast<PURB>(
        AllocateNonPaged(std::max<ULONG>(urbSize, sizeof(URB)), kBufferPoolTag, true));
    if (!urb)
        return ZEL_USB_STATUS_NO_MEMORY;
    // The header carries the size for this number of pipes, not the possibly larger allocation.
    urb->UrbHeader.Length = static_cast<USHORT>(urbSize);
    urb->UrbHeader.Function = URB_FUNCTION_SELECT_INTERFACE;
    urb->UrbSelectInterface.ConfigurationHandle = mConfigurationHandle;
    PUSBD_INTERFACE_INFORMATION info = &urb->UrbSelectInterface.Interface;
    info->Length = static_cast<USHORT>(GET_USBD_INTERFACE_SIZE(pipes));
    info->InterfaceNumber = interfaceNumber;
    info->AlternateSetting = alternateSetting;
    info->NumberOfPipes = pipes;
    PreparePipes(info, pipes);
    NTSTATUS status = SubmitUrb(urb, gUsbAudioDriver->RequestTimeoutInUse());
    if (NT_SUCCESS(status)) {
        // `info` points into the URB, so the interface has to copy what it needs before the URB is
        // freed.
        if (!CreateInterface(*info, descriptor, pipes))
            status = ZEL_USB_STATUS_NO_MEMORY;
    }
    ExFreePoolWithTag(urb, kBufferPoolTag);
    return status;
}

NTSTATUS UsbAudioDevice::ResetStreamingInterfaces()
{
    // This result is dropped so that the second interface is tried even when the first fails; the
    // caller learns only of the second. Chosen pipes on either interface are cleared along the
    // way.
    SetAlternateSetting(kFirstStreamingInterface, 0);
    return SetAlternateSetting(kSecondStreamingInterface, 0);
}

// Logs the specific text, then the common exit text, and hands `status` back so that a caller can
// log and return in one statement.
NTSTATUS UsbAudioDevice::FailRateConfiguration(const CHAR* message, NTSTATUS status)
{
    PVOID logObject = gUsbAudioDriver->DriverObject();
    WriteEventLog(logObject, ZEL_USB_MSG_ERROR, message);
    WriteEventLog(logObject, ZEL_USB_MSG_ERROR, kExitFailedText);
    return status;
}

NTSTATUS UsbAudioDevice::ConfigureForSampleRate(ULONG rate)
{
    // A failed exit leaves null each pipe that was not reached.
    mCapturePipe = nullptr;
    mPlaybackPipe = nullptr;
    mMidiInPipe = nullptr;
    mMidiOutPipe = nullptr;

    UCHAR inNumber = 0, inAlternate = 0, outNumber = 0, outAlternate = 0;
    AsInterface* capture = nullptr;
    AsInterface* playback = nullptr;
    if (!mAudioFunction.GetInterfaceForSamplerate(rate, AudioFunction::kDirectionIn, &inNumber, &inAlternate,
                                                  &capture))
        return FailRateConfiguration("GetInterfaceForSamplerate IN failed.", STATUS_UNSUCCESSFUL);
    mAudioFunction.SetCaptureInterface(capture);
    NTSTATUS status = SetAlternateSetting(inNumber, inAlternate);
    if (!NT_SUCCESS(status))
        return FailRateConfiguration("SetAlternateSetting IN failed.", status);

    if (!mAudioFunction.GetInterfaceForSamplerate(rate, AudioFunction::kDirectionOut, &outNumber, &outAlternate,
                                                  &playback))
        return FailRateConfiguration("GetInterfaceForSamplerate OUT failed.", STATUS_UNSUCCESSFUL);
    mAudioFunction.SetPlaybackInterface(playback);
    status = SetAlternateSetting(outNumber, outAlternate);
    if (!NT_SUCCESS(status))
        return FailRateConfiguration("SetAlternateSetting out failed.", status);

    // Pipes are looked up only after both selections. SetAlternateSetting replaces the interface
    // object and clears chosen pipes in it, so a capture pipe found earlier would be lost if both
    // directions shared one interface number.
    UsbInterface* in = FindInterface(inNumber);
    if (!in)
        return FailRateConfiguration("FindInterface in failed.", STATUS_UNSUCCESSFUL);
    mCapturePipe = in->FindPipe(nullptr, UsbPipe::kDirectionIn, UsbdPipeTypeIsochronous);
    if (!mCapturePipe)
        return FailRateConfiguration("FindPipe ino in failed.", STATUS_UNSUCCESSFUL);
    UsbInterface* out = FindInterface(outNumber);
    if (!out)
        return FailRateConfiguration("FindInterface out failed.", STATUS_UNSUCCESSFUL);
    mPlaybackPipe = out->FindPipe(nullptr, UsbPipe::kDirectionOut, UsbdPipeTypeIsochronous);
    if (!mPlaybackPipe)
        return FailRateConfiguration("FindPipe out failed.", STATUS_UNSUCCESSFUL);

    // Without a MIDI input the rate is configured all the same, and both MIDI pipes stay null.
    if (mAudioFunction.MidiIn())
        return ConfigureMidiInterface();
    return status;
}

NTSTATUS UsbAudioDevice::ConfigureMidiInterface()
{
    // MidiIn() is used without a test, so the caller must have checked it.
    UCHAR inNumber = mAudioFunction.MidiIn()->InterfaceDescriptor()->bInterfaceNumber;
    // A device without this alternate setting keeps the one in force; only a setting that exists
    // and can't be selected is a failure.
    if (mDescriptors.FindInterfaceDescriptor(nullptr, inNumber, kMidiAlternateSetting, kAnyValue, kAnyValue) &&
        !NT_SUCCESS(SetAlternateSetting(inNumber, kMidiAlternateSetting)))
        return FailRateConfiguration("Set AS for Midi failed.", STATUS_UNSUCCESSFUL);
    UsbInterface* in = FindInterface(inNumber);
    if (!in)
        return FailRateConfiguration("FindInterface Midi in failed.", STATUS_UNSUCCESSFUL);
    mMidiInPipe = in->FindPipe(nullptr, UsbPipe::kDirectionIn, UsbdPipeTypeBulk);
    if (!mMidiInPipe)
        return FailRateConfiguration("FindPipe Midi in failed.", STATUS_UNSUCCESSFUL);
    // The input port's result is not used: the output port's decides.
    mMidiInPort.Open(this, mMidiInPipe);

    MidiEndpoint* midiOut = mAudioFunction.MidiOut();
    // Without a MIDI output of its own, the OUT pipe is sought on the input's interface, which can
    // hold both bulk pipes.
    UCHAR outNumber = midiOut ? midiOut->InterfaceDescriptor()->bInterfaceNumber : inNumber;
    UsbInterface* out = FindInterface(outNumber);
    if (!out)
        return FailRateConfiguration("FindInterface Midi out failed.", STATUS_UNSUCCESSFUL);
    mMidiOutPipe = out->FindPipe(nullptr, UsbPipe::kDirectionOut, UsbdPipeTypeBulk);
    // A missing OUT pipe is logged with the same text as a missing IN pipe.
    if (!mMidiOutPipe)
        return FailRateConfiguration("FindPipe Midi in failed.", STATUS_UNSUCCESSFUL);
    return mMidiOutPort.Open(this, mMidiOutPipe);
}

}  // namespace quel_usb
