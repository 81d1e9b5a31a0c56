// A channel bundle: the system's logical stream, a group of channels of one isochronous stream
// that clients use together (a mono, stereo or multichannel PCM group, an S/PDIF pair, a MIDI
// cable). It carries the ids, names, permissions and counters that the panels, the ASIO driver
// and the AVStream driver see, and it is the unit that attaches to its stream's packet codec
// while clients use it.
//
// Locking: the client lists, counters and the active flag change only under the driver's spin
// lock (the packet codec walks them at DISPATCH_LEVEL); opens, closes, names and registry access
// run at PASSIVE_LEVEL under the driver mutex.
#pragma once

#include "codec/CodecClient.h"
#include "framework/IntrusiveList.h"
#include "framework/PoolObject.h"
#include "zelusb/DirectCall.h"
#include "zelusb/Records.h"

namespace quel_usb {

class AsioChannelBuffer;
class AvsStreamHandle;
class BoundleChannel;
class IsoStream;
class RegistryKey;
class UsbAudioDevice;

// The feature units that the direct-call volume and mute operations address; 0 = none.
struct BoundleFeatureUnits {
    UCHAR volume;
    UCHAR mute;
    UCHAR volume2;  // direction 2: no descriptor names these, they stay 0
    UCHAR mute2;
};

class Boundle : public PoolObject {
public:
    // The stream key name has at most this many characters before its terminator.
    static constexpr ULONG kStreamKeyNameSize = 80;
    // The sound-device name template written when the stream key has none.
    static constexpr const CHAR* kDefaultSoundDeviceName = "ZEL #$D $N";

    ~Boundle() override;

    // Virtual operations after the deleting destructor, in this order.
    // Starts an AVStream handle of this bundle (the handle's format is already stored); true when
    // the bundle is attached to its codec afterwards. A second start lists the handle once; a
    // handle of another bundle is refused.
    virtual bool ActivateClient(AvsStreamHandle* handle, ULONG sampleFormat);
    virtual bool AttachToCodec() = 0;
    virtual void DetachFromCodec() = 0;
    // The device's stream that the bundle's channels belong to; null without a device.
    virtual IsoStream* GetIsoStream() = 0;

    // ---- creation ----
    // Bundle id = a new driver-unique id.
    void AssignId();
    // The channel gets a new id and this bundle as owner and is appended.
    void AddChannel(BoundleChannel* channel);
    void DeleteChannels();
    // The device is gone (the registry orphans the bundle): nothing of it, nor of its streams, is
    // reached any more.
    void ForgetDevice();

    // ---- lookups and records ----
    BoundleChannel* ChannelById(ULONG channelId) const;
    // The first MIDI input channel on `cable` whose port was not closed by a detach.
    BoundleChannel* MidiInChannelByCable(ULONG cable) const;
    // Append to one half of _ZEL_USB_CHANNEL_LISTS: `count` then `ids` (room for 256).
    void AppendChannelIds(uint32_t* count, uint32_t* ids) const;
    void AppendAsioChannelIds(uint32_t* count, uint32_t* ids) const;
    // The whole 908-byte record, zeroed first; at most 16 channels are reported.
    void FillBundleRecord(ZEL_USB_CHANNEL_BUNDLE* record) const;
    const CHAR* GetTypeName() const;
    // Each control id = the bundle id when the matching feature unit exists, else 0.
    void GetFeatureUnits(ZEL_USB_SOUND_DEVICE* entry) const;

    // ---- names and registry values ----
    // Every channel's nickname; all channels are tried, the first failure is returned.
    NTSTATUS LoadNicknames();
    // "In&" or "Out&", the first channel's hardware word (or the type's kind word), "&", its slot
    // index ("XX" without channels), with characters a key name cannot carry replaced.
    void GetStreamKeyName(CHAR* buffer, ULONG size) const;
    // The device's hardware key, then the bundle's subkey, created when missing.
    NTSTATUS OpenStreamKey(RegistryKey& key);
    // `CreateSoundDevice` (created with 1); a MIDI bundle that makes a sound device allows one
    // AVStream handle per channel. A failed key open returns its status and keeps the flag.
    NTSTATUS LoadCreateSoundDevice();
    // The sound-device name template; the default when the key cannot be opened.
    void LoadSoundDeviceName(CHAR* buffer, ULONG size);

