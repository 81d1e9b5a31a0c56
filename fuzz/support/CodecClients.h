// The clients of a packet codec made from a fuzz input: channel bundles of any type, slot and
// size, each channel with ASIO rings mapped from a user process's memory, each bundle with
// AVStream handles of any stream format lending buffers of any length. Every ring and every lent
// buffer sits between guard bytes that only a write past its end can change; the owner checks
// them after the codec ran and takes everything down as an orderly stop would.
//
// The bundles and their rings are a fixed set, made the first time an input asks for one of a
// type and channel count and reused by every later input: making and freeing them cost far more
// than the decoding they serve. Between inputs each is put back as a new one is (detached, no
// clients, counters zero, its channel status the default); an input then sets its slots and maps
// its rings at the size it asks for. Handles are made anew each input; the clients behind them and
// the buffers they lend are a fixed set too, put back as new between inputs. A ring is made and
// mapped the first time an input asks for its size at its place, and stays mapped for the run.
//
// Runs on a thread of the client process (rings are mapped in the caller's process): the
// fuzzer's own thread, set into that process, so that an input needs no thread switch.
#pragma once

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "ExactBuffer.h"
#include "FuzzInput.h"
#include "FuzzMachine.h"
#include "FuzzTarget.h"
#include "bundles/BoundleBuilder.h"
#include "bundles/BoundleChannel.h"
#include "bundles/InBoundle.h"
#include "bundles/OutBoundle.h"
#include "clients/AsioChannelBuffer.h"
#include "clients/AvsStreamHandle.h"
#include "clients/FakeAvsClient.h"
#include "zelusb/Status.h"

namespace fuzzsupport {

// Bytes before and after every client buffer, and their value.
inline constexpr size_t kGuardBytes = 64;
inline constexpr uint8_t kGuardByte = 0xA5;

// Client memory with guard bytes on both sides. Past the guard bytes after the length in use the
// block is out of reach (see ExactBuffer.h), as if it were allocated for that length alone.
class GuardedBuffer {
public:
    // Room for `capacity` bytes (at least `bytes`), of which the first `bytes` are in use.
    explicit GuardedBuffer(size_t bytes, size_t capacity = 0)
        : bytes_(bytes),
          capacity_(capacity > bytes ? capacity : bytes),
          memory_(new uint8_t[capacity_ + 2 * kGuardBytes]),
          reach_(memory_.get(), capacity_ + 2 * kGuardBytes)
    {
        std::memset(memory_.get(), kGuardByte, capacity_ + 2 * kGuardBytes);
        reach_.MoveTo(kGuardBytes + bytes_ + kGuardBytes);
    }
    uint8_t* Data() { return memory_.get() + kGuardBytes; }
    size_t Size() const { return bytes_; }
    size_t Capacity() const { return capacity_; }
    // Reused with `bytes` (up to the capacity) in use: the guard bytes move to its new end.
    FUZZ_HARNESS void Use(size_t bytes)
    {
        bytes_ = bytes < capacity_ ? bytes : capacity_;
        reach_.MoveTo(kGuardBytes + bytes_ + kGuardBytes);
        std::memset(Data() + bytes_, kGuardByte, kGuardBytes);
    }
    // Content made from a seed: any bit pattern, with no input bytes per sample. (Four bytes of
    // each step, as every input fills its buffers.)
    FUZZ_HARNESS void Fill(uint32_t seed)
    {
        uint32_t x = seed * 2654435761u + 1;
        uint8_t* data = Data();
        size_t i = 0;
        for (; i + 4 <= bytes_; i += 4) {
            x = x * 1664525u + 1013904223u;
            std::memcpy(data + i, &x, 4);
        }
        x = x * 1664525u + 1013904223u;
        for (; i < bytes_; ++i, x >>= 8)
            data[i] = static_cast<uint8_t>(x);
    }
    FUZZ_HARNESS bool GuardsIntact() const
    {
        static const auto kGuard = [] {
            std::array<uint8_t, kGuardBytes> guard;
            guard.fill(kGuardByte);
            return guard;
        }();
        const uint8_t* m = memory_.get();
        return std::memcmp(m, kGuard.data(), kGuardBytes) == 0 &&
               std::memcmp(m + kGuardBytes + bytes_, kGuard.data(), kGuardBytes) == 0;
    }

private:
    size_t bytes_;
    size_t capacity_;
    std::unique_ptr<uint8_t[]> memory_;
    ReachableEnd reach_;
};

// The AVStream side of one handle (final: owned and deleted as itself).
class LendingClient final : public clienttest::FakeAvsClient {};

template <class B>
class CodecClients {
public:
    static constexpr bool kCapture = std::is_same_v<B, quel_usb::InBoundle>;
    static constexpr ULONG kMaxBoundles = 4;
    static constexpr ULONG kMaxChannels = 18;  // a client takes at most 16
    static constexpr ULONG kMaxRingsPerChannel = 2;
    static constexpr ULONG kMaxRingHalfSamples = 32;
    static constexpr ULONG kMaxHandles = 2;
    static constexpr ULONG kMaxLentBuffers = 3;
    static constexpr ULONG kMaxLentBytes = 255;
    static constexpr ULONG kTypes[] = {ZEL_USB_BUNDLE_TYPE_PCM_MONO,         ZEL_USB_BUNDLE_TYPE_PCM_STEREO,
                                       ZEL_USB_BUNDLE_TYPE_PCM_MULTICHANNEL, ZEL_USB_BUNDLE_TYPE_SPDIF_TRANSPARENT,
                                       ZEL_USB_BUNDLE_TYPE_SPDIF_PCM,        ZEL_USB_BUNDLE_TYPE_MIDI,
                                       0x77};
    static constexpr ULONG kTypeCount = sizeof(kTypes) / sizeof(kTypes[0]);

