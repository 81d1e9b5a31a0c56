#include "AsioHost.h"

#include <algorithm>

#include "AsioUsb.h"
#include "Customisation.h"

namespace asiohost {

namespace {

// The host whose callbacks the driver calls: ASIO callbacks carry no context.
std::atomic<AsioHost*> gHost{nullptr};

bool AllZero(const void* data, size_t bytes)
{
    const auto* p = static_cast<const uint8_t*>(data);
    return std::all_of(p, p + bytes, [](uint8_t b) { return b == 0; });
}

}  // namespace

IASIO* AsioHost::LoadDriver()
{
    // The library's class factory does the same once the driver is created through COM.
    quel_asio::LoadCustomisation();
    auto* object = new quel_asio::AsioUsb();
    object->AddRef();
    void* driver = nullptr;
    object->QueryInterface(quel_asio::Customisation().clsid, &driver);
    object->Release();
    return static_cast<IASIO*>(driver);
}

AsioHost::AsioHost(IASIO* driver) : driver_(driver)
{
    callbacks_.bufferSwitch = &AsioHost::BufferSwitch;
    callbacks_.sampleRateDidChange = &AsioHost::SampleRateDidChange;
    callbacks_.asioMessage = &AsioHost::AsioMessage;
    callbacks_.bufferSwitchTimeInfo = &AsioHost::BufferSwitchTimeInfo;
    gHost = this;
}

AsioHost::~AsioHost()
{
    if (driver_)
        driver_->Release();
    AsioHost* self = this;
    gHost.compare_exchange_strong(self, nullptr);
}

ASIOError AsioHost::CreateBuffers(const std::vector<ChannelRequest>& channels, int32_t bufferSize)
{
    buffers_.clear();
    for (const ChannelRequest& c : channels)
        buffers_.push_back(ASIOBufferInfo{c.input ? ASIOTrue : ASIOFalse, c.channel, {nullptr, nullptr}});
    bufferSize_ = bufferSize;
    return driver_->createBuffers(buffers_.data(), static_cast<int32_t>(buffers_.size()), bufferSize, &callbacks_);
}

ASIOError AsioHost::CreateAllBuffers(int32_t bufferSize)
{
    int32_t inputs = 0;
    int32_t outputs = 0;
    driver_->getChannels(&inputs, &outputs);
    std::vector<ChannelRequest> channels;
    for (int32_t i = 0; i < inputs; ++i)
        channels.push_back({true, i});
    for (int32_t i = 0; i < outputs; ++i)
        channels.push_back({false, i});
    return CreateBuffers(channels, bufferSize);
}

void AsioHost::BufferSwitch(int32_t index, ASIOBool directProcess)
{
    if (AsioHost* host = gHost.load())
        host->Switched(index, directProcess, nullptr);
}

ASIOTime* AsioHost::BufferSwitchTimeInfo(ASIOTime* params, int32_t index, ASIOBool directProcess)
{
    if (AsioHost* host = gHost.load())
        host->Switched(index, directProcess, params);
    return params;
}

void AsioHost::SampleRateDidChange(ASIOSampleRate) {}

int32_t AsioHost::AsioMessage(int32_t selector, int32_t value, void*, double*)
{
    AsioHost* host = gHost.load();
    if (!host)
        return 0;
    const Message message{selector, value};
    {
        std::lock_guard<std::mutex> lock(host->recordsLock_);
        host->messages_.push_back(message);
    }
    const int32_t answer = host->Answer(selector, value);
    if (host->react_)
        host->react_(message);
    return answer;
}

int32_t AsioHost::Answer(int32_t selector, int32_t value) const
{
    switch (selector) {
    case kAsioSelectorSupported:
        switch (value) {
        case kAsioEngineVersion: return answers_.engineVersion != 0;
        case kAsioResetRequest: return answers_.resetRequest;
        case kAsioBufferSizeChange: return answers_.bufferSizeChange;
        case kAsioResyncRequest: return answers_.resyncRequest;
        case kAsioLatenciesChanged: return answers_.latenciesChanged;
        case kAsioSupportsTimeInfo: return answers_.timeInfo;
        default: return 0;
        }
    case kAsioEngineVersion: return answers_.engineVersion;
    case kAsioSupportsTimeInfo: return answers_.timeInfo;
    case kAsioResetRequest: return answers_.resetRequest;
    case kAsioBufferSizeChange: return answers_.bufferSizeChange ? answers_.bufferSizeChangeAnswer : 0;
    default: return 0;
    }
}

void AsioHost::Switched(int32_t index, ASIOBool directProcess, const ASIOTime* time)
{
    const size_t halfBytes = static_cast<size_t>(bufferSize_) * sizeof(int32_t);
    bool silent = true;
    for (const ASIOBufferInfo& info : buffers_)
        if (info.isInput && info.buffers[index & 1])
            silent = silent && AllZero(info.buffers[index & 1], halfBytes);
    Switch record{index, directProcess, time != nullptr, 0, silent};
    if (time)
        record.samplePosition = (static_cast<uint64_t>(time->timeInfo.samplePosition.hi) << 32) |
                                time->timeInfo.samplePosition.lo;
    {
        std::lock_guard<std::mutex> lock(recordsLock_);
        switches_.push_back(record);
    }
    if (process_)
        process_(index);
    switchCount_.fetch_add(1);
}

std::vector<Switch> AsioHost::Switches() const
{
    std::lock_guard<std::mutex> lock(recordsLock_);
    return switches_;
}

std::vector<Message> AsioHost::Messages() const
{
    std::lock_guard<std::mutex> lock(recordsLock_);
    return messages_;
}

std::vector<Message> AsioHost::MessagesOf(int32_t selector) const
{
    std::vector<Message> of;
    for (const Message& m : Messages())
        if (m.selector == selector)
            of.push_back(m);
    return of;
}

void AsioHost::ClearRecords()
{
    std::lock_guard<std::mutex> lock(recordsLock_);
    switches_.clear();
    messages_.clear();
}

}  // namespace asiohost
