/*
 * Plays the host side of ASIO inside the calling process. Static helpers register a driver
 * library, list the installed drivers and create one from its registry key; an instance then takes
 * the driver over and hands it a callback table along with the buffer request. The driver calls
 * back through static functions that find the instance in one process-wide pointer. Each callback
 * stores a record under a mutex and then runs the caller's own hook outside it, so hooks and other
 * threads can read copies of the records. Set hooks and answers before the driver starts calling,
 * since the mutex covers only the records.
 */
#include "AsioHost.h"

#include <algorithm>

#include "windows.h"

namespace asiohost {

namespace {

constexpr char kAsioKey[] = "SOFTWARE\\ASIO";
// Room for a driver's key name and for its class id text.
constexpr DWORD kMaxNameChars = 256;

// The host whose callbacks the driver calls: ASIO callbacks carry no context.
std::atomic<AsioHost*> gHost{nullptr};

// True for a length of zero too, so an empty half counts as silent.
bool AllZero(const void* data, size_t bytes)
{
    const auto* p = static_cast<const uint8_t*>(data);
    return std::all_of(p, p + bytes, [](uint8_t b) { return b == 0; });
}

}  // namespace

HRESULT AsioHost::RegisterLibrary(const std::string& libraryPath, bool unregister)
{
    HMODULE library = LoadLibraryA(libraryPath.c_str());
    if (!library)
        return HRESULT_FROM_WIN32(GetLastError());
    using Export = HRESULT (*)();
    auto call = reinterpret_cast<Export>(
        reinterpret_cast<void*>(GetProcAddress(library, unregister ? "DllUnregisterServer" : "DllRegisterServer")));
    // Both the export call and GetLastError come before FreeLibrary: the export's code lives in
    // the library, and freeing it could replace the error code.
    const HRESULT result = call ? call() : HRESULT_FROM_WIN32(GetLastError());
    FreeLibrary(library);
    return result;
}

std::vector<std::string> AsioHost::InstalledDrivers()
{
    std::vector<std::string> names;
    HKEY asio = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kAsioKey, 0, KEY_READ, &asio) != ERROR_SUCCESS)
        return names;
    for (DWORD index = 0;; ++index) {
        char name[kMaxNameChars];
        // Set again on each round, because the call replaces the buffer size with the length of
        // the name it returned.
        DWORD chars = sizeof(name);
        if (RegEnumKeyExA(asio, index, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        names.emplace_back(name, chars);
    }
    RegCloseKey(asio);
    return names;
}

IASIO* AsioHost::LoadDriver(const std::string& name, HRESULT* result)
{
    HRESULT local = S_OK;
    HRESULT& answer = result ? *result : local;
    // Stands for every early return below, from no installed driver to a class id that does not
    // parse; only CoCreateInstance replaces it.
    answer = REGDB_E_CLASSNOTREG;
    std::string driver = name;
    if (driver.empty()) {
        const std::vector<std::string> installed = InstalledDrivers();
        if (installed.empty())
            return nullptr;
        driver = installed.front();
    }
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, (std::string(kAsioKey) + "\\" + driver).c_str(), 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return nullptr;
    char text[kMaxNameChars] = {};
    // Holds back one byte of the zeroed array, so the text ends in a null even if the value was
    // stored without one.
    DWORD bytes = sizeof(text) - 1;
    const LSTATUS read = RegQueryValueExA(key, "CLSID", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &bytes);
    RegCloseKey(key);
    if (read != ERROR_SUCCESS)
        return nullptr;
    std::u16string wide;
    // Going through unsigned char keeps high bytes from being sign-extended: 0xE9 becomes 0x00E9,
    // not 0xFFE9.
    for (size_t i = 0; i < bytes && text[i]; ++i)
        wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(text[i])));
    CLSID classId;
    if (CLSIDFromString(wide.c_str(), &classId) != NOERROR)
        return nullptr;
    // ASIO drivers answer their own class id as the interface id of IASIO.
    void* object = nullptr;
    answer = CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER, classId, &object);
    return SUCCEEDED(answer) ? static_cast<IASIO*>(object) : nullptr;
}

