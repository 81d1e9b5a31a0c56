// The host's double buffers: made in the host's process, registered with the driver (counter
// pair, buffer and notify events, one opened and mapped channel each), and disposed again.
#include <cstring>

#include "AsioUsb.h"
#include "CriticalSectionGuard.h"

namespace quel_asio {

namespace {

constexpr uint32_t kBytesPerSample = ZEL_USB_ASIO_BYTES_PER_SAMPLE;
// Both halves of a channel's buffer are 2 x size x 4 bytes, which must fit a 32-bit count.
constexpr int32_t kLargestBufferSize = INT32_MAX / (2 * kBytesPerSample);

void* CommitUserMemory(size_t bytes) { return VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE); }

}  // namespace

ASIOError AsioUsb::createBuffers(ASIOBufferInfo* bufferInfos, int32_t numChannels, int32_t bufferSize,
                                 ASIOCallbacks* callbacks)
{
    if (!initialised_ || started_ || buffersCreated_)
        return ASE_NotPresent;
    if (bufferSize <= 0 || bufferSize > kLargestBufferSize || numChannels < 0 || (numChannels > 0 && !bufferInfos))
        return ASE_InvalidParameter;

    bufferSizeInUse_ = static_cast<uint32_t>(bufferSize);
    callbacks_ = callbacks;

    counters_ = static_cast<ZEL_USB_BUFFER_SWITCH_COUNTERS*>(CommitUserMemory(sizeof(*counters_)));
    bufferEvent_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    notifyEvent_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!counters_ || !bufferEvent_ || !notifyEvent_) {
        disposeBuffers();
        return ASE_NoMemory;
    }
    *counters_ = {};

    const ZEL_USB_BUFFER_SWITCH registration = {counters_, bufferEvent_, bufferSizeInUse_};
    const ZEL_USB_NOTIFICATION_EVENT notification = {notifyEvent_};
    const uint32_t registered =
        SendRequest(IOCTL_ZEL_USB_REGISTER_BUFFER_SWITCH, &registration, sizeof(registration), nullptr, 0);
    if (registered != 0 ||
        SendRequest(IOCTL_ZEL_USB_REGISTER_NOTIFICATION_EVENT, &notification, sizeof(notification), nullptr, 0) != 0) {
        disposeBuffers();
        // A size below what the device's transfers need is the host's to change.
        return registered == ZEL_USB_STATUS_BAD_BUFFER_SIZE ? ASE_InvalidParameter : ASE_NoMemory;
    }

    // A refusal gives every buffer back: no entry of the host may keep a half that was freed.
    auto refuse = [&](ASIOError result) {
        disposeBuffers();
        for (int32_t i = 0; i < numChannels; ++i)
            bufferInfos[i].buffers[0] = bufferInfos[i].buffers[1] = nullptr;
        return result;
    };
    for (int32_t i = 0; i < numChannels; ++i) {
        ASIOBufferInfo& info = bufferInfos[i];
        info.buffers[0] = info.buffers[1] = nullptr;
        AsioChannelList& list = info.isInput ? inputs_ : outputs_;
        // Compared unsigned: a negative channel number is out of range, never an index. A channel
        // named twice would take a second activation slot that the list does not have.
        const uint32_t index = static_cast<uint32_t>(info.channelNum);
        if (index >= list.Count() || list[index].active)
            return refuse(ASE_InvalidMode);
        if (!InstallChannel(list, list[index], info))
            return refuse(list[index].doubleBuffer ? ASE_NotPresent : ASE_NoMemory);
    }

    buffersCreated_ = true;
    AskHost();
    return ASE_OK;
}