    // ---- opens and closes (driver mutex) ----
    NTSTATUS OpenForAsio(BoundleChannel* channel);
    void CloseForAsio(BoundleChannel* channel);
    // PCM bundles: every channel at once, or none.
    NTSTATUS OpenForAvStream();
    void CloseForAvStream();
    // MIDI bundles: the handle takes the first channel.
    NTSTATUS OpenMidiForAvStream(AvsStreamHandle* handle);
    void CloseMidiForAvStream(AvsStreamHandle* handle);

    // ---- attachment (driver spin lock, asserted) ----
    void DetachClient(AvsStreamHandle* handle);
    // The ring starts at the stream's start position. False without a stream, for an unmapped
    // buffer or one of another channel, or a channel of another bundle (nothing attached), or when
    // the codec refused the bundle (the buffer stays attached and the caller detaches it).
    bool AttachAsioBuffer(AsioChannelBuffer* buffer, BoundleChannel* channel);
    void DetachAsioBuffer(AsioChannelBuffer* buffer, BoundleChannel* channel);
    // Device removal: every handle (its held buffer cancelled) and every ASIO buffer leaves.
    void DetachAllClients();
    // A handle, an ASIO buffer or the codec still holds a link into this bundle.
    bool HasAttachments() const;
    bool Activate();
    void Deactivate();
    void DeactivateIfIdle();

    // ---- kept by the bundle registry ----
    ULONG AddReference() { return ++mReferenceCount; }
    ULONG ReleaseReference() { return mReferenceCount ? --mReferenceCount : 0; }
    ULONG ReferenceCount() const { return mReferenceCount; }
    bool IsStale() const { return mStale != 0; }
    void SetStale(bool stale) { mStale = stale ? 1 : 0; }
    bool IsListed() const { return mListed != 0; }
    void SetListed(bool listed) { mListed = listed ? 1 : 0; }

    // ---- state ----
    ULONG Type() const { return mType; }
    ULONG BoundleId() const { return mBoundleId; }
    UsbAudioDevice* Device() const { return mDevice; }
    bool IsCapture() const { return mCapture != 0; }
    bool IsActive() const { return mActive != 0; }
    bool CreatesSoundDevice() const { return mCreateSoundDevice != 0; }
    const BoundleFeatureUnits& FeatureUnits() const { return mFeatureUnits; }
    ULONG ChannelCount() const { return mChannelCount; }
    BoundleChannel* FirstChannel() const { return mChannels.First(); }
    BoundleChannel* NextChannel(BoundleChannel* channel) const { return mChannels.Next(channel); }
    IntrusiveList<AvsStreamHandle>& StreamHandles() { return mStreamHandles; }
    ULONG StreamHandleCount() const { return mStreamHandleCount; }
    ULONG AsioBufferCount() const { return mAsioBufferCount; }
    CodecClient& Client() { return mCodecClient; }

    static size_t RegistryLinkOffset();

protected:
    Boundle(ULONG type, UsbAudioDevice* device, bool capture, const BoundleFeatureUnits& units);
    // For the destructors of the derived bundles: every client and the codec let go, under the
    // spin lock, which is taken only when something is still attached. PASSIVE_LEVEL.
    void ReleaseAttachments();

    ListLink mRegistryLink;  // in the bundle registry's list
    ULONG mType;
    ULONG mBoundleId;
    UsbAudioDevice* mDevice;  // null once the device is gone
    // 1 for the registry, 1 per open AVStream handle, 1 per opened ASIO channel.
    ULONG mReferenceCount;
    IntrusiveList<BoundleChannel> mChannels;
    ULONG mChannelCount;
    IntrusiveList<AvsStreamHandle> mStreamHandles;
    ULONG mStreamHandleCount;
    ULONG mAsioBufferCount;
    BoundleFeatureUnits mFeatureUnits;
    UCHAR mCapture;
    UCHAR mActive;  // the codec client is attached to the stream's codec
    UCHAR mStale;
    UCHAR mListed;
    UCHAR mCreateSoundDevice;
    CodecClient mCodecClient;
};

}  // namespace quel_usb
