// The audio endpoint service: endpoints in the MMDevices keys for the audio filters that arrive.
#include "platform/ks/AudioEndpointService.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "ksmedia.h"
#include "platform/kernel/DeviceInterfaces.h"
#include "platform/kernel/Kernel.h"
#include "platform/kernel/ObjectManager.h"
#include "platform/kernel/PnpManager.h"
#include "platform/machine/Machine.h"

namespace platform::ks {

namespace {

// {00000001-0000-0010-8000-00AA00389B71}, little-endian as it is stored.
constexpr uint8_t kPcmSubFormat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                       0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
// Goes in the first two bytes of a stored format, and only when at least 8 bytes stand in front of
// the wave format.
constexpr uint16_t kBlobType = 0x41;
constexpr size_t kWaveFormatExtensibleSize = 40;
constexpr uint16_t kExtensibleTag = 0xFFFE;
// Each sample takes 32 bits in the frame and 24 of them carry signal, so block alignment and byte
// rate come from the container size, not the valid bits.
constexpr uint16_t kContainerBits = 32;
constexpr uint16_t kValidBits = 24;
// The bytes that follow the 18-byte base wave format: 40 - 18 = 22.
constexpr uint16_t kExtensionSize = 22;

// Copies the value's bytes in host order to an offset that need not be aligned for T. Nothing is
// grown or range checked here: the vector must already hold at + sizeof(T) bytes.
template <class T>
void Put(std::vector<uint8_t>& bytes, size_t at, T value)
{
    std::memcpy(bytes.data() + at, &value, sizeof(T));
}

// Speaker position bits for the wave format: 4 channels give 0x33, the front pair (0x3) plus the
// back pair (0x30). A count without a case gives 0, which assigns no positions.
uint32_t ChannelMaskFor(uint16_t channels)
{
    switch (channels) {
    case 1: return 0x4;
    case 2: return 0x3;
    case 4: return 0x33;
    case 6: return 0x3F;
    default: return 0;
    }
}

// Folds ASCII letters only; other characters stay as they are.
std::u16string Lower(std::u16string text)
{
    for (char16_t& c : text)
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
    return text;
}

// The length test comes first, because the subtraction would wrap around for a text shorter than
// the tail.
bool EndsWithFolded(const std::u16string& text, const std::u16string& tail)
{
    return text.size() >= tail.size() && FoldCase(text.substr(text.size() - tail.size())) == FoldCase(tail);
}

}  // namespace

// The state behind the service, held by shared_ptr so that a queued work item can outlive the
// service object. An arrival enters at OnInterface and either goes straight to Materialize or
// waits in pending; from there the timer, its DPC and a queued RunDue bring it to Materialize.
// Registry work is done with the mutex released.
struct AudioEndpointService::Core {
    explicit Core(Machine& m) : machine(m) {}

    Machine& machine;
    std::mutex mutex;  // guards everything below
    std::map<std::u16string, Policy> policies;  // by folded reference string
    Policy defaultPolicy;
    // An endpoint whose policy delays it. The filter link serves to find the entry again on
    // removal; the audio link is resolved at arrival, so RunDue needs no second lookup.
    struct Pending {
        std::u16string filterLink;
        std::u16string audioLink;
        bool render;
        Time due;
    };
    // In order of arrival, not of due time: delays differ by policy, so the earliest entry has to
    // be searched for.
    std::vector<Pending> pending;
    // Goes to true once, in the service's destructor. From then on nothing is queued, armed or
    // materialized from pending.
    bool stopped = false;
    KTIMER timer{};
    KDPC dpc{};
    int watcher = 0;
    // Weak, since a shared_ptr to itself would keep the Core alive forever. The DPC gets only a
    // raw pointer and takes its shared hold through this.
    std::weak_ptr<Core> self;

    Registry& Reg() { return machine.GetKernel().GetRegistry(); }

