// The AVStream driver as the USB driver's KS child device meets it: it asks the child for the
// direct-call interface with its callbacks, checks the version, reads the device information and
// the sound-device list, and drives streams through their pin states (acquire opens, run starts
// and reads the position, pause reads the position and stops, stop closes). Each stream lends its
// queued frames one at a time; every release and cancel is recorded with its bytes, and every
// callback checks the context it is called in: GetBuffer, ReleaseBuffer and CancelBuffer at
// DISPATCH_LEVEL with the driver's spin lock held, DeviceChanged at PASSIVE_LEVEL on the thread
// that holds the driver's mutex. Test code only.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "core/UsbAudioDriver.h"
#include "framework/Guards.h"
#include "platform/kernel/Kernel.h"
#include "platform/kernel/PnpManager.h"
#include "zelusb/DirectCall.h"
#include "zelusb/DirectCallGuid.h"

namespace kschildtest {

class AvsPeer;

// One pin's stream: its handle and the frames it lends.
struct PeerStream {
    struct Frame {
        std::vector<uint8_t> bytes;
        uint32_t length;  // as handed back (bytes written or used)
    };

    // Queues a frame to lend after those queued before.
    void Queue(std::vector<uint8_t> bytes) { waiting.push_back(Frame{std::move(bytes), 0}); }
    void QueueSilence(size_t frames, size_t bytes)
    {
        for (size_t i = 0; i < frames; ++i)
            Queue(std::vector<uint8_t>(bytes, 0));
    }

    AvsPeer* peer = nullptr;
    PZEL_USB_AVS_STREAM handle = nullptr;
    bool running = false;
    uint64_t lastPosition = 0;
    std::deque<Frame> waiting;         // first one is on loan while `onLoan`
    ZEL_USB_CLIENT_BUFFER lent{};      // the record handed out with the frame on loan
    bool onLoan = false;
    std::vector<Frame> released;       // in order of release, with their bytes as they came back
    std::vector<Frame> cancelled;
    int requests = 0;                  // GetBuffer calls
};

class AvsPeer : public IZelUsbAvsClient {
public:
    // `driverModule`: the module the USB driver's code runs in.
    AvsPeer(platform::Kernel& kernel, void* driverModule) : kernel_(kernel), driverModule_(driverModule) {}

    // Runs a call into the USB driver in its module, as its code runs there.
    template <class F>
    auto Call(F body)
    {
        platform::ModuleScope scope(driverModule_);
        return body();
    }