    // Made once, in the target's set-up; every input then Makes its clients and TearDowns them.
    CodecClients(FuzzMachine& machine, platform::Process& process)
        : machine_(machine), process_(process), kinds_(kTypeCount * kMaxChannels)
    {
    }
    ~CodecClients() { TearDown(); }

    // The bundles, rings and handles the input describes, for a stream of `slots` slots. Rings
    // are listed on their channels and handles started, as the clients' starts do; attaching the
    // bundles to a codec is the caller's.
    void Make(FuzzInput& in, ULONG slots)
    {
        // In one hold of the driver's mutex, as an input's rings and handles come one after
        // another: a hold for each cost more than mapping a ring that is mapped already.
        machine_.AsDriver([&] { MakeHeld(in, slots); });
    }

    const std::vector<B*>& Boundles() const { return boundles_; }

    // Attaches every bundle to the codec (as their first clients' starts do); the codec refuses
    // those it cannot serve.
    template <class Codec>
    void AttachAll(Codec* codec)
    {
        machine_.Streaming([&] {
            for (B* b : boundles_)
                codec->Attach(b);
        });
    }

    // One bundle the input picks leaves the codec when attached to it, else attaches.
    template <class Codec>
    void ToggleAttachment(FuzzInput& in, Codec* codec)
    {
        if (boundles_.empty())
            return;
        B* b = boundles_[in.Below(static_cast<uint32_t>(boundles_.size()))];
        machine_.Streaming([&] {
            if (b->Client().codec == codec)
                codec->Detach(b);
            else
                codec->Attach(b);
        });
    }

    // Every guard byte as it was, and every buffer given back with no more than its length.
    FUZZ_HARNESS void CheckGuards() const
    {
        for (const Ring* r : rings_)
            FUZZ_CHECK(r->memory.GuardsIntact());
        for (const Handle& h : handles_) {
            for (ULONG n = 0; n < h.lent; ++n)
                FUZZ_CHECK(h.lender->buffers[n]->GuardsIntact());
            for (const auto& returned : h.lender->client.released) {
                bool lent = false;
                for (ULONG n = 0; n < h.lent; ++n)
                    if (returned.data == h.lender->buffers[n]->Data())
                        lent = returned.length <= h.lender->buffers[n]->Size();
                FUZZ_CHECK(lent);
            }
        }
    }

