// What the packet codec tests share: bundles with ASIO rings in a host process's memory and
// AVStream handles on a fake client, packets as devsim writes and reads them on the wire (the
// codec works on the wire bytes in place), and Decode and Build run with the
// driver's spin lock held, as the streams call them.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "DriverTest.h"
#include "bundles/BoundleBuilder.h"
#include "clients/AsioChannelBuffer.h"
#include "clients/AvsStreamHandle.h"
#include "clients/FakeAvsClient.h"
#include "codec/InPacketCodec.h"
#include "codec/OutPacketCodec.h"
#include "codec/ReceivedSyt.h"
#include "codec/SlotTiles.h"
#include "core/RateTable.h"

namespace codectest {

// The sampling-frequency code of 48 kHz.
inline constexpr uint8_t kSfc48k = 2;
inline constexpr uint8_t kEndpointIn = 0x82;

using Bytes = std::vector<uint8_t>;

// Every way the codec moves samples; tests of a path this processor lacks are skipped.
inline constexpr quel_usb::CodecPath kCodecPaths[] = {quel_usb::CodecPath::kScalar, quel_usb::CodecPath::kSsse3,
                                                      quel_usb::CodecPath::kAvx2};

inline std::string CodecPathTestName(quel_usb::CodecPath path)
{
    return quel_usb::CodecPathName(path);
}

// The codec runs on one path while it lives, on the processor's best one again after.
class CodecPathScope {
public:
    explicit CodecPathScope(quel_usb::CodecPath path) : selected_(quel_usb::SelectCodecPath(path)) {}
    ~CodecPathScope() { quel_usb::SelectCodecPath(quel_usb::BestCodecPath()); }
    CodecPathScope(const CodecPathScope&) = delete;
    CodecPathScope& operator=(const CodecPathScope&) = delete;
    // False when the processor lacks the path (nothing changed).
    bool Selected() const { return selected_; }

private:
    bool selected_;
};

class CodecTestBase : public testsupport::DriverTest {
protected:
    static constexpr ULONG kRingSamples = 1024;
    static constexpr ULONG kEndpointOut = 0x01;

    void SetUp() override
    {
        DriverTest::SetUp();
        quel_usb::gLastReceivedSyt = 0;
        app = &machine.CreateProcess("host.exe");
    }

    void TearDown() override
    {
        AsDriver([&] {
            for (auto& r : rings) {
                if (r.ring->IsAttached())
                    r.ring->Channel()->AsioBuffers().Remove(r.ring);
                r.ring->Unmap();
                delete r.ring;
            }
            for (quel_usb::AvsStreamHandle* h : handles) {
                {
                    quel_usb::SpinLockGuard lock(driver->SpinLock());
                    h->CancelHeldBuffer();
                    if (h->IsAttached())
                        h->GetBoundle()->DetachClient(h);
                }
                delete h;
            }
            inCodec.reset();
            outCodec.reset();
            for (quel_usb::Boundle* b : boundles)
                delete b;
        });
        for (auto& r : rings)
            app->Memory().Remove(r.memory->data());
        DriverTest::TearDown();
    }

    const quel_usb::RateRow& Rate(ULONG hz) { return *quel_usb::FindRate(hz); }

    // Codecs are made as driver code (their tables come from the driver's pool).
    quel_usb::InPacketCodec& In(ULONG rate, ULONG channels)
    {
        AsDriver([&] {
            inCodec = std::make_unique<quel_usb::InPacketCodec>();
            inCodec->Configure(Rate(rate), channels);
            inCodec->StartClear();
            inCodec->EnableDelivery();
        });
        return *inCodec;
    }
    quel_usb::OutPacketCodec& Out(ULONG rate, ULONG channels, bool dataEnabled = true)
    {
        AsDriver([&] {
            outCodec = std::make_unique<quel_usb::OutPacketCodec>();
            outCodec->Configure(Rate(rate), channels);
            outCodec->Start(kEndpointOut);
            if (dataEnabled)
                outCodec->EnableData();
        });
        return *outCodec;
    }

    template <class B>
    B* Make(ULONG type, const std::vector<std::string>& names, ULONG firstSlot = 0)
    {
        B* boundle = nullptr;
        AsDriver([&] { boundle = bundletest::MakeBoundle<B>(type, nullptr, names, firstSlot); });
        boundles.push_back(boundle);
        return boundle;
    }

    std::vector<quel_usb::BoundleChannel*> Channels(quel_usb::Boundle* boundle)
    {
        std::vector<quel_usb::BoundleChannel*> channels;
        for (auto* c = boundle->FirstChannel(); c; c = boundle->NextChannel(c))
            channels.push_back(c);
        return channels;
    }

