// A Windows audio client's side of one KS pin: it opens the filter through a device interface and
// the pin under it (a file named by the pin string, the KSPIN_CONNECT and the data format, as
// KsCreatePin builds it), walks the pin's state with KSPROPERTY_CONNECTION_STATE, reads its
// position and clock, and streams frames: each frame of its own memory goes out in its own
// overlapped IOCTL_KS_WRITE_STREAM (render) or IOCTL_KS_READ_STREAM (capture) and comes back when
// the pin completes it. Everything the driver reads or writes lies in the client process's memory.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "ks.h"
#include "ksmedia.h"
#include "platform/kernel/UserIo.h"
#include "platform/machine/Machine.h"

namespace kspin {

class KsPinClient {
public:
    // The client's memory: property requests and values, then the frame headers, then the frames.
    static constexpr ULONG kPropertyRoom = 4096;
    static constexpr ULONG kMaxFormatBytes = 32 * 1024;

    KsPinClient(platform::Machine& machine, platform::Process& process, ULONG frameBytes, ULONG frames)
        : machine_(machine), process_(process), frameBytes_(frameBytes), frames_(frames), status_(frames)
    {
        const size_t headers = (sizeof(KSSTREAM_HEADER) * frames + 63) & ~size_t(63);
        bytes_ = (kPropertyRoom + headers + size_t(frameBytes) * frames + 4095) & ~size_t(4095);
        memory_ = static_cast<uint8_t*>(std::aligned_alloc(4096, bytes_));
        std::memset(memory_, 0, bytes_);
        headers_ = reinterpret_cast<PKSSTREAM_HEADER>(memory_ + kPropertyRoom);
        data_ = memory_ + kPropertyRoom + headers;
        process_.Memory().Add(memory_, bytes_, true);
        for (IO_STATUS_BLOCK& s : status_)
            s.Status = STATUS_SUCCESS;
    }
    ~KsPinClient()
    {
        Close();
        process_.Memory().Remove(memory_);
        std::free(memory_);
    }
    KsPinClient(const KsPinClient&) = delete;
    KsPinClient& operator=(const KsPinClient&) = delete;

