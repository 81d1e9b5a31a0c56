// Pins: made on an open filter from one of its pin descriptors and a data format (directly, or from
// a file opened under the filter's file), given new formats through the minidriver's
// SetDataFormat, walked from state to state through its SetDeviceState, and closed with their
// object bags (also when their filter goes first).
#include <algorithm>
#include <cstring>
#include <mutex>

#include "KsPinFormats.h"
#include "platform/kernel/Kernel.h"
#include "platform/kernel/KernelCalls.h"
#include "platform/ks/KsPins.h"

namespace platform::ks {

namespace {

// Builds, runs and tears down pin records, each a heap PinRecord whose embedded KSPIN is what the
// minidriver sees; casts lead from that KSPIN back to the record. Both creation routes meet in
// MakePin, which validates, links the record into its filter's list and only then calls the
// minidriver. Closing takes the record off that list first and then hands it to FreePin, so a pin
// has one owner while it is dismantled. The filter's pinsMutex guards the list, while processLock
// keeps Process calls apart from each other and from holders of the processing mutex.
FilterRecord* FilterRecordOf(PKSFILTER filter) { return reinterpret_cast<FilterBlock*>(filter)->record; }

// A copy of a format in 8-byte words, so that the minidriver reads it aligned as its header is.
std::vector<ULONGLONG> CopyOf(const KSDATAFORMAT* format)
{
    // Rounds up to whole words: a FormatSize of 82 gives (82 + 7) / 8 = 11 words, 88 bytes, with
    // the tail zeroed. FormatSize is trusted here, so HoldsFormat must have passed first.
    std::vector<ULONGLONG> words((format->FormatSize + sizeof(ULONGLONG) - 1) / sizeof(ULONGLONG));
    std::memcpy(words.data(), format, format->FormatSize);
    return words;
}

// The first data range of the descriptor that the format matches, or null.
const KSDATARANGE* MatchingRange(const KSPIN_DESCRIPTOR_EX& descriptor, const KSDATAFORMAT& format)
{
    const KSPIN_DESCRIPTOR& d = descriptor.PinDescriptor;
    // Descriptor order decides when several ranges match, and the range found is the one handed to
    // SetDataFormat. Null entries are skipped.
    for (ULONG i = 0; i < d.DataRangesCount; ++i)
        if (d.DataRanges[i] && Matches(*d.DataRanges[i], format, false))
            return d.DataRanges[i];
    return nullptr;
}

// Processing asked for asynchronously runs here.
VOID ProcessDpc(PKDPC, PVOID context, PVOID, PVOID)
{
    auto* record = static_cast<PinRecord*>(context);
    PKSPIN pin = &record->block.pin;
    const KSPIN_DISPATCH* dispatch = pin->Descriptor->Dispatch;
    if (!dispatch || !dispatch->Process)
        return;
    // The state is read again here because the pin may have left KSSTATE_RUN between the queueing
    // of the DPC and its run.
    if ((pin->Descriptor->Flags & KSPIN_FLAG_PROCESS_IN_RUN_STATE_ONLY) && StateOf(pin) != KSSTATE_RUN)
        return;
    // The AtDpcLevel form does not raise the IRQL, so whoever calls this routine directly must
    // already be at DISPATCH_LEVEL, as KsPinAttemptProcessing arranges.
    KeAcquireSpinLockAtDpcLevel(&record->processLock);
    NTSTATUS status = dispatch->Process(pin);
    KeReleaseSpinLockFromDpcLevel(&record->processLock);
    // STATUS_PENDING closes the gate, so new frames start no processing until
    // KsPinAttemptProcessing or a move to KSSTATE_RUN clears it; any other status leaves it open.
    InterlockedExchange(&record->processGated, status == STATUS_PENDING ? 1 : 0);
}

// Frees a pin that is off its filter's list: down to stop, Close, its object bag, and what is
// still queued.
void FreePin(PinRecord* pin)
{
    PKSPIN p = &pin->block.pin;
    // The walk to stop comes before Close, so the minidriver sees its state callbacks while its
    // pin context and bag items still exist.
    if (p->DeviceState != KSSTATE_STOP)
        SetPinState(p, KSSTATE_STOP);
    const KSPIN_DISPATCH* dispatch = p->Descriptor->Dispatch;
    if (dispatch && dispatch->Close)
        dispatch->Close(p, nullptr);
    pin->bag.FreeAll();
    // Removing takes out a DPC that is still queued, and flushing waits for one already running.
    // Without both, ProcessDpc could use the record after the delete below.
    KeRemoveQueueDpc(&pin->processDpc);
    KeFlushQueuedDpcs();
    // The minidriver is gone: a frame it still held locked goes with the rest.
    pin->leadingLocked = false;
    CancelPinFrames(pin, STATUS_CANCELLED);
    // A cancel routine that took one of its requests meanwhile works under the cancel spin lock:
    // it is done with the pin once the lock is free.
    KIRQL cancelIrql;
    IoAcquireCancelSpinLock(&cancelIrql);
    IoReleaseCancelSpinLock(cancelIrql);
    // The file object outlives the pin. With its contexts cleared, a later ClosePinFile finds null
    // and does not close the pin a second time.
    if (pin->file) {
        pin->file->FsContext = nullptr;
        pin->file->FsContext2 = nullptr;
    }
    Kernel::Current().UntrackAllocation(pin);
    delete pin;
}

// Taking a pin that is no longer listed does nothing, since the erase then covers an empty range.
void Unlink(PinRecord* pin)
{
    std::lock_guard lock(pin->filter->pinsMutex);
    auto& list = pin->filter->pins;
    list.erase(std::remove(list.begin(), list.end(), pin), list.end());
}

}  // namespace

// The cast holds because pin is the first member of PinBlock and MakePin sets the record pointer
// beside it; a KSPIN copied elsewhere would not lead back.
PinRecord* PinRecordOf(PKSPIN pin) { return reinterpret_cast<PinBlock*>(pin)->record; }

void* ModuleOfPin(PKSPIN pin)
{
    return ModuleOf(reinterpret_cast<PKSFILTER>(&PinRecordOf(pin)->filter->block.filter));
}

// Steps by the descriptor's own PinDescriptorSize, not by sizeof, because a minidriver may use
// larger entries. The index is widened to SIZE_T before the multiplication. A null filter or an id
// out of range gives null.
const KSPIN_DESCRIPTOR_EX* PinDescriptorOf(PKSFILTER filter, ULONG pinId)
{
    const KSFILTER_DESCRIPTOR* d = filter ? filter->Descriptor : nullptr;
    if (!d || pinId >= d->PinDescriptorsCount || !d->PinDescriptors)
        return nullptr;
    return reinterpret_cast<const KSPIN_DESCRIPTOR_EX*>(reinterpret_cast<const UCHAR*>(d->PinDescriptors) +
                                                        SIZE_T(pinId) * d->PinDescriptorSize);
}

// An all-zero GUID in the pin's range accepts anything. One on the caller's side is a wildcard
// only with callerWildcards, which the data intersection passes; a concrete format must name its
// GUIDs unless the range leaves them open.
bool Matches(const KSDATARANGE& range, const KSDATAFORMAT& format, bool callerWildcards)
{
    auto same = [&](const GUID& ours, const GUID& theirs) {
        return ours == theirs || ours == GUID{} || (callerWildcards && theirs == GUID{});
    };
    return same(range.MajorFormat, format.MajorFormat) && same(range.SubFormat, format.SubFormat) &&
           same(range.Specifier, format.Specifier);
}

// The order matters: FormatSize may be read only once bytes covers the whole header. A format
// claiming 82 bytes in a 64-byte buffer is refused.
bool HoldsFormat(const KSDATAFORMAT* format, ULONG bytes)
{
    return format && bytes >= sizeof(KSDATAFORMAT) && format->FormatSize >= sizeof(KSDATAFORMAT) &&
           format->FormatSize <= bytes;
}

// Null means the factory is gone and with it the way to the driver; the creation and format paths
// turn that into STATUS_DEVICE_REMOVED.
void* ModuleOf(PKSFILTER filter)
{
    FactoryRecord* factory = FilterRecordOf(filter)->factory;
    if (!factory)
        return nullptr;
    return factory->device->functionalDevice->DriverObject->PlatformModule;
}

void DestroyFilterPins(FilterRecord& filter)
{
    // Pins leave the list one at a time under the mutex but are freed outside it, because FreePin
    // calls the minidriver, and CountPins or Unlink would block on the same non-recursive mutex.
    // The list is read anew each round, so pins closed meanwhile are not touched.
    for (;;) {
        PinRecord* pin;
        {
            std::lock_guard lock(filter.pinsMutex);
            if (filter.pins.empty())
                return;
            pin = filter.pins.back();
            filter.pins.pop_back();
        }
        FreePin(pin);
    }
}

ULONG CountPins(FilterRecord& filter, ULONG pinId)
{
    std::lock_guard lock(filter.pinsMutex);
    return static_cast<ULONG>(std::count_if(filter.pins.begin(), filter.pins.end(),
                                            [&](PinRecord* p) { return p->block.pin.Id == pinId; }));
}

namespace {

// Common path of CreatePin and CreatePinFromFile; file and irp may be null. On success the list
// holds the record until it is closed; on failure nothing of it remains and *pin stays null.
NTSTATUS MakePin(PKSFILTER filter, ULONG pinId, const KSDATAFORMAT* format, ULONG formatBytes, PFILE_OBJECT file,
                 PIRP irp, PKSPIN* pin)
{
    if (!pin)
        return STATUS_INVALID_PARAMETER;
    *pin = nullptr;
    const KSPIN_DESCRIPTOR_EX* descriptor = PinDescriptorOf(filter, pinId);
    if (!descriptor)
        return STATUS_INVALID_PARAMETER;
    // Must precede MatchingRange and CopyOf, which read the header and then FormatSize bytes
    // without checking.
    if (!HoldsFormat(format, formatBytes))
        return STATUS_INVALID_BUFFER_SIZE;
    const KSDATARANGE* range = MatchingRange(*descriptor, *format);
    if (!range)
        return STATUS_NO_MATCH;
    void* module = ModuleOf(filter);
    if (!module)
        return STATUS_DEVICE_REMOVED;  // its factory went with the device

    auto* record = new PinRecord();
    Kernel::Current().TrackAllocation(record, "KS pin", std::source_location::current());
    record->block.record = record;
    record->filter = FilterRecordOf(filter);
    record->format = CopyOf(format);
    record->file = file;
    KeInitializeSpinLock(&record->queueLock);
    KeInitializeSpinLock(&record->processLock);
    KeInitializeDpc(&record->processDpc, &ProcessDpc, record);
    KSPIN& p = record->block.pin;
    p.Descriptor = descriptor;
    p.Bag = &record->bag;
    p.Id = pinId;
    p.Communication = descriptor->PinDescriptor.Communication;
    p.DataFlow = descriptor->PinDescriptor.DataFlow;
    // Points into the record's own vector, so whoever replaces record->format must set this
    // pointer again.
    p.ConnectionFormat = reinterpret_cast<PKSDATAFORMAT>(record->format.data());
    p.DeviceState = KSSTATE_STOP;
    {
        // The class driver holds a pin factory to the instances its descriptor allows: a bridge
        // pin (none) is never made, a second pin where one is allowed is refused at creation.
        std::lock_guard lock(record->filter->pinsMutex);
        // Counting and adding happen under one lock, so two simultaneous creations cannot both
        // take the last instance. With InstancesPossible 1 and one pin open, 1 >= 1 refuses; with
        // 0 even the first is refused, as 0 >= 0.
        const auto open = std::count_if(record->filter->pins.begin(), record->filter->pins.end(),
                                        [&](PinRecord* other) { return other->block.pin.Id == pinId; });
        if (static_cast<ULONG>(open) >= descriptor->InstancesPossible) {
            Kernel::Current().UntrackAllocation(record);
            delete record;
            return STATUS_UNSUCCESSFUL;
        }
        record->filter->pins.push_back(record);
    }
    // Set before the minidriver is called; FsContext2 is what ClosePinFile later reads to find the
    // pin.
    if (file) {
        file->FsContext = filter;
        file->FsContext2 = &p;
    }

    NTSTATUS status = STATUS_SUCCESS;
    {
        platform::ModuleScope scope(module);
        const KSPIN_DISPATCH* dispatch = descriptor->Dispatch;
        // The null old format marks this as the pin's first one. It comes before Create, so Create
        // runs only for a pin whose format the minidriver accepted.
        if (dispatch && dispatch->SetDataFormat)
            status = dispatch->SetDataFormat(&p, nullptr, nullptr, range, nullptr);
        if (NT_SUCCESS(status) && dispatch && dispatch->Create)
            status = dispatch->Create(&p, irp);
    }
    if (!NT_SUCCESS(status)) {
        // Unlinked before anything is freed, so that DestroyFilterPins cannot pick up a record
        // about to be deleted.
        Unlink(record);
        if (file) {
            file->FsContext = nullptr;
            file->FsContext2 = nullptr;
        }
        record->file = nullptr;
        platform::ModuleScope scope(module);
        // Never created: no Close and no state walk, only its bag.
        record->bag.FreeAll();
        Kernel::Current().UntrackAllocation(record);
        delete record;
        return status;
    }
    *pin = &p;
    return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS CreatePinFromFile(PKSFILTER filter, PFILE_OBJECT file)
{
    // \{pin string}\ then KSPIN_CONNECT and the data format, in WCHAR units.
    const std::u16string prefix = std::u16string(KSSTRING_Pin) + u"\\";
    const UNICODE_STRING& name = file->FileName;
    const ULONG units = name.Length / sizeof(WCHAR);
    // The length is capped at the name's own units, so a short name yields a short head that fails
    // the comparison instead of a read past its end.
    std::u16string head(name.Buffer ? name.Buffer : u"", std::min<ULONG>(units, ULONG(prefix.size())));
    // A leading backslash is the name's own.
    ULONG skip = 0;
    // More units than the prefix has are required because the head is read again one unit further
    // on.
    if (!head.empty() && head[0] == u'\\' && units > prefix.size()) {
        head.assign(name.Buffer + 1, prefix.size());
        skip = 1;
    }
    if (FoldCase(head) != FoldCase(prefix))
        return STATUS_OBJECT_NAME_NOT_FOUND;
    // Cannot wrap below zero: the matched head shows that the name holds at least the skipped
    // backslash and the prefix.
    const ULONG bytes = (units - skip - ULONG(prefix.size())) * sizeof(WCHAR);
    if (bytes < sizeof(KSPIN_CONNECT) + sizeof(KSDATAFORMAT))
        return STATUS_INVALID_BUFFER_SIZE;
    // The bytes after the prefix are only WCHAR-aligned in the name, hence the copy into 8-byte
    // words; 150 bytes take (150 + 7) / 8 = 19 words.
    std::vector<ULONGLONG> copy((bytes + 7) / 8);
    std::memcpy(copy.data(), name.Buffer + skip + prefix.size(), bytes);
    const auto* connect = reinterpret_cast<const KSPIN_CONNECT*>(copy.data());
    const auto* format = reinterpret_cast<const KSDATAFORMAT*>(reinterpret_cast<const UCHAR*>(copy.data()) +
                                                               sizeof(KSPIN_CONNECT));
    // The connect record is a multiple of 8 bytes in either width, so the format stays aligned.
    static_assert(sizeof(KSPIN_CONNECT) % 8 == 0, "KSPIN_CONNECT keeps the format aligned");
    PKSPIN pin = nullptr;
    // The local pin pointer is dropped on purpose: MakePin has stored the pin in the file's
    // FsContext2.
    return MakePin(filter, connect->PinId, format, bytes - sizeof(KSPIN_CONNECT), file, nullptr, &pin);
}

VOID ClosePinFile(PFILE_OBJECT file)
{
    auto* pin = static_cast<PKSPIN>(file->FsContext2);
    if (pin)
        ClosePin(pin);
}

NTSTATUS SetPinState(PKSPIN pin, KSSTATE state)
{
    if (state < KSSTATE_STOP || state > KSSTATE_RUN)
        return STATUS_INVALID_PARAMETER;
    PinRecord* record = PinRecordOf(pin);
    const KSPIN_DISPATCH* dispatch = pin->Descriptor->Dispatch;
    void* module = ModuleOfPin(pin);
    // Moves one state per round, so going from KSSTATE_STOP to KSSTATE_RUN makes three
    // SetDeviceState calls, through acquire and pause. A refusal ends the walk with the pin in the
    // last state reached, not the starting one. Asking for the current state calls nothing.
    while (pin->DeviceState != state) {
        const KSSTATE from = pin->DeviceState;
        const KSSTATE to = static_cast<KSSTATE>(from < state ? from + 1 : from - 1);
        if (dispatch && dispatch->SetDeviceState) {
            NTSTATUS status;
            {
                platform::ModuleScope scope(module);
                status = dispatch->SetDeviceState(pin, to, from);
            }
            if (!NT_SUCCESS(status))
                return status;
        }
        // Processing at DISPATCH_LEVEL reads it on other processors.
        __atomic_store_n(&pin->DeviceState, to, __ATOMIC_SEQ_CST);
        // Comes after the minidriver has accepted the stop, and returns the requests still queued
        // to their callers.
        if (to == KSSTATE_STOP)
            CancelPinFrames(record, STATUS_CANCELLED);
        // Gets frames queued before the run going. The DPC must follow the state store above, or
        // ProcessDpc could still see pause and skip a pin that processes only in run state.
        if (to == KSSTATE_RUN && !(pin->Descriptor->Flags & KSPIN_FLAG_DO_NOT_INITIATE_PROCESSING)) {
            InterlockedExchange(&record->processGated, 0);
            KeInsertQueueDpc(&record->processDpc, nullptr, nullptr);
        }
    }
    return STATUS_SUCCESS;
}

}  // namespace platform::ks

using namespace platform::ks;

NTSTATUS platform::ks::CreatePin(PKSFILTER filter, ULONG pinId, const KSDATAFORMAT* format, ULONG formatBytes,
                                 PKSPIN* pin)
{
    if (!platform::RequirePassive("KsCreatePin"))
        return STATUS_INVALID_DEVICE_STATE;
    return MakePin(filter, pinId, format, formatBytes, nullptr, nullptr, pin);
}

VOID platform::ks::ClosePin(PKSPIN pin)
{
    if (!pin || !platform::RequirePassive("closing a KS pin"))
        return;
    // Record and module are looked up first, because FreePin deletes the memory they are reached
    // through. The scope then covers Close and the bag's free routines.
    PinRecord* record = PinRecordOf(pin);
    void* module = ModuleOfPin(pin);
    Unlink(record);
    platform::ModuleScope scope(module);
    FreePin(record);
}

NTSTATUS platform::ks::SetPinDataFormat(PKSPIN pin, const KSDATAFORMAT* format, ULONG formatBytes)
{
    if (!platform::RequirePassive("setting a KS pin's data format"))
        return STATUS_INVALID_DEVICE_STATE;
    if (!pin)
        return STATUS_INVALID_PARAMETER;
    if (!HoldsFormat(format, formatBytes))
        return STATUS_INVALID_BUFFER_SIZE;
    const KSDATARANGE* range = MatchingRange(*pin->Descriptor, *format);
    if (!range)
        return STATUS_NO_MATCH;
    const KSPIN_DISPATCH* dispatch = pin->Descriptor->Dispatch;
    if (!dispatch || !dispatch->SetDataFormat)
        return STATUS_INVALID_DEVICE_REQUEST;
    PinRecord* record = PinRecordOf(pin);
    void* module = ModuleOfPin(pin);
    if (!module)
        return STATUS_DEVICE_REMOVED;
    // The old format stays alive in this local because the minidriver is given it for comparison,
    // while ConnectionFormat already shows the new one during the call. A refusal moves the old
    // one back and repoints ConnectionFormat.
    std::vector<ULONGLONG> old = std::move(record->format);
    record->format = CopyOf(format);
    pin->ConnectionFormat = reinterpret_cast<PKSDATAFORMAT>(record->format.data());
    NTSTATUS status;
    {
        platform::ModuleScope scope(module);
        status = dispatch->SetDataFormat(pin, reinterpret_cast<PKSDATAFORMAT>(old.data()), nullptr, range, nullptr);
    }
    if (!NT_SUCCESS(status)) {
        record->format = std::move(old);
        pin->ConnectionFormat = reinterpret_cast<PKSDATAFORMAT>(record->format.data());
    }
    return status;
}

NTSTATUS platform::ks::SetPinDeviceState(PKSPIN pin, KSSTATE state)
{
    if (!pin || !platform::RequirePassive("setting a KS pin's state"))
        return STATUS_INVALID_PARAMETER;
    return SetPinState(pin, state);
}

PKSFILTER KsPinGetParentFilter(PKSPIN Pin)
{
    return Pin ? &PinRecordOf(Pin)->filter->block.filter : nullptr;
}

VOID KsPinAcquireProcessingMutex(PKSPIN Pin)
{
    PinRecord* record = PinRecordOf(Pin);
    KIRQL irql;
    // The IRQL goes to a local first: processIrql is shared and may be written only by the lock's
    // owner, or it would overwrite the value the current holder needs for its release. Process
    // already runs under this lock, so taking it from there would deadlock.
    KeAcquireSpinLock(&record->processLock, &irql);
    record->processIrql = irql;
}

VOID KsPinReleaseProcessingMutex(PKSPIN Pin)
{
    PinRecord* record = PinRecordOf(Pin);
    KeReleaseSpinLock(&record->processLock, record->processIrql);
}

VOID KsPinAttemptProcessing(PKSPIN Pin, BOOLEAN Asynchronous)
{
    PinRecord* record = PinRecordOf(Pin);
    // An explicit request reopens the gate even when the state check below then returns without
    // processing.
    InterlockedExchange(&record->processGated, 0);
    if ((Pin->Descriptor->Flags & KSPIN_FLAG_PROCESS_IN_RUN_STATE_ONLY) && StateOf(Pin) != KSSTATE_RUN)
        return;
    if (Asynchronous) {
        // A DPC already in the queue is not inserted twice, so several requests before it runs
        // result in one Process call.
        KeInsertQueueDpc(&record->processDpc, nullptr, nullptr);
        return;
    }
    KIRQL irql;
    // ProcessDpc expects DISPATCH_LEVEL for its lock calls. The synchronous path takes processLock
    // on this thread, so the caller must not hold the processing mutex.
    KeRaiseIrql(DISPATCH_LEVEL, &irql);
    ProcessDpc(&record->processDpc, record, nullptr, nullptr);
    KeLowerIrql(irql);
}