    // An ASIO ring of kRingSamples on the channel, mapped from the host process's memory.
    LONG* AddRing(quel_usb::BoundleChannel* channel, LONG fill = 0)
    {
        auto memory = std::make_shared<std::vector<LONG>>(kRingSamples, fill);
        app->Memory().Add(memory->data(), memory->size() * sizeof(LONG), true);
        quel_usb::AsioChannelBuffer* ring = nullptr;
        AsDriver([&] { ring = new quel_usb::AsioChannelBuffer(channel); });
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        machine.RunInProcess(*app, "host", [&] {
            platform::ModuleScope scope(driverObject->PlatformModule);
            ZEL_USB_CHANNEL_BUFFER record{channel->ChannelId(), kRingSamples * 2, 4, memory->data()};
            status = ring->Map(record);
        });
        EXPECT_EQ(status, STATUS_SUCCESS);
        AsDriver([&] { channel->AsioBuffers().Append(ring); });
        rings.push_back({ring, memory});
        return memory->data();
    }

    // A started stream handle on the bundle (listed before any codec attach).
    quel_usb::AvsStreamHandle* AddHandle(quel_usb::Boundle* boundle, const ZEL_USB_STREAM_FORMAT& format)
    {
        quel_usb::AvsStreamHandle* handle = nullptr;
        AsDriver([&] {
            handle = new quel_usb::AvsStreamHandle(boundle, &client, &context);
            EXPECT_EQ(handle->SetFormat(format), STATUS_SUCCESS);
            if (boundle->Type() == ZEL_USB_BUNDLE_TYPE_MIDI) {
                EXPECT_EQ(boundle->OpenMidiForAvStream(handle), STATUS_SUCCESS);
            }
            quel_usb::SpinLockGuard lock(driver->SpinLock());
            boundle->ActivateClient(handle, format.SampleFormat);  // no stream: stays inactive
        });
        handles.push_back(handle);
        return handle;
    }

    template <class F>
    void Streaming(F body)
    {
        AsDriver([&] {
            quel_usb::SpinLockGuard lock(driver->SpinLock());
            body();
        });
    }

    bool Attach(quel_usb::InBoundle* boundle)
    {
        bool ok = false;
        Streaming([&] { ok = inCodec->Attach(boundle); });
        return ok;
    }
    bool Attach(quel_usb::OutBoundle* boundle)
    {
        bool ok = false;
        Streaming([&] { ok = outCodec->Attach(boundle); });
        return ok;
    }

    // A wire packet through the capture codec, in a buffer of exactly its length.
    ULONG Decode(const Bytes& wire)
    {
        Bytes packet = wire;
        ULONG blocks = 0;
        Streaming([&] { blocks = inCodec->Decode(packet.data(), static_cast<ULONG>(packet.size())); });
        return blocks;
    }

    // A playback packet as it goes on the wire.
    Bytes Build(ULONG blocks, ULONG microframe = 1, ULONG room = 0x10000)
    {
        std::vector<ULONG> area(room / 4 + 1, 0xDEADBEEF);
        ULONG length = 0;
        Streaming([&] { length = outCodec->Build(area.data(), room, blocks, microframe); });
        Bytes wire(length);
        std::memcpy(wire.data(), area.data(), length);
        return wire;
    }

    ZEL_USB_ISO_IN_STREAM_STATISTICS InStatistics()
    {
        ZEL_USB_ISO_IN_STREAM_STATISTICS s{};
        Streaming([&] { inCodec->CopyStatistics(&s); });
        return s;
    }
    ZEL_USB_ISO_OUT_STREAM_STATISTICS OutStatistics()
    {
        ZEL_USB_ISO_OUT_STREAM_STATISTICS s{};
        Streaming([&] { outCodec->CopyStatistics(&s); });
        return s;
    }

    struct Ring {
        quel_usb::AsioChannelBuffer* ring;
        std::shared_ptr<std::vector<LONG>> memory;
    };

    platform::Process* app = nullptr;
    int context = 0;
    clienttest::FakeAvsClient client;
    std::unique_ptr<quel_usb::InPacketCodec> inCodec;
    std::unique_ptr<quel_usb::OutPacketCodec> outCodec;
    std::vector<quel_usb::Boundle*> boundles;
    std::vector<Ring> rings;
    std::vector<quel_usb::AvsStreamHandle*> handles;
};

// Stream formats of AVStream handles.
inline ZEL_USB_STREAM_FORMAT StreamFormat(ULONG sampleFormat, ULONG channels)
{
    ZEL_USB_STREAM_FORMAT format{};
    format.SampleFormat = static_cast<ZEL_USB_SAMPLE_FORMAT>(sampleFormat);
    format.DeviceChannels = channels;
    format.ClientChannels = channels;
    for (ULONG i = 0; i < ZEL_USB_STREAM_MAP_ENTRIES; ++i)
        format.ChannelMap[i] = i < channels ? static_cast<int8_t>(i) : ZEL_USB_CHANNEL_NOT_MAPPED;
    return format;
}

}  // namespace codectest