    // Opens the filter behind `link` and its pin `pinId` connected with `format` (`formatBytes`).
    // `render`: the pin takes frames (its data flows in); else it gives them.
    NTSTATUS Open(const std::u16string& link, ULONG pinId, const void* format, ULONG formatBytes, bool render)
    {
        NTSTATUS status = OpenFilter(link);
        return NT_SUCCESS(status) ? OpenPin(pinId, format, formatBytes, render) : status;
    }
    NTSTATUS OpenFilter(const std::u16string& link)
    {
        Close();
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        InProcess([&] { status = platform::IoOpenDeviceFile(link, GENERIC_READ | GENERIC_WRITE, true, &filter_); });
        if (!NT_SUCCESS(status))
            filter_ = nullptr;
        return status;
    }
    // The format the open filter's pin `pinId` proposes for the caller's data range `range`
    // (`rangeBytes`), as KSPROPERTY_PIN_DATAINTERSECTION answers it: the size first, then the
    // format. Empty with the failure in `status`.
    std::vector<uint8_t> Intersect(ULONG pinId, const void* range, ULONG rangeBytes, NTSTATUS* status)
    {
        KSP_PIN request{KSPROPERTY{KSPROPSETID_Pin, KSPROPERTY_PIN_DATAINTERSECTION, KSPROPERTY_TYPE_GET}, pinId, 0};
        const ULONG listBytes = sizeof(KSMULTIPLE_ITEM) + ((rangeBytes + 7) & ~7u);
        const ULONG inBytes = sizeof(request) + listBytes;
        if (inBytes > kPropertyRoom / 2) {
            *status = STATUS_INVALID_PARAMETER;
            return {};
        }
        std::memset(memory_, 0, inBytes);
        std::memcpy(memory_, &request, sizeof(request));
        KSMULTIPLE_ITEM list{listBytes, 1};
        std::memcpy(memory_ + sizeof(request), &list, sizeof(list));
        std::memcpy(memory_ + sizeof(request) + sizeof(list), range, rangeBytes);
        uint8_t* out = memory_ + kPropertyRoom / 2;
        IO_STATUS_BLOCK io{};
        InProcess([&] {
            *status = platform::IoDeviceControlFile(filter_, nullptr, &io, IOCTL_KS_PROPERTY, memory_, inBytes, nullptr, 0);
        });
        if (*status != STATUS_BUFFER_OVERFLOW)
            return {};
        const ULONG size = static_cast<ULONG>(io.Information);
        if (size > kPropertyRoom / 2) {
            *status = STATUS_BUFFER_TOO_SMALL;
            return {};
        }
        InProcess([&] {
            *status = platform::IoDeviceControlFile(filter_, nullptr, &io, IOCTL_KS_PROPERTY, memory_, inBytes, out, size);
        });
        if (!NT_SUCCESS(*status))
            return {};
        return std::vector<uint8_t>(out, out + io.Information);
    }
    // A file under the open filter (or under the open pin) by its raw name.
    NTSTATUS OpenNamed(const std::u16string& name, bool underPin, HANDLE* handle)
    {
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        InProcess([&] {
            status = platform::IoOpenRelatedFile(underPin ? pin_ : filter_, name, GENERIC_READ, false, handle);
        });
        return status;
    }
    void CloseHandle(HANDLE handle)
    {
        InProcess([&] { platform::IoCloseUserHandle(handle); });
    }
    // The pin, under the open filter.
    NTSTATUS OpenPin(ULONG pinId, const void* format, ULONG formatBytes, bool render)
    {
        // A file name holds at most 32767 units.
        if (formatBytes > kMaxFormatBytes)
            return STATUS_INVALID_PARAMETER;
        render_ = render;
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        const std::u16string name = PinName(pinId, format, formatBytes);
        InProcess([&] { status = platform::IoOpenRelatedFile(filter_, name, GENERIC_READ | GENERIC_WRITE, false, &pin_); });
        if (!NT_SUCCESS(status)) {
            pin_ = nullptr;
            Close();
        }
        return status;
    }
    // One more pin under the open filter, kept apart from the client's own pin; the caller closes
    // it with CloseHandle.
    NTSTATUS OpenAnotherPin(ULONG pinId, const void* format, ULONG formatBytes, HANDLE* pin)
    {
        if (formatBytes > kMaxFormatBytes)
            return STATUS_INVALID_PARAMETER;
        const std::u16string name = PinName(pinId, format, formatBytes);
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        InProcess([&] { status = platform::IoOpenRelatedFile(filter_, name, GENERIC_READ | GENERIC_WRITE, false, pin); });
        return status;
    }
    // The file name of a pin: the pin string, the KSPIN_CONNECT and the data format.
    static std::u16string PinName(ULONG pinId, const void* format, ULONG formatBytes)
    {
        std::u16string name = std::u16string(KSSTRING_Pin) + u"\\";
        KSPIN_CONNECT connect{};
        connect.Interface = KSPIN_INTERFACE{KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_STREAMING, 0};
        connect.Medium = KSPIN_MEDIUM{KSMEDIUMSETID_Standard, KSMEDIUM_TYPE_ANYINSTANCE, 0};
        connect.PinId = pinId;
        connect.Priority = KSPRIORITY{KSPRIORITY_NORMAL, 1};
        // The callers refuse longer formats; the bound keeps the sizes below from wrapping.
        const size_t bytes = std::min<size_t>(formatBytes, kMaxFormatBytes);
        std::vector<uint8_t> record(sizeof(connect) + bytes + 1);  // whole WCHAR units
        std::memcpy(record.data(), &connect, sizeof(connect));
        std::memcpy(record.data() + sizeof(connect), format, bytes);
        const size_t units = (sizeof(connect) + bytes + 1) / 2;
        name.append(reinterpret_cast<const char16_t*>(record.data()), units);
        return name;
    }
    void Close()
    {
        if (pin_)
            InProcess([&] { platform::IoCloseUserHandle(pin_); });
        if (filter_)
            InProcess([&] { platform::IoCloseUserHandle(filter_); });
        pin_ = filter_ = nullptr;
    }
    bool IsOpen() const { return pin_ != nullptr; }

    // One property request on the pin (or on its filter): `request` and a value of `valueBytes`
    // (in for a set, out for a get). `information` receives the bytes returned.
    NTSTATUS Property(const void* request, ULONG requestBytes, void* value, ULONG valueBytes,
                      ULONG_PTR* information = nullptr, bool onFilter = false)
    {
        if (requestBytes + valueBytes > kPropertyRoom)
            return STATUS_INVALID_PARAMETER;
        std::memcpy(memory_, request, requestBytes);
        uint8_t* out = memory_ + requestBytes;
        const auto* property = static_cast<const KSPROPERTY*>(request);
        const bool set = property->Flags & KSPROPERTY_TYPE_SET;
        if (set && value)
            std::memcpy(out, value, valueBytes);
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        IO_STATUS_BLOCK io{};
        InProcess([&] {
            status = platform::IoDeviceControlFile(onFilter ? filter_ : pin_, nullptr, &io, IOCTL_KS_PROPERTY, memory_,
                                                   requestBytes, valueBytes ? out : nullptr, valueBytes);
        });
        if (information)
            *information = io.Information;
        if (!set && value && NT_SUCCESS(status))
            std::memcpy(value, out, valueBytes);
        return status;
    }