    // As an orderly stop: rings leave their channels and are unmapped, handles detach, give back
    // what they hold and close, then the bundles are put back as new. The codec must be gone or
    // detached before.
    void TearDown()
    {
        if (boundles_.empty() && rings_.empty() && handles_.empty())
            return;
        machine_.AsDriver([&] {
            for (Ring* r : rings_) {
                {
                    quel_usb::SpinLockGuard lock(quel_usb::gUsbAudioDriver->SpinLock());
                    if (r->ring->IsAttached())
                        r->ring->Channel()->AsioBuffers().Remove(r->ring);
                }
                // Stays mapped: the next input that asks for a ring of this size here takes it as
                // it is (see AddRing).
            }
            for (Handle& h : handles_) {
                B* boundle = static_cast<B*>(h.handle->GetBoundle());
                {
                    quel_usb::SpinLockGuard lock(quel_usb::gUsbAudioDriver->SpinLock());
                    h.handle->CancelHeldBuffer();
                    if (h.handle->IsAttached())
                        boundle->DetachClient(h.handle);
                }
                if (boundle->Type() == ZEL_USB_BUNDLE_TYPE_MIDI)
                    boundle->CloseMidiForAvStream(h.handle);
                delete h.handle;
            }
            for (B* b : boundles_)
                PutBack(b);
        });
        rings_.clear();
        handles_.clear();
        lendersInUse_ = 0;
        boundles_.clear();
        for (std::vector<Kept>& copies : kinds_)
            for (Kept& kept : copies)
                kept.inUse = false;
    }

private:
    // (Make's body, under the driver's mutex.)
    void MakeHeld(FuzzInput& in, ULONG slots)
    {
        const ULONG count = in.Below(kMaxBoundles + 1);
        for (ULONG n = 0; n < count; ++n) {
            const ULONG type = in.Below(kTypeCount);
            const ULONG channels = 1 + in.Below(kMaxChannels);
            const ULONG firstSlot = in.Below(slots + 3);
            Kept& kept = Take(type, channels);
            B* boundle = kept.boundle;
            ULONG at = 0;
            for (auto* c = boundle->FirstChannel(); c; c = boundle->NextChannel(c), ++at) {
                c->SetSlotIndex(firstSlot + at);
                for (ULONG r = in.Below(kMaxRingsPerChannel + 1); r > 0; --r)
                    AddRing(in, c, kept.rings[at * kMaxRingsPerChannel + r - 1]);
            }
            for (ULONG h = in.Below(kMaxHandles + 1); h > 0; --h)
                AddHandle(in, boundle);
        }
    }


    // A ring mapped over its own memory of 2 x `half` samples.
    struct Ring {
        explicit Ring(ULONG half) : memory(2 * half * ZEL_USB_ASIO_BYTES_PER_SAMPLE) {}
        quel_usb::AsioChannelBuffer* ring = nullptr;
        GuardedBuffer memory;
    };
    // One of the kMaxRingsPerChannel places for a ring on a channel: a ring of each size, made
    // when first asked for. (Mapping a ring anew at another size cost more than an input's
    // packets.)
    struct RingPlace {
        std::unique_ptr<Ring> bySize[kMaxRingHalfSamples];
    };
    // A bundle of the fixed set with kMaxRingsPerChannel ring places for each of its channels.
    struct Kept {
        B* boundle = nullptr;
        std::vector<RingPlace> rings;
        bool inUse = false;
    };
    // A client of the fixed set and the buffers it can lend.
    struct Lender {
        LendingClient client;
        std::unique_ptr<GuardedBuffer> buffers[kMaxLentBuffers];
    };
    struct Handle {
        quel_usb::AvsStreamHandle* handle;
        Lender* lender;
        ULONG lent;
    };

    // A bundle of the type and channel count that this input does not use yet: one of the set,
    // made the first time it is asked for. It is as new: nothing attached, no clients, counters
    // zero.
    Kept& Take(ULONG type, ULONG channels)
    {
        std::vector<Kept>& copies = kinds_[type * kMaxChannels + channels - 1];
        Kept* kept = nullptr;
        for (Kept& k : copies)
            if (!k.inUse) {
                kept = &k;
                break;
            }
        if (!kept) {
            // Never more than kMaxBoundles of one kind: the vector does not move its elements
            // under the pointers an input holds.
            copies.reserve(kMaxBoundles);
            kept = &copies.emplace_back();
            machine_.AsDriver([&] {
                kept->boundle = bundletest::MakeBoundle<B>(
                    kTypes[type], nullptr, bundletest::Names("Fuzz", static_cast<int>(channels)), 0);
            });
            kept->rings.resize(kept->boundle->ChannelCount() * kMaxRingsPerChannel);
        }
        B* b = kept->boundle;
        FUZZ_CHECK(b->Client().codec == nullptr && !b->HasAttachments() && !b->IsActive() &&
                   b->StreamHandleCount() == 0 && b->AsioBufferCount() == 0);
        for (auto* c = b->FirstChannel(); c; c = b->NextChannel(c))
            FUZZ_CHECK(c->AsioBuffers().IsEmpty() && c->MidiHandles().IsEmpty() && c->AvStreamOpenCount() == 0);
        kept->inUse = true;
        boundles_.push_back(b);
        return *kept;
    }

    // As a new bundle: counters zero, MIDI ports open, the default channel status.
    static void PutBack(B* b)
    {
        for (auto* c = b->FirstChannel(); c; c = b->NextChannel(c)) {
            c->ResetCounters();
            c->SetMidiPortClosed(false);
        }
        if constexpr (!kCapture)
            b->ChannelStatus().Reset();
    }

