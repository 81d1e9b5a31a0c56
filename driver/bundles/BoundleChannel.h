// One channel of a channel bundle: a data-block slot of its stream (or a MIDI cable), with the
// id, names, open limits and counters that clients and the panels see, and the client buffers
// that the packet codec reads or writes for it.
//
// Fields the packet codec uses (client lists, counters) change only under the driver's spin
// lock; names and registry access run at PASSIVE_LEVEL under the driver mutex.
#pragma once

#include "clients/AsioRingList.h"
#include "framework/IntrusiveList.h"
#include "framework/PoolObject.h"
#include "zelusb/Records.h"

namespace quel_usb {

class AsioChannelBuffer;
class AvsStreamHandle;
class Boundle;
class RegistryKey;
class UsbAudioDevice;

class BoundleChannel : public PoolObject {
public:
    // AVStream is always enabled; everything else waits for the creator's settings.
    BoundleChannel(UsbAudioDevice* device, bool capture);
    ~BoundleChannel() override = default;

    // ---- creation (before the channel joins its bundle) ----
    void SetKind(ULONG kind) { mKind = kind; }
    void SetPermissions(bool asioEnabled, ULONG asioOpenLimit, bool asioSharesWithAvStream, ULONG avStreamOpenLimit);
    // The quadlet position within a data block (a MIDI channel's cable number).
    void SetSlotIndex(ULONG index);
    void SetHardwareName(const CHAR* name);
    // Called by the bundle that takes the channel.
    void JoinBoundle(Boundle* boundle, ULONG channelId);
    // The device is gone: nothing of it may be read any more.
    void ForgetDevice() { mDevice = nullptr; }

    // ---- names ----
    // Nickname = the hardware name, then `Nickname` from the channel's key (written with the
    // hardware name when missing). 0, or the status of the key's open; the nickname in memory
    // stays as set either way.
    NTSTATUS LoadNickname();
    NTSTATUS SaveNickname();
    // Bounded to the name's room (39 characters and the terminator).
    void SetNickname(const CHAR* nickname);
    // "<device nickname> - <nickname>" when the driver prepends device names, else the nickname;
    // bounded to `size` bytes, always terminated.
    void GetDisplayName(CHAR* buffer, ULONG size) const;
    // The hardware name up to its first blank or TAB; bounded, always terminated.
    void GetHardwareWord(CHAR* buffer, ULONG size) const;
    // The channel key's name: the slot index in two or more decimal digits.
    void GetKeyName(CHAR* buffer, ULONG size) const;

    // ---- counters ----
    void ResetCounters();
    void CountSamples(ULONG n) { mSamples += n; }
    void CountMidiByte() { ++mMidiBytes; }
    void CountBadLabel() { ++mBadLabels; }
    void CountBufferMiss() { ++mBufferMisses; }
    ULONG Samples() const { return mSamples; }
    ULONG MidiBytes() const { return mMidiBytes; }
    ULONG BadLabels() const { return mBadLabels; }
    ULONG BufferMisses() const { return mBufferMisses; }

    // One 14-word entry of the bundle record; `active`: the bundle is attached to its codec.
    void FillRecordEntry(ZEL_USB_BUNDLE_CHANNEL* entry, bool active) const;

    // ---- clients ----
    AsioRingList& AsioBuffers() { return mAsioBuffers; }
    IntrusiveList<AvsStreamHandle>& MidiHandles() { return mMidiHandles; }
    bool IsMidiPortClosed() const { return mMidiPortClosed != 0; }
    void SetMidiPortClosed(bool closed) { mMidiPortClosed = closed ? 1 : 0; }

    bool IsAsioEnabled() const { return mAsioEnabled != 0; }
    bool IsAvStreamEnabled() const { return mAvStreamEnabled != 0; }
    bool AsioSharesWithAvStream() const { return mAsioSharesWithAvStream != 0; }
    ULONG AsioOpenLimit() const { return mAsioOpenLimit; }
    ULONG AvStreamOpenLimit() const { return mAvStreamOpenLimit; }
    void SetAvStreamOpenLimit(ULONG limit) { mAvStreamOpenLimit = limit; }
    ULONG AsioOpenCount() const { return mAsioOpenCount; }
    ULONG AvStreamOpenCount() const { return mAvStreamOpenCount; }
    void SetAsioOpenCount(ULONG count) { mAsioOpenCount = count; }
    void SetAvStreamOpenCount(ULONG count) { mAvStreamOpenCount = count; }

    // Kept by the MIDI output port (output channels).
    ULONG MidiOutCredit() const { return mMidiOutCredit; }
    ULONGLONG MidiCreditTime() const { return mMidiCreditTime; }
    void SetMidiOutCredit(ULONG bytes, ULONGLONG time)
    {
        mMidiOutCredit = bytes;
        mMidiCreditTime = time;
    }

    // ---- identity ----
    ULONG Kind() const { return mKind; }
    ULONG ChannelId() const { return mChannelId; }
    UsbAudioDevice* Device() const { return mDevice; }
    Boundle* GetBoundle() const { return mBoundle; }
    ULONG SlotIndex() const { return mSlotIndex; }
    bool IsCapture() const { return mCapture != 0; }
    const CHAR* HardwareName() const { return mHardwareName; }
    const CHAR* Nickname() const { return mNickname; }

    static size_t ListLinkOffset();

private:
    NTSTATUS OpenKey(RegistryKey& key);

    ListLink mLink;  // in the bundle's channel list
    ULONG mKind;
    ULONG mChannelId;
    UsbAudioDevice* mDevice;
    Boundle* mBoundle;
    ULONG mSlotIndex;
    UCHAR mSlotByte;  // what the bundle record reports as the stream channel index
    UCHAR mAsioEnabled;
    UCHAR mAvStreamEnabled;
    UCHAR mAsioSharesWithAvStream;
    UCHAR mMidiPortClosed;
    ULONG mAsioOpenLimit;
    ULONG mAvStreamOpenLimit;
    ULONG mAsioOpenCount;
    ULONG mAvStreamOpenCount;
    AsioRingList mAsioBuffers;
    IntrusiveList<AvsStreamHandle> mMidiHandles;
    ULONG mSamples;  // samples, or S/PDIF frames, moved
    ULONG mMidiBytes;
    ULONG mBadLabels;
    ULONG mBufferMisses;  // no client buffer when one was needed
    CHAR mHardwareName[ZEL_USB_NAME_LENGTH];
    CHAR mNickname[ZEL_USB_NAME_LENGTH];
    UCHAR mCapture;
    ULONG mMidiOutCredit;
    ULONGLONG mMidiCreditTime;
};

}  // namespace quel_usb