AsioHost::AsioHost(IASIO* driver) : driver_(driver)
{
    callbacks_.bufferSwitch = &AsioHost::BufferSwitch;
    callbacks_.sampleRateDidChange = &AsioHost::SampleRateDidChange;
    callbacks_.asioMessage = &AsioHost::AsioMessage;
    callbacks_.bufferSwitchTimeInfo = &AsioHost::BufferSwitchTimeInfo;
    // The host constructed last receives the callbacks.
    gHost = this;
}

AsioHost::~AsioHost()
{
    if (driver_)
        driver_->Release();
    AsioHost* self = this;
    // Clears the pointer only if it still names this host, so destroying an older host leaves a
    // newer one connected.
    gHost.compare_exchange_strong(self, nullptr);
}

ASIOError AsioHost::CreateBuffers(const std::vector<ChannelRequest>& channels, int32_t bufferSize)
{
    buffers_.clear();
    for (const ChannelRequest& c : channels)
        buffers_.push_back(ASIOBufferInfo{c.input ? ASIOTrue : ASIOFalse, c.channel, {nullptr, nullptr}});
    // Set before the driver gets the callbacks, since Switched sizes its silence check from it.
    bufferSize_ = bufferSize;
    return driver_->createBuffers(buffers_.data(), static_cast<int32_t>(buffers_.size()), bufferSize, &callbacks_);
}

// With two inputs and two outputs, entries 0 and 1 of Buffers() are the inputs and 2 and 3 the
// outputs.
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
        // The lock ends with this block, so the reaction can call Messages() without locking the
        // same mutex twice.
        std::lock_guard<std::mutex> lock(host->recordsLock_);
        host->messages_.push_back(message);
    }
    // Worked out before the reaction runs, so a SetAnswers call made there affects only later
    // messages.
    const int32_t answer = host->Answer(selector, value);
    if (host->react_)
        host->react_(message);
    return answer;
}

// A selector can be asked about or sent itself. With engineVersion 2, asking whether
// kAsioEngineVersion is supported gives 1, and sending it gives 2. Resync and latency messages
// sent directly get 0, even when reported as supported.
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
    // Samples are taken as 32-bit: 64 frames make 256 bytes per half.
    const size_t halfBytes = static_cast<size_t>(bufferSize_) * sizeof(int32_t);
    // Checked before the processing hook runs, so the record shows what the driver delivered.
    // Stays true when there are no input buffers.
    bool silent = true;
    for (const ASIOBufferInfo& info : buffers_)
        if (info.isInput && info.buffers[index & 1])
            silent = silent && AllZero(info.buffers[index & 1], halfBytes);
    Switch record{index, directProcess, time != nullptr, 0, silent};
    // The high word is widened before the shift: hi 1 and lo 2 give 4294967298.
    if (time)
        record.samplePosition = (static_cast<uint64_t>(time->timeInfo.samplePosition.hi) << 32) |
                                time->timeInfo.samplePosition.lo;
    {
        std::lock_guard<std::mutex> lock(recordsLock_);
        switches_.push_back(record);
    }
    if (process_)
        process_(index);
    // Counted last, so a thread that sees the count rise knows that this switch is recorded and
    // its processing has returned.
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
    // Filters a copy; Messages() takes the lock itself, so it must not be held here.
    for (const Message& m : Messages())
        if (m.selector == selector)
            of.push_back(m);
    return of;
}

// Leaves switchCount_ alone, so SwitchCount() can exceed the size of Switches() afterwards.
void AsioHost::ClearRecords()
{
    std::lock_guard<std::mutex> lock(recordsLock_);
    switches_.clear();
    messages_.clear();
}

}  // namespace asiohost