    // Called by the interface watcher for arrivals and removals. Only render and capture
    // interfaces matter here; the audio interface of the same filter supplies the path that
    // identifies the endpoint.
    void OnInterface(const DeviceInterface& changed, bool arrived)
    {
        bool render = changed.classGuid == KSCATEGORY_RENDER;
        if (!render && !(changed.classGuid == KSCATEGORY_CAPTURE))
            return;
        std::optional<std::u16string> audioLink = AudioSibling(changed);
        if (!audioLink)
            return;  // not an audio filter
        if (!arrived) {
            {
                // A filter that leaves before its delay is over must not get an endpoint
                // afterwards.
                std::lock_guard lock(mutex);
                std::erase_if(pending, [&](const Pending& p) { return p.filterLink == changed.symbolicLink; });
            }
            // The key stays and only its state changes, so a filter that comes back under the same
            // path gets its old endpoint again.
            if (std::optional<std::u16string> key = KeyFor(render, InterfacePathOf(*audioLink)))
                Reg().SetDword(*key, kDeviceState, kStateNotPresent);
            return;
        }
        Policy policy;
        {
            std::lock_guard lock(mutex);
            auto it = policies.find(FoldCase(changed.referenceString));
            policy = it == policies.end() ? defaultPolicy : it->second;
            // Without create, an endpoint already known from earlier is not made active again
            // either.
            if (!policy.create || stopped)
                return;
            // With the clock at 1000 and a delay of 500 the entry is due at 1500. A delay of zero
            // skips the queue and creates the endpoint within this call.
            if (policy.delay > 0) {
                pending.push_back(Pending{changed.symbolicLink, *audioLink, render, machine.Now() + policy.delay});
                ArmTimerLocked();
                return;
            }
        }
        Materialize(render, *audioLink);
    }

    // Matches device instance and reference string, both case folded. The reference string is
    // needed because one device can carry several filters.
    std::optional<std::u16string> AudioSibling(const DeviceInterface& filter)
    {
        for (const DeviceInterface& i : machine.GetKernel().Pnp().Interfaces().List(&KSCATEGORY_AUDIO))
            if (FoldCase(i.instancePath) == FoldCase(filter.instancePath) &&
                FoldCase(i.referenceString) == FoldCase(filter.referenceString))
                return i.symbolicLink;
        return std::nullopt;
    }

    // The endpoint of a direction that records this interface path.
    std::optional<std::u16string> KeyFor(bool render, const std::u16string& path)
    {
        std::u16string base = render ? kRenderKey : kCaptureKey;
        for (const std::u16string& name : Reg().SubkeyNames(base)) {
            std::u16string key = base + u"\\" + name;
            std::optional<std::u16string> recorded = Reg().GetString(key + u"\\" + kProperties, kInterfacePath);
            // A subkey that has no recorded path is passed over.
            if (recorded && FoldCase(*recorded) == FoldCase(path))
                return key;
        }
        return std::nullopt;
    }

    // Makes the endpoint active, reusing the key that already records this path in this direction.
    // Only an unknown path gets a new key with the initial properties, so values changed in a
    // known endpoint survive.
    void Materialize(bool render, const std::u16string& audioLink)
    {
        std::u16string path = InterfacePathOf(audioLink);
        if (std::optional<std::u16string> known = KeyFor(render, path)) {
            Reg().SetDword(*known, kDeviceState, kStateActive);
            return;
        }
        std::u16string base = render ? kRenderKey : kCaptureKey;
        std::u16string key;
        // Takes the lowest free number. The first render endpoint is
        // {0.0.0.00000000}.{00000001-0000-4000-8000-000000000001}; a capture one ends in 2
        // instead. The name is 55 characters, so it fits the buffer with its terminator.
        for (unsigned n = 1;; ++n) {
            char name[64];
            std::snprintf(name, sizeof(name), "{0.0.0.00000000}.{%08x-0000-4000-8000-%012x}", n, render ? 1u : 2u);
            key = base + u"\\" + std::u16string(name, name + std::strlen(name));
            if (!Reg().KeyExists(key))
                break;
        }
        std::u16string properties = key + u"\\" + kProperties;
        Reg().SetString(properties, kInterfacePath, path);
        Reg().SetDword(properties, kFormFactor, render ? kFormFactorSpeakers : kFormFactorLineLevel);
        Reg().SetString(properties, kDisplayName, render ? u"Speakers" : u"Line");
        for (const char16_t* value : {kDeviceFormat, kOemFormat, kEngineFormat})
            Reg().SetValue(properties, value, REG_BINARY, StoredFormat(kFormatOffset, kInitialChannels, kInitialRate));
        Reg().SetValue(properties, kProcessingFormats, REG_BINARY,
                       StoredFormat(kProcessingFormatOffset, kInitialChannels, kInitialRate));
        // Active last: a reader never sees an active endpoint without its properties.
        Reg().SetDword(key, kDeviceState, kStateActive);
    }