    // ---- binding ----
    // The query as the AVStream driver's start sends it, with the record's fields as given; the
    // record as it came back is kept in `record`. On success the version must be 1555, then the
    // device information and the sound-device list are read.
    NTSTATUS Bind(PDEVICE_OBJECT child, USHORT size = sizeof(ZEL_USB_AVS_INTERFACE),
                  USHORT version = ZEL_USB_AVS_INTERFACE_VERSION, bool withClient = true,
                  const GUID& type = GUID_ZEL_USB_AVS_INTERFACE)
    {
        // A pattern in every field the peer does not set shows what the child wrote.
        std::memset(&record, 0xA5, sizeof(record));
        record.Size = size;
        record.Version = version;
        record.Client = withClient ? this : nullptr;
        sent = record;
        platform::PnpManager::Result r =
            kernel_.Pnp().SendPnp(child, IRP_MN_QUERY_INTERFACE, [&](IO_STACK_LOCATION& s) {
                s.Parameters.QueryInterface.InterfaceType = &type;
                s.Parameters.QueryInterface.Size = size;
                s.Parameters.QueryInterface.Version = version;
                s.Parameters.QueryInterface.Interface = reinterpret_cast<PINTERFACE>(&record);
                s.Parameters.QueryInterface.InterfaceSpecificData = nullptr;
            });
        if (!NT_SUCCESS(r.status))
            return r.status;
        device = record.Device;
        if (Call([&] { return device->GetVersion(); }) != ZEL_USB_AVS_INTERFACE_VERSION) {
            Unbind();
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        Call([&] { device->GetDeviceInfo(&info); });
        Call([&] { device->GetSoundDeviceList(&soundDevices); });
        return STATUS_SUCCESS;
    }

    void Unbind()
    {
        if (device)
            Call([&] { device->Unregister(); });
        device = nullptr;
    }

    // ---- pins ----
    PeerStream& NewStream()
    {
        streams_.push_back(std::make_unique<PeerStream>());
        streams_.back()->peer = this;
        return *streams_.back();
    }

    // Acquire: opens the stream when it has no handle; false when it stays without one.
    bool Acquire(PeerStream& s, uint32_t streamId, uint32_t rate, uint32_t midiPort = 0)
    {
        if (!s.handle) {
            ZEL_USB_STREAM_SELECTOR selector{streamId, midiPort};
            s.handle = Call([&] { return device->OpenStream(&selector, &s, rate); });
        }
        return s.handle != nullptr;
    }
    void Run(PeerStream& s, const ZEL_USB_STREAM_FORMAT& format)
    {
        if (s.running)
            return;
        ZEL_USB_STREAM_FORMAT copy = format;
        Call([&] { device->StartStream(s.handle, &copy); });
        s.lastPosition = Call([&] { return device->GetPosition(); });
        s.running = true;
    }
    void Pause(PeerStream& s)
    {
        if (!s.running)
            return;
        s.lastPosition = Call([&] { return device->GetPosition(); });
        Call([&] { device->StopStream(s.handle); });
        s.running = false;
    }
    void Stop(PeerStream& s)
    {
        Pause(s);
        if (s.handle)
            Call([&] { device->CloseStream(s.handle); });
        s.handle = nullptr;
    }

    // ---- IZelUsbAvsClient ----
    uint32_t GetVersion() override { return ZEL_USB_AVS_INTERFACE_VERSION; }

    PZEL_USB_CLIENT_BUFFER GetBuffer(void* context) override
    {
        PeerStream* s = CheckStreaming("GetBuffer", context);
        if (!s)
            return nullptr;
        ++s->requests;
        // One frame per pin at a time.
        if (s->onLoan || s->waiting.empty())
            return nullptr;
        s->onLoan = true;
        PeerStream::Frame& frame = s->waiting.front();
        s->lent = ZEL_USB_CLIENT_BUFFER{frame.bytes.data(), static_cast<uint32_t>(frame.bytes.size())};
        return &s->lent;
    }

    void ReleaseBuffer(void* context, PZEL_USB_CLIENT_BUFFER buffer) override
    {
        PeerStream* s = CheckStreaming("ReleaseBuffer", context);
        if (!s || !CheckLent(*s, buffer, "ReleaseBuffer"))
            return;
        PeerStream::Frame frame = std::move(s->waiting.front());
        s->waiting.pop_front();
        frame.length = buffer->Length;
        s->released.push_back(std::move(frame));
        s->onLoan = false;
    }

    void CancelBuffer(void* context, PZEL_USB_CLIENT_BUFFER buffer) override
    {
        PeerStream* s = CheckStreaming("CancelBuffer", context);
        if (!s || !CheckLent(*s, buffer, "CancelBuffer"))
            return;
        // The frame stays first: it is lent again by the next request.
        s->cancelled.push_back(PeerStream::Frame{s->waiting.front().bytes, buffer->Length});
        s->onLoan = false;
    }

    void DeviceChanged(PZEL_USB_AVS_DEVICE_INFO newInfo) override
    {
        if (KeGetCurrentIrql() != PASSIVE_LEVEL)
            violations.push_back("DeviceChanged above PASSIVE_LEVEL");
        if (!quel_usb::HoldsMutex(quel_usb::gUsbAudioDriver->Mutex()))
            violations.push_back("DeviceChanged without the driver's mutex");
        if (quel_usb::HoldsSpinLock(quel_usb::gUsbAudioDriver->SpinLock()))
            violations.push_back("DeviceChanged with the driver's spin lock");
        changes.push_back(*newInfo);
    }

    ZEL_USB_AVS_INTERFACE record{};
    ZEL_USB_AVS_INTERFACE sent{};  // the record as the query carried it
    IZelUsbAvsDevice* device = nullptr;
    ZEL_USB_AVS_DEVICE_INFO info{};
    ZEL_USB_SOUND_DEVICE_LIST soundDevices{};
    std::vector<ZEL_USB_AVS_DEVICE_INFO> changes;
    // What the callbacks found wrong about where they were called from.
    std::vector<std::string> violations;

private:
    // Built by appending: gcc's bounds check at -m32 misreads a concatenation of two texts here.
    void Violation(const char* what, const char* problem)
    {
        std::string text(what);
        text.append(problem);
        violations.push_back(std::move(text));
    }

    PeerStream* CheckStreaming(const char* what, void* context)
    {
        if (KeGetCurrentIrql() != DISPATCH_LEVEL)
            Violation(what, " not at DISPATCH_LEVEL");
        if (!quel_usb::HoldsSpinLock(quel_usb::gUsbAudioDriver->SpinLock()))
            Violation(what, " without the driver's spin lock");
        for (auto& s : streams_)
            if (s.get() == context)
                return s.get();
        Violation(what, " with a context that is no stream of the peer");
        return nullptr;
    }

    bool CheckLent(PeerStream& s, PZEL_USB_CLIENT_BUFFER buffer, const char* what)
    {
        if (s.onLoan && buffer == &s.lent)
            return true;
        Violation(what, " of a buffer that is not on loan");
        return false;
    }

    platform::Kernel& kernel_;
    void* driverModule_;
    std::vector<std::unique_ptr<PeerStream>> streams_;
};

}  // namespace kschildtest
