// The AVStream driver end to end: the simulated device streaming at 48 kHz under the USB audio
// driver, channel bundles that give the sound devices PCM in 2 ch, PCM out 2 ch and 6 ch, MIDI in
// and MIDI out, the KS child device that the device's start creates, and Plug and Play loading the
// AVStream driver on it. The system's audio endpoint service watches the audio filters arrive.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "AvsDevice.h"
#include "kschild/KsChildDevice.h"
#include "ksmedia.h"
#include "platform/ks/AudioEndpointService.h"
#include "platform/ks/KsClassDriver.h"
#include "platform/kernel/KernelCalls.h"
#include "streams/StreamFixture.h"

namespace avstest {

inline constexpr const char* kAvsService = "quel_usb_avs";
inline constexpr const char16_t* kChildHardwareId = u"ZELUSB_ENUM\\VID_1234&PID_5678&AVS";
inline constexpr const char16_t* kKsProxyClsid = u"{17CCA71B-ECD7-11D0-B908-00A0C9223196}";
inline constexpr const char16_t* kMarkerPrefix = u"SoundDevNameAlreadySet";
inline constexpr ULONG kRate = 48000;
// The naming retry of the AVStream driver.
inline constexpr platform::Time kRetry = platform::Milliseconds(500);

using Endpoints = platform::ks::AudioEndpointService;

class AvsFixture : public streamtest::StreamFixture {
protected:
    explicit AvsFixture(unsigned processors = 0) : StreamFixture(processors) {}

    void SetUp() override
    {
        StreamFixture::SetUp();
        endpoints = std::make_unique<Endpoints>(machine);
        PrepareDefault(StartRate());
        // Bound only now: the KS child that the plug's start of all devices made (and its stop
        // removed) carried the device's own sound devices, which are not the tests'.
        Kernel().Pnp().BindDriver(kChildHardwareId, kAvsService);
    }

    // The rate the device streams at when the AVStream driver starts.
    virtual ULONG StartRate() const { return kRate; }

    void TearDown() override
    {
        ReleaseBoundles();
        StreamFixture::TearDown();
        // The last device went, so the AVStream driver was unloaded: its unload check found
        // nothing left behind.
        EXPECT_EQ(Kernel().FindDriver(kAvsService), nullptr);
    }

    // The device leaves the bus as it would be unplugged while in use: Plug and Play removes the
    // KS child (and the AVStream driver's device with it), then the device.
    void Unplug()
    {
        ReleaseBoundles();
        UnregisterStreams();
        controller->Unplug(*port);
        port = nullptr;
        machine.RunUntilIdle();
    }

    // The bundles whose sound devices are PCM in 2 ch, PCM out 2 ch and 6 ch, MIDI in and MIDI out,
    // in this order, and the device's sound-device list made from them.
    void MakeSoundDevices()
    {
        AsDriver([&] {
            MakeStandardBoundles();
            Driver()->Boundles().RebuildSoundDevices(Device());
            Driver()->Boundles().CopySoundDevices(Device(), &soundDevices);
        });
    }
    // Those bundles (as driver code).
    void MakeStandardBoundles()
    {
        using quel_usb::InBoundle;
        using quel_usb::OutBoundle;
        Make<InBoundle>(ZEL_USB_BUNDLE_TYPE_PCM_STEREO, bundletest::Names("Line In", 2), 0);
        Make<OutBoundle>(ZEL_USB_BUNDLE_TYPE_PCM_STEREO, bundletest::Names("Main Out", 2), 0);
        Make<OutBoundle>(ZEL_USB_BUNDLE_TYPE_PCM_MULTICHANNEL, bundletest::Names("Surround", 6), 2);
        Make<InBoundle>(ZEL_USB_BUNDLE_TYPE_MIDI, {"MIDI In"}, 0);
        Make<OutBoundle>(ZEL_USB_BUNDLE_TYPE_MIDI, {"MIDI Out"}, 0);
    }

    // What the USB driver answers a rate change now: refused while a KS stream is open.
    NTSTATUS RateChangeAnswer()
    {
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        AsDriver([&] { status = Driver()->CheckNoKsStreams(); });
        return status;
    }

    // The device's removal: its bundles lose their clients and go with their last handle.
    void ReleaseBoundles()
    {
        if (boundlesGone || !Device())
            return;
        AsDriver([&] {
            {
                quel_usb::SpinLockGuard lock(Driver()->SpinLock());
                Driver()->Boundles().DetachDeviceClients(Device());
            }
            Driver()->Boundles().OrphanDeviceBoundles(Device());
        });
        boundlesGone = true;
    }