    // The caller holds the mutex. Setting a timer that is already set replaces its due time, so
    // this can be called after every change to pending.
    void ArmTimerLocked()
    {
        if (pending.empty() || stopped)
            return;
        Time first = pending.front().due;
        for (const Pending& p : pending)
            first = std::min(first, p.due);
        LARGE_INTEGER due;
        // A negative due time is relative to now. Due at 1500 with the clock at 1200 gives -300;
        // an overdue entry gives -1, because zero or a positive value would be read as an absolute
        // time.
        due.QuadPart = -std::max<Time>(first - machine.Now(), 1);
        KeSetTimer(&timer, due, &dpc);
    }

    static VOID TimerDpc(PKDPC, PVOID context, PVOID, PVOID)
    {
        // The shared hold moves into the work item and keeps the Core alive until RunDue has
        // finished.
        std::shared_ptr<Core> core = static_cast<Core*>(context)->self.lock();
        if (!core)
            return;
        // Registry work at PASSIVE_LEVEL, as the service runs in a process of its own.
        core->machine.GetKernel().QueueWork(nullptr, [core] { core->RunDue(); });
    }

    // Takes the due entries out under the lock, arms the timer for the rest, then writes the
    // registry unlocked.
    void RunDue()
    {
        std::vector<Pending> due;
        {
            std::lock_guard lock(mutex);
            if (stopped)
                return;
            Time now = machine.Now();
            for (auto it = pending.begin(); it != pending.end();) {
                // An entry due exactly now counts. At 1500, with entries due at 1500 and 1800, the
                // first is taken and the timer is set 300 ahead.
                if (it->due <= now) {
                    due.push_back(*it);
                    it = pending.erase(it);
                } else {
                    ++it;
                }
            }
            ArmTimerLocked();
        }
        for (const Pending& p : due)
            Materialize(p.render, p.audioLink);
    }
};

AudioEndpointService::AudioEndpointService(Machine& machine) : core_(std::make_shared<Core>(machine))
{
    // Has to be set before the timer can fire, since the DPC gives up when it cannot lock this.
    core_->self = core_;
    // The system keeps both directions' keys, with or without endpoints.
    core_->Reg().CreateKeyPath(kRenderKey);
    core_->Reg().CreateKeyPath(kCaptureKey);
    KeInitializeTimer(&core_->timer);
    KeInitializeDpc(&core_->dpc, &Core::TimerDpc, core_.get());
    Core* core = core_.get();
    // Watching starts last, because a callback may write under the keys and arm the timer. It
    // holds a raw pointer, which is good only until the destructor's Unwatch.
    core_->watcher = machine.GetKernel().Pnp().Interfaces().Watch(
        [core](const DeviceInterface& changed, bool arrived) { core->OnInterface(changed, arrived); });
}

// Unwatching first stops new arrivals from queuing entries. A RunDue already queued holds its own
// reference to the Core, finds stopped set and returns.
AudioEndpointService::~AudioEndpointService()
{
    core_->machine.GetKernel().Pnp().Interfaces().Unwatch(core_->watcher);
    {
        std::lock_guard lock(core_->mutex);
        core_->stopped = true;
        core_->pending.clear();
    }
    KeCancelTimer(&core_->timer);
    KeRemoveQueueDpc(&core_->dpc);
}

// Counts for later arrivals only: an entry already pending keeps the due time it was given. A
// second call for the same string, in whatever case, replaces the first.
void AudioEndpointService::SetPolicy(const std::u16string& referenceString, Policy policy)
{
    std::lock_guard lock(core_->mutex);
    core_->policies[FoldCase(referenceString)] = policy;
}

void AudioEndpointService::SetDefaultPolicy(Policy policy)
{
    std::lock_guard lock(core_->mutex);
    core_->defaultPolicy = policy;
}

// Reads the registry anew on each call, render endpoints before capture. A missing path is
// reported as empty and a missing state as 0.
std::vector<AudioEndpointService::Endpoint> AudioEndpointService::Endpoints() const
{
    Registry& reg = core_->Reg();
    std::vector<Endpoint> out;
    for (bool render : {true, false}) {
        std::u16string base = render ? kRenderKey : kCaptureKey;
        for (const std::u16string& name : reg.SubkeyNames(base)) {
            Endpoint e;
            e.key = base + u"\\" + name;
            e.render = render;
            e.interfacePath = reg.GetString(e.key + u"\\" + kProperties, kInterfacePath).value_or(u"");
            e.state = reg.GetDword(e.key, kDeviceState).value_or(0);
            out.push_back(e);
        }
    }
    return out;
}

// The backslash makes the whole last path component match: "Wave" does not find a path ending in
// "\MyWave". The state is not looked at, so an endpoint marked not present can be returned.
std::optional<AudioEndpointService::Endpoint> AudioEndpointService::Find(const std::u16string& referenceString,
                                                                         bool render) const
{
    for (const Endpoint& e : Endpoints())
        if (e.render == render && EndsWithFolded(e.interfacePath, u"\\" + referenceString))
            return e;
    return std::nullopt;
}

// Builds offset bytes of header followed by the 40-byte extensible wave format. The vector starts
// zeroed, so bytes not written below stay 0.
std::vector<uint8_t> AudioEndpointService::StoredFormat(size_t offset, uint16_t channels, uint32_t rate)
{
    std::vector<uint8_t> bytes(offset + kWaveFormatExtensibleSize, 0);
    if (offset >= 8) {
        Put<uint16_t>(bytes, 0, kBlobType);
        // The length counts what follows the first 8 bytes: with an offset of 8 the vector has 48
        // bytes and this field says 40.
        Put<uint32_t>(bytes, 4, static_cast<uint32_t>(bytes.size() - 8));
    }
    // Two channels give 2 * 32 / 8 = 8 bytes a frame, and at a rate of 48000 that makes 384000
    // bytes a second.
    uint16_t blockAlign = static_cast<uint16_t>(channels * kContainerBits / 8);
    Put<uint16_t>(bytes, offset + 0, kExtensibleTag);
    Put<uint16_t>(bytes, offset + 2, channels);
    Put<uint32_t>(bytes, offset + 4, rate);
    Put<uint32_t>(bytes, offset + 8, rate * blockAlign);
    Put<uint16_t>(bytes, offset + 12, blockAlign);
    Put<uint16_t>(bytes, offset + 14, kContainerBits);
    Put<uint16_t>(bytes, offset + 16, kExtensionSize);
    Put<uint16_t>(bytes, offset + 18, kValidBits);
    Put<uint32_t>(bytes, offset + 20, ChannelMaskFor(channels));
    std::memcpy(bytes.data() + offset + 24, kPcmSubFormat, sizeof(kPcmSubFormat));
    return bytes;
}

// Used both for writing the path and for looking it up, so the two always have the same form.
std::u16string AudioEndpointService::InterfacePathOf(const std::u16string& symbolicLink)
{
    // The user-mode form of the link, lower case, behind the property's own prefix.
    return u"{2}." + Lower(DeviceInterfaceList::UserModePath(symbolicLink));
}

}  // namespace platform::ks