    // A double buffer of 2 x 1..32 samples, mapped as the map-channel-buffer request maps it,
    // at any position, listed on the channel. (The caller holds the driver's mutex.)
    void AddRing(FuzzInput& in, quel_usb::BoundleChannel* channel, RingPlace& place)
    {
        const ULONG half = 1 + in.Below(kMaxRingHalfSamples);
        std::unique_ptr<Ring>& kept = place.bySize[half - 1];
        if (!kept) {
            // A ring mapped by an earlier input at this size is as one mapped now.
            kept = std::make_unique<Ring>(half);
            kept->ring = new quel_usb::AsioChannelBuffer(channel);
            process_.Memory().Add(kept->memory.Data(), kept->memory.Size(), true);
            ZEL_USB_CHANNEL_BUFFER record{channel->ChannelId(), half * ZEL_USB_ASIO_BYTES_PER_SAMPLE,
                                          ZEL_USB_ASIO_BYTES_PER_SAMPLE, kept->memory.Data()};
            if (!NT_SUCCESS(kept->ring->Map(record)))
                FuzzMachine::Fail("a good ring did not map");
        }
        kept->memory.Fill(in.U8());
        const ULONG position = in.U8();
        {
            quel_usb::SpinLockGuard lock(quel_usb::gUsbAudioDriver->SpinLock());
            kept->ring->SetPosition(position);
            channel->AsioBuffers().Append(kept->ring);
        }
        rings_.push_back(kept.get());
    }

    // A stream handle of any format (one the handle refuses is not made), lending 0..3 buffers
    // of 0..255 bytes, started on the bundle.
    void AddHandle(FuzzInput& in, B* boundle)
    {
        static constexpr ULONG kFormats[] = {ZEL_USB_SAMPLE_FORMAT_INT32, ZEL_USB_SAMPLE_FORMAT_INT16,
                                             ZEL_USB_SAMPLE_FORMAT_INT24, ZEL_USB_SAMPLE_FORMAT_NON_AUDIO,
                                             ZEL_USB_SAMPLE_FORMAT_BYTES, 7};
        ZEL_USB_STREAM_FORMAT format{};
        format.SampleFormat =
            static_cast<ZEL_USB_SAMPLE_FORMAT>(kFormats[in.Below(sizeof(kFormats) / sizeof(kFormats[0]))]);
        format.DeviceChannels = in.Below(kMaxChannels);
        format.ClientChannels = in.Below(kMaxChannels);
        for (ULONG i = 0; i < ZEL_USB_STREAM_MAP_ENTRIES; ++i)
            format.ChannelMap[i] = static_cast<int8_t>(static_cast<int>(in.Below(kMaxChannels + 2)) - 2);

        if (lendersInUse_ == lenders_.size()) {
            auto lender = std::make_unique<Lender>();
            for (auto& buffer : lender->buffers)
                buffer = std::make_unique<GuardedBuffer>(0, kMaxLentBytes);
            lenders_.push_back(std::move(lender));
        }
        Lender& lender = *lenders_[lendersInUse_];
        lender.client.Reset();
        Handle h{nullptr, &lender, in.Below(kMaxLentBuffers + 1)};
        for (ULONG b = 0; b < h.lent; ++b) {
            GuardedBuffer& buffer = *lender.buffers[b];
            buffer.Use(in.U8());
            buffer.Fill(in.U8());
            lender.client.Lend(buffer.Data(), static_cast<uint32_t>(buffer.Size()));
        }
        bool made = false;
        // (The caller holds the driver's mutex.)
        [&] {
            auto* handle = new quel_usb::AvsStreamHandle(boundle, &lender.client, &context_);
            if (!NT_SUCCESS(handle->SetFormat(format)) ||
                (boundle->Type() == ZEL_USB_BUNDLE_TYPE_MIDI && !NT_SUCCESS(boundle->OpenMidiForAvStream(handle)))) {
                delete handle;
                return;
            }
            quel_usb::SpinLockGuard lock(quel_usb::gUsbAudioDriver->SpinLock());
            boundle->ActivateClient(handle, format.SampleFormat);  // no device stream: stays inactive
            h.handle = handle;
            made = true;
        }();
        if (made) {
            handles_.push_back(h);
            ++lendersInUse_;
        }
    }

    FuzzMachine& machine_;
    platform::Process& process_;
    int context_ = 0;
    // The fixed set: for each type and channel count, up to kMaxBoundles bundles.
    std::vector<std::vector<Kept>> kinds_;
    // This input's.
    std::vector<B*> boundles_;
    std::vector<Ring*> rings_;
    std::vector<Handle> handles_;
    // The clients of the handles, a fixed set: the first lendersInUse_ are this input's.
    std::vector<std::unique_ptr<Lender>> lenders_;
    size_t lendersInUse_ = 0;
};

}  // namespace fuzzsupport
