// The control-device connection of the ASIO driver object. Counts and names from the driver are
// clamped to their records' room before use: a driver of another build must not make this client
// read past a record or keep an unterminated name.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "AsioUsb.h"
#include "CriticalSectionGuard.h"
#include "Customisation.h"

namespace quel_asio {

bool AsioUsb::OpenConnection()
{
    char path[kDevicePathChars + 1];
    const int length = std::snprintf(path, sizeof(path), "\\\\.\\%s",
                                     Customisation().vendorSpecificInterfaceGuid.c_str());
    if (length < 0 || static_cast<size_t>(length) > kDevicePathChars)
        return false;  // an interface string that does not fit names no device

    HANDLE handle = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        handle_ = nullptr;
        return false;
    }
    {
        CriticalSectionGuard lock(&ioLock_);
        handle_ = handle;
    }

    bool opened = SendRequest(IOCTL_ZEL_USB_REGISTER_ASIO_CLIENT, nullptr, 0, nullptr, 0) == 0;
    if (opened)
        opened = RefreshDriverInfo() == 0;
    if (opened) {
        runningSamples_ = 0;
        opened = ReadChannelLists() && inputs_.Count() + outputs_.Count() > 0;
    }
    if (!opened)
        CloseConnection();
    return opened;
}

void AsioUsb::CloseConnection()
{
    CriticalSectionGuard lock(&ioLock_);
    if (handle_)
        CloseHandle(handle_);
    handle_ = nullptr;
}

uint32_t AsioUsb::SendRequest(uint32_t code, const void* input, uint32_t inputSize, void* output, uint32_t outputSize)
{
    CriticalSectionGuard lock(&ioLock_);
    if (!handle_)
        return kNoHandle;
    DWORD bytes = 0;
    if (!DeviceIoControl(handle_, code, const_cast<void*>(input), inputSize, output, outputSize, &bytes, nullptr))
        return GetLastError();
    return 0;
}

uint32_t AsioUsb::RefreshDriverInfo()
{
    // The request and the copy are one step: a refresh on the worker and one on a host thread
    // never interleave their copies, and readers see one whole record.
    CriticalSectionGuard lock(&ioLock_);
    ZEL_USB_ASIO_DRIVER_INFO info = {};
    const uint32_t result = SendRequest(IOCTL_ZEL_USB_GET_ASIO_DRIVER_INFO, nullptr, 0, &info, sizeof(info));
    if (result != 0)
        return result;
    info.NumberOfSampleRates = std::min(info.NumberOfSampleRates, ZEL_USB_MAX_SAMPLE_RATES);
    info.ClockSourceName[ZEL_USB_NAME_LENGTH - 1] = '\0';
    driverInfo_ = info;
    driverBufferSize_ = info.AsioBufferSamples;
    currentRate_ = info.CurrentSampleRate;
    if (bufferSizeInUse_ == 0)
        bufferSizeInUse_ = driverBufferSize_;
    return 0;
}

ZEL_USB_ASIO_DRIVER_INFO AsioUsb::DriverInfo()
{
    CriticalSectionGuard lock(&ioLock_);
    return driverInfo_;
}

uint32_t AsioUsb::DriverBufferSize()
{
    CriticalSectionGuard lock(&ioLock_);
    return driverBufferSize_;
}

double AsioUsb::CurrentRate()
{
    CriticalSectionGuard lock(&ioLock_);
    return currentRate_;
}

bool AsioUsb::ReadChannelLists()
{
    ZEL_USB_CHANNEL_LISTS lists = {};
    if (SendRequest(IOCTL_ZEL_USB_GET_ASIO_CHANNEL_LIST, nullptr, 0, &lists, sizeof(lists)) != 0)
        return false;
    const uint32_t inputs = std::min(lists.NumberOfInputChannels, ZEL_USB_MAX_CHANNELS_PER_DIRECTION);
    const uint32_t outputs = std::min(lists.NumberOfOutputChannels, ZEL_USB_MAX_CHANNELS_PER_DIRECTION);
    if (!inputs_.Rebuild(inputs))
        return false;
    if (!outputs_.Rebuild(outputs)) {
        inputs_.Release();
        return false;
    }
    ReadChannels(inputs_, lists.InputChannelIds, true);
    ReadChannels(outputs_, lists.OutputChannelIds, false);
    return true;
}

void AsioUsb::ReadChannels(AsioChannelList& list, const uint32_t* ids, bool input)
{
    for (uint32_t i = 0; i < list.Count(); ++i) {
        const ZEL_USB_CHANNEL_ID request = {ids[i]};
        ZEL_USB_ASIO_CHANNEL_INFO info = {};
        // A channel whose information cannot be read stays empty and still counts.
        if (SendRequest(IOCTL_ZEL_USB_GET_ASIO_CHANNEL_INFO, &request, sizeof(request), &info, sizeof(info)) != 0)
            continue;
        AsioChannel& channel = list[i];
        channel.isInput = input;
        const size_t nameLength =
            std::min<size_t>(strnlen(info.DisplayName, sizeof(info.DisplayName)), kChannelNameChars);
        std::memcpy(channel.name, info.DisplayName, nameLength);
        channel.name[nameLength] = '\0';
        channel.channelId = info.ChannelId;
    }
}

}  // namespace quel_asio