    NTSTATUS SetState(KSSTATE state)
    {
        KSPROPERTY p{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_SET};
        return Property(&p, sizeof(p), &state, sizeof(state));
    }
    std::optional<KSSTATE> State() { return Get<KSSTATE>(KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE); }
    std::optional<KSAUDIO_POSITION> Position() { return Get<KSAUDIO_POSITION>(KSPROPSETID_Audio, KSPROPERTY_AUDIO_POSITION); }
    std::optional<KSCORRELATED_TIME> ClockTime()
    {
        return Get<KSCORRELATED_TIME>(KSPROPSETID_Clock, KSPROPERTY_CLOCK_CORRELATEDTIME);
    }
    std::optional<KSRESOLUTION> ClockResolution() { return Get<KSRESOLUTION>(KSPROPSETID_Clock, KSPROPERTY_CLOCK_RESOLUTION); }

    // ---- frames ----
    ULONG FrameBytes() const { return frameBytes_; }
    ULONG Frames() const { return frames_; }
    uint8_t* FrameData(ULONG i) { return data_ + size_t(i) * frameBytes_; }
    // Sends frame `i` (render: `dataUsed` bytes of it); STATUS_PENDING while the pin holds it.
    NTSTATUS Submit(ULONG i, ULONG dataUsed)
    {
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        InProcess([&] { status = SubmitHere(i, dataUsed); });
        return status;
    }
    // Frames 0 to `count` - 1 sent from one thread, `between` run on it, then CancelIo of what that
    // thread left pending (CancelIo reaches only the calling thread's requests).
    template <class F>
    NTSTATUS SubmitThenCancel(ULONG count, ULONG dataUsed, F between)
    {
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        InProcess([&] {
            for (ULONG i = 0; i < count; ++i)
                SubmitHere(i, dataUsed);
            between();
            status = platform::IoCancelFileRequests(pin_);
        });
        return status;
    }
    // Header `i` as the caller gives it (Data and all), sent as a write or a read.
    NTSTATUS SubmitHeader(ULONG i, const KSSTREAM_HEADER& header, bool write)
    {
        headers_[i] = header;
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        InProcess([&] {
            status = platform::IoDeviceControlFile(pin_, nullptr, &status_[i],
                                                   write ? IOCTL_KS_WRITE_STREAM : IOCTL_KS_READ_STREAM, nullptr, 0,
                                                   &headers_[i], sizeof(KSSTREAM_HEADER));
        });
        return status;
    }
    // Whether frame `i` came back, and how.
    bool Done(ULONG i) const { return status_[i].Status != STATUS_PENDING; }
    NTSTATUS FrameStatus(ULONG i) const { return status_[i].Status; }
    // The bytes the pin put into a capture frame (its header as it came back).
    ULONG DataUsed(ULONG i) const { return headers_[i].DataUsed; }

private:
    // Frame `i` sent from the calling machine thread.
    NTSTATUS SubmitHere(ULONG i, ULONG dataUsed)
    {
        KSSTREAM_HEADER& h = headers_[i];
        h = KSSTREAM_HEADER{};
        h.Size = sizeof(KSSTREAM_HEADER);
        h.FrameExtent = frameBytes_;
        h.DataUsed = render_ ? dataUsed : 0;
        h.Data = FrameData(i);
        h.PresentationTime.Numerator = h.PresentationTime.Denominator = 1;
        return platform::IoDeviceControlFile(pin_, nullptr, &status_[i],
                                             render_ ? IOCTL_KS_WRITE_STREAM : IOCTL_KS_READ_STREAM, nullptr, 0, &h,
                                             sizeof(h));
    }
    template <class F>
    void InProcess(F body)
    {
        machine_.RunInProcess(process_, "audio client", body);
    }
    template <class T>
    std::optional<T> Get(const GUID& set, ULONG id)
    {
        KSPROPERTY p{set, id, KSPROPERTY_TYPE_GET};
        T value{};
        if (!NT_SUCCESS(Property(&p, sizeof(p), &value, sizeof(value))))
            return std::nullopt;
        return value;
    }

    platform::Machine& machine_;
    platform::Process& process_;
    ULONG frameBytes_;
    ULONG frames_;
    std::vector<IO_STATUS_BLOCK> status_;
    size_t bytes_ = 0;
    uint8_t* memory_ = nullptr;
    PKSSTREAM_HEADER headers_ = nullptr;
    uint8_t* data_ = nullptr;
    HANDLE filter_ = nullptr;
    HANDLE pin_ = nullptr;
    bool render_ = true;
};

}  // namespace kspin