    template <class B>
    B* Make(ULONG type, const std::vector<std::string>& names, ULONG firstSlot)
    {
        B* boundle = bundletest::MakeBoundle<B>(type, Device(), names, firstSlot);
        boundle->LoadCreateSoundDevice();
        Driver()->Boundles().AddBoundle(boundle);
        return boundle;
    }

    // The KS child as the start of all devices creates it (with the instance id the device's
    // start took from its port, and the device's interfaces enabled); Plug and Play then loads
    // the AVStream driver on it and starts it (the relations query runs on a system worker thread).
    void StartChild()
    {
        AsDriver([&] { ASSERT_EQ(Driver()->CreateAllKsChildDevices(), STATUS_SUCCESS); });
        ASSERT_NE(Child(), nullptr);
        machine.RunUntilIdle();
    }
    void PlugAndStart()
    {
        MakeSoundDevices();
        StartChild();
    }

    quel_usb::KsChildDevice* Child()
    {
        quel_usb::KsChildDevice* child = nullptr;
        if (Device())
            child = static_cast<quel_usb::KsChildDevice*>(Device()->FirstChild());
        return child;
    }
    PDEVICE_OBJECT ChildPdo() { return Child() ? Child()->GetDeviceObject() : nullptr; }
    platform::DeviceNode* ChildNode() { return Kernel().Pnp().NodeOf(ChildPdo()); }
    PKSDEVICE KsDevice() { return platform::ks::DeviceOf(ChildPdo()); }
    quel_avs::AvsDevice* Avs()
    {
        PKSDEVICE ks = KsDevice();
        return ks ? static_cast<quel_avs::AvsDevice*>(ks->Context) : nullptr;
    }
    std::vector<platform::ks::FilterFactoryInfo> Factories() { return platform::ks::FilterFactoriesOf(KsDevice()); }

    // Runs `body` as the AVStream driver's code.
    template <class F>
    auto AsAvs(F body)
    {
        platform::ModuleScope scope(Kernel().FindDriver(kAvsService)->PlatformModule);
        return body();
    }

    // ---- registry ----
    std::u16string InterfaceKey(const std::u16string& link)
    {
        return Kernel().Pnp().Interfaces().KeyPath(link).value_or(u"");
    }
    // The registered interface of a category under a reference string.
    std::u16string LinkOf(const GUID& category, const std::u16string& reference)
    {
        for (const platform::DeviceInterface& i : Kernel().Pnp().Interfaces().List(&category))
            if (platform::FoldCase(i.referenceString) == platform::FoldCase(reference))
                return i.symbolicLink;
        return u"";
    }
    // The child's device key, where the naming markers are.
    std::u16string ChildDeviceKey()
    {
        return std::u16string(platform::PnpManager::kEnumKey) + ChildNode()->InstancePath() + u"\\Device Parameters";
    }
    std::u16string MarkerName(const std::u16string& audioLink)
    {
        std::u16string name = kMarkerPrefix + audioLink;
        for (char16_t& c : name)
            if (c == u'\\')
                c = u'_';
        return name;
    }
    std::optional<std::u16string> MarkerOf(const std::u16string& reference)
    {
        return Registry().GetString(ChildDeviceKey(), MarkerName(LinkOf(KSCATEGORY_AUDIO, reference)));
    }

    // The WAVEFORMATEXTENSIBLE fields of a stored format at `offset`.
    struct Format {
        uint16_t tag, channels;
        uint32_t rate, average;
        uint16_t blockAlign;
        bool operator==(const Format&) const = default;
    };
    static Format FormatAt(const std::vector<uint8_t>& value, size_t offset)
    {
        Format f{};
        std::memcpy(&f.tag, value.data() + offset, 2);
        std::memcpy(&f.channels, value.data() + offset + 2, 2);
        std::memcpy(&f.rate, value.data() + offset + 4, 4);
        std::memcpy(&f.average, value.data() + offset + 8, 4);
        std::memcpy(&f.blockAlign, value.data() + offset + 12, 2);
        return f;
    }
    std::vector<uint8_t> ValueOf(const std::u16string& key, const char16_t* name)
    {
        auto v = Registry().GetValue(key, name);
        return v ? v->data : std::vector<uint8_t>{};
    }
    std::u16string PropertiesOf(const Endpoints::Endpoint& e) { return e.key + u"\\" + Endpoints::kProperties; }

    std::unique_ptr<Endpoints> endpoints;
    ZEL_USB_SOUND_DEVICE_LIST soundDevices{};
    bool boundlesGone = false;
};

}  // namespace avstest
