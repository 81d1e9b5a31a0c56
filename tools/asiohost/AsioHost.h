// An ASIO host program, as the tests and the main job play one (not product code): it loads the
// ASIO driver in its process, calls it as hosts do, answers the driver's messages as configured,
// runs its own processing on each buffer switch and records everything it was told.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Asio.h"

namespace asiohost {

// How the host answers asioMessage.
struct Answers {
    bool timeInfo = false;             // kAsioSupportsTimeInfo
    int32_t engineVersion = 2;         // 0: kAsioEngineVersion is not supported
    bool resetRequest = true;          // kAsioResetRequest is supported
    bool bufferSizeChange = true;      // kAsioBufferSizeChange is supported
    int32_t bufferSizeChangeAnswer = 1;  // the answer to kAsioBufferSizeChange itself
    bool resyncRequest = true;
    bool latenciesChanged = true;
};

struct Message {
    int32_t selector;
    int32_t value;
};

// One buffer switch as the host saw it.
struct Switch {
    int32_t index;
    ASIOBool directProcess;
    bool timeInfo;                // came through bufferSwitchTimeInfo
    uint64_t samplePosition;      // from the time record (time-info switches)
    bool silentInputs;            // every input half of this index held zeros on entry
};

// One channel the host asks for.
struct ChannelRequest {
    bool input;
    int32_t channel;
};

class AsioHost {
public:
    // Registers an in-process server as an installer does: loads the library at `libraryPath`
    // into the calling process, calls its DllRegisterServer (DllUnregisterServer with
    // `unregister`) and frees it. The export's answer, or the failure to load or find it.
    static HRESULT RegisterLibrary(const std::string& libraryPath, bool unregister = false);

    // The ASIO drivers installed on the machine: the key names under HKLM\SOFTWARE\ASIO.
    static std::vector<std::string> InstalledDrivers();

    // Creates the driver installed under `name` (the first one installed when empty) as hosts
    // do: its class id from its key, then CoCreateInstance asking for that class id. Null on
    // failure, with the reason in `result` when given.
    static IASIO* LoadDriver(const std::string& name = std::string(), HRESULT* result = nullptr);

    // Takes over one reference on `driver`; one host at a time in a process receives callbacks.
    explicit AsioHost(IASIO* driver);
    ~AsioHost();
    AsioHost(const AsioHost&) = delete;
    AsioHost& operator=(const AsioHost&) = delete;

    IASIO* Driver() const { return driver_; }
    void SetAnswers(const Answers& answers) { answers_ = answers; }

    // createBuffers for these channels, with the host's callbacks.
    ASIOError CreateBuffers(const std::vector<ChannelRequest>& channels, int32_t bufferSize);
    // Every input then every output channel of the driver.
    ASIOError CreateAllBuffers(int32_t bufferSize);
    std::vector<ASIOBufferInfo>& Buffers() { return buffers_; }
    int32_t BufferSize() const { return bufferSize_; }

    // The host's processing, on the driver's worker, inside each bufferSwitch: read the inputs and
    // write the outputs of half `index`.
    void OnSwitch(std::function<void(int32_t index)> process) { process_ = std::move(process); }
    // Called inside each asioMessage after it was recorded.
    void OnMessage(std::function<void(const Message&)> react) { react_ = std::move(react); }

    std::vector<Switch> Switches() const;
    std::vector<Message> Messages() const;
    std::vector<Message> MessagesOf(int32_t selector) const;
    uint64_t SwitchCount() const { return switchCount_.load(); }
    void ClearRecords();

private:
    static void BufferSwitch(int32_t index, ASIOBool directProcess);
    static ASIOTime* BufferSwitchTimeInfo(ASIOTime* params, int32_t index, ASIOBool directProcess);
    static void SampleRateDidChange(ASIOSampleRate rate);
    static int32_t AsioMessage(int32_t selector, int32_t value, void* message, double* opt);
    void Switched(int32_t index, ASIOBool directProcess, const ASIOTime* time);
    int32_t Answer(int32_t selector, int32_t value) const;

    IASIO* driver_;
    Answers answers_;
    ASIOCallbacks callbacks_;
    std::vector<ASIOBufferInfo> buffers_;
    int32_t bufferSize_ = 0;
    std::function<void(int32_t)> process_;
    std::function<void(const Message&)> react_;
    mutable std::mutex recordsLock_;
    std::vector<Switch> switches_;
    std::vector<Message> messages_;
    std::atomic<uint64_t> switchCount_{0};
};

}  // namespace asiohost