// Gives `channel` a zeroed double buffer, activates it and has the driver open and map it; the
// host's entry gets both halves. False, with the buffer kept for the caller's disposal, when it
// cannot be allocated (no buffer then) or the driver cannot open or map it.
bool AsioUsb::InstallChannel(AsioChannelList& list, AsioChannel& channel, ASIOBufferInfo& info)
{
    const uint32_t halfBytes = bufferSizeInUse_ * kBytesPerSample;
    if (channel.doubleBuffer)
        VirtualFree(channel.doubleBuffer, 0, MEM_RELEASE);
    channel.doubleBuffer = CommitUserMemory(2 * static_cast<size_t>(halfBytes));
    if (!channel.doubleBuffer)
        return false;
    std::memset(channel.doubleBuffer, 0, 2 * static_cast<size_t>(halfBytes));
    list.Activated()[list.ActivatedCount()] = &channel;
    list.SetActivatedCount(list.ActivatedCount() + 1);
    channel.active = true;

    const ZEL_USB_CHANNEL_ID id = {channel.channelId};
    if (SendRequest(IOCTL_ZEL_USB_OPEN_ASIO_CHANNEL, &id, sizeof(id), nullptr, 0) != 0)
        return false;
    const ZEL_USB_CHANNEL_BUFFER mapping = {channel.channelId, halfBytes, kBytesPerSample, channel.doubleBuffer};
    if (SendRequest(IOCTL_ZEL_USB_MAP_ASIO_CHANNEL_BUFFER, &mapping, sizeof(mapping), nullptr, 0) != 0)
        return false;
    info.buffers[0] = channel.doubleBuffer;
    info.buffers[1] = static_cast<uint8_t*>(channel.doubleBuffer) + halfBytes;
    return true;
}

// What the host supports, asked once the buffers exist.
void AsioUsb::AskHost()
{
    auto ask = [this](int32_t selector, int32_t value) {
        return callbacks_ && callbacks_->asioMessage ? callbacks_->asioMessage(selector, value, nullptr, nullptr) : 0;
    };
    timeInfoMode_ = ask(kAsioSupportsTimeInfo, 0) != 0;
    if (timeInfoMode_) {
        CriticalSectionGuard lock(&timeLock_);
        time_ = {};
        time_.timeInfo.speed = 1.0;
        time_.timeInfo.sampleRate = CurrentRate();
        time_.timeInfo.flags = kSystemTimeValid | kSamplePositionValid | kSampleRateValid | kSpeedValid;
    }
    engineVersion_ = ask(kAsioSelectorSupported, kAsioEngineVersion) ? ask(kAsioEngineVersion, 0) : -1;
    hostTakesResetRequests_ = ask(kAsioSelectorSupported, kAsioResetRequest) != 0;
    hostTakesBufferSizeChanges_ = ask(kAsioSelectorSupported, kAsioBufferSizeChange) != 0;
    hostTakesResyncRequests_ = ask(kAsioSelectorSupported, kAsioResyncRequest) != 0;
    hostTakesLatencyChanges_ = ask(kAsioSelectorSupported, kAsioLatenciesChanged) != 0;
}

ASIOError AsioUsb::disposeBuffers()
{
    stop();
    callbacks_ = nullptr;

    for (AsioChannelList* list : {&inputs_, &outputs_}) {
        for (uint32_t i = 0; i < list->ActivatedCount(); ++i) {
            const ZEL_USB_CHANNEL_ID id = {list->Activated()[i]->channelId};
            SendRequest(IOCTL_ZEL_USB_CLOSE_ASIO_CHANNEL, &id, sizeof(id), nullptr, 0);
        }
        for (uint32_t i = 0; i < list->Count(); ++i) {
            AsioChannel& channel = (*list)[i];
            if (channel.doubleBuffer)
                VirtualFree(channel.doubleBuffer, 0, MEM_RELEASE);
            channel.doubleBuffer = nullptr;
            channel.active = false;
        }
        list->SetActivatedCount(0);
    }

    SendRequest(IOCTL_ZEL_USB_UNREGISTER_BUFFER_SWITCH, nullptr, 0, nullptr, 0);
    SendRequest(IOCTL_ZEL_USB_UNREGISTER_NOTIFICATION_EVENT, nullptr, 0, nullptr, 0);
    ReleaseSwitchObjects();
    buffersCreated_ = false;
    return ASE_OK;
}

void AsioUsb::ReleaseSwitchObjects()
{
    if (notifyEvent_)
        CloseHandle(notifyEvent_);
    if (bufferEvent_)
        CloseHandle(bufferEvent_);
    if (counters_)
        VirtualFree(counters_, 0, MEM_RELEASE);
    notifyEvent_ = bufferEvent_ = nullptr;
    counters_ = nullptr;
}

}  // namespace quel_asio
