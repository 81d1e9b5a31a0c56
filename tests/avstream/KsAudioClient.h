// A Windows audio client's side of a KS filter: it opens the filter through one of its device
// interfaces in a process of its own and reads it with property requests (IOCTL_KS_PROPERTY), a
// variable-sized value with a size query (no output) first and the read at that size. Requests and
// values travel in the client process's own memory, as the I/O manager hands them to the class
// driver unbuffered.
#pragma once

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "ks.h"
#include "ksmedia.h"
#include "platform/kernel/UserIo.h"
#include "platform/machine/Machine.h"

namespace avstest {

class KsAudioClient {
public:
    // The client's memory: the request record at its start, the value after it.
    static constexpr ULONG kRequestRoom = 4096;
    static constexpr ULONG kValueRoom = 60 * 1024;

    struct Reply {
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        ULONG_PTR information = 0;
        std::vector<uint8_t> data;  // the value read (information bytes) on success
    };

    KsAudioClient(platform::Machine& machine, platform::Process& process) : machine_(machine), process_(process)
    {
        memory_ = static_cast<uint8_t*>(std::aligned_alloc(4096, kRequestRoom + kValueRoom));
        process_.Memory().Add(memory_, kRequestRoom + kValueRoom, true);
    }
    ~KsAudioClient()
    {
        Close();
        process_.Memory().Remove(memory_);
        std::free(memory_);
    }
    KsAudioClient(const KsAudioClient&) = delete;
    KsAudioClient& operator=(const KsAudioClient&) = delete;

    // Opens the filter behind the interface link (\??\...).
    NTSTATUS Open(const std::u16string& link)
    {
        Close();
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        InProcess([&] { status = platform::IoOpenDeviceFile(link, GENERIC_READ, true, &handle_); });
        if (!NT_SUCCESS(status))
            handle_ = nullptr;
        return status;
    }
    void Close()
    {
        if (handle_)
            InProcess([&] { platform::IoCloseUserHandle(handle_); });
        handle_ = nullptr;
    }
    bool IsOpen() const { return handle_ != nullptr; }
    // The client's memory, for requests that place their buffers themselves.
    uint8_t* Memory() const { return memory_; }

    // One request as sent: the request record, and an output buffer of `outLength` bytes that
    // holds `value` for a set.
    Reply Send(const void* request, ULONG requestLength, ULONG outLength, const void* value = nullptr)
    {
        if (requestLength > kRequestRoom || outLength > kValueRoom)
            return Reply{STATUS_INVALID_PARAMETER, 0, {}};
        std::memcpy(memory_, request, requestLength);
        uint8_t* out = memory_ + kRequestRoom;
        std::memset(out, 0xCD, outLength);
        if (value)
            std::memcpy(out, value, outLength);
        Reply reply = SendAt(memory_, requestLength, outLength ? out : nullptr, outLength);
        if (NT_SUCCESS(reply.status) && !value)
            reply.data.assign(out, out + std::min<ULONG_PTR>(reply.information, outLength));
        return reply;
    }
    // The same with buffers wherever the caller puts them (inside the client's memory or not).
    Reply SendAt(const void* in, ULONG inLength, void* out, ULONG outLength)
    {
        Reply reply;
        InProcess([&] {
            IO_STATUS_BLOCK io{};
            reply.status = platform::IoDeviceControlFile(handle_, nullptr, &io, IOCTL_KS_PROPERTY, in, inLength, out,
                                                         outLength);
            reply.information = io.Information;
        });
        return reply;
    }

    // A get of a value of any size: the size query, then the read.
    Reply Get(const void* request, ULONG requestLength)
    {
        Reply size = Send(request, requestLength, 0);
        if (size.status != STATUS_BUFFER_OVERFLOW)
            return size;
        return Send(request, requestLength, static_cast<ULONG>(size.information));
    }
    template <class T>
    std::optional<T> GetValue(const void* request, ULONG requestLength)
    {
        Reply reply = Send(request, requestLength, sizeof(T));
        if (!NT_SUCCESS(reply.status) || reply.data.size() != sizeof(T))
            return std::nullopt;
        T value;
        std::memcpy(&value, reply.data.data(), sizeof(T));
        return value;
    }

    static KSPROPERTY Property(const GUID& set, ULONG id, ULONG flags = KSPROPERTY_TYPE_GET)
    {
        return KSPROPERTY{set, id, flags};
    }
    static KSP_PIN PinProperty(ULONG id, ULONG pin, ULONG flags = KSPROPERTY_TYPE_GET)
    {
        return KSP_PIN{Property(KSPROPSETID_Pin, id, flags), pin, 0};
    }
    static KSP_NODE NodeProperty(const GUID& set, ULONG id, ULONG node, ULONG flags)
    {
        return KSP_NODE{Property(set, id, flags), node, 0};
    }

    // A node property that addresses a channel of the node (-1: every channel).
    static KSNODEPROPERTY_AUDIO_CHANNEL ChannelProperty(ULONG id, ULONG node, LONG channel, ULONG flags)
    {
        KSNODEPROPERTY_AUDIO_CHANNEL p{};
        p.NodeProperty.Property = Property(KSPROPSETID_Audio, id, flags | KSPROPERTY_TYPE_TOPOLOGY);
        p.NodeProperty.NodeId = node;
        p.Channel = channel;
        return p;
    }
    // A node's 32-bit value (level or mute) on a channel, set and read.
    Reply SetNodeValue(ULONG id, ULONG node, LONG channel, int32_t value)
    {
        KSNODEPROPERTY_AUDIO_CHANNEL p = ChannelProperty(id, node, channel, KSPROPERTY_TYPE_SET);
        return Send(&p, sizeof(p), sizeof(value), &value);
    }
    Reply GetNodeValue(ULONG id, ULONG node, LONG channel)
    {
        KSNODEPROPERTY_AUDIO_CHANNEL p = ChannelProperty(id, node, channel, KSPROPERTY_TYPE_GET);
        return Send(&p, sizeof(p), sizeof(int32_t));
    }
    // The value read, or nothing when the read failed or brought no 32-bit value.
    static std::optional<int32_t> ValueOf(const Reply& reply)
    {
        if (!NT_SUCCESS(reply.status) || reply.data.size() != sizeof(int32_t))
            return std::nullopt;
        int32_t value;
        std::memcpy(&value, reply.data.data(), sizeof(value));
        return value;
    }

    // ---- the filter as an audio client lists it ----

    std::optional<ULONG> PinCount()
    {
        KSPROPERTY p = Property(KSPROPSETID_Pin, KSPROPERTY_PIN_CTYPES);
        return GetValue<ULONG>(&p, sizeof(p));
    }
    template <class T>
    std::optional<T> PinValue(ULONG id, ULONG pin)
    {
        KSP_PIN p = PinProperty(id, pin);
        return GetValue<T>(&p, sizeof(p));
    }
    // Each data range of the pin, as its own bytes.
    std::vector<std::vector<uint8_t>> DataRanges(ULONG pin)
    {
        KSP_PIN p = PinProperty(KSPROPERTY_PIN_DATARANGES, pin);
        Reply reply = Get(&p, sizeof(p));
        std::vector<std::vector<uint8_t>> ranges;
        KSMULTIPLE_ITEM header{};
        if (!NT_SUCCESS(reply.status) || reply.data.size() < sizeof(header))
            return ranges;
        std::memcpy(&header, reply.data.data(), sizeof(header));
        size_t at = sizeof(header);
        for (ULONG i = 0; i < header.Count && at + sizeof(KSDATARANGE) <= reply.data.size(); ++i) {
            KSDATARANGE range;
            std::memcpy(&range, reply.data.data() + at, sizeof(range));
            if (range.FormatSize < sizeof(KSDATARANGE) || at + range.FormatSize > reply.data.size())
                break;
            ranges.emplace_back(reply.data.begin() + at, reply.data.begin() + at + range.FormatSize);
            at += (range.FormatSize + 7) & ~size_t(7);
        }
        return ranges;
    }
    std::vector<KSPIN_INTERFACE> Interfaces(ULONG pin) { return PinList<KSPIN_INTERFACE>(KSPROPERTY_PIN_INTERFACES, pin); }
    std::vector<KSPIN_MEDIUM> Mediums(ULONG pin) { return PinList<KSPIN_MEDIUM>(KSPROPERTY_PIN_MEDIUMS, pin); }
    std::vector<GUID> Categories() { return TopologyList<GUID>(KSPROPERTY_TOPOLOGY_CATEGORIES); }
    std::vector<GUID> Nodes() { return TopologyList<GUID>(KSPROPERTY_TOPOLOGY_NODES); }
    std::vector<KSTOPOLOGY_CONNECTION> Connections()
    {
        return TopologyList<KSTOPOLOGY_CONNECTION>(KSPROPERTY_TOPOLOGY_CONNECTIONS);
    }

    // A list of fixed-size items after its KSMULTIPLE_ITEM (empty when the reply is not one).
    template <class T>
    static std::vector<T> ListOf(const Reply& reply)
    {
        std::vector<T> items;
        KSMULTIPLE_ITEM header{};
        if (!NT_SUCCESS(reply.status) || reply.data.size() < sizeof(header))
            return items;
        std::memcpy(&header, reply.data.data(), sizeof(header));
        if (header.Size != reply.data.size() || (header.Size - sizeof(header)) / sizeof(T) != header.Count)
            return items;
        items.resize(header.Count);
        if (header.Count)
            std::memcpy(items.data(), reply.data.data() + sizeof(header), header.Count * sizeof(T));
        return items;
    }

private:
    template <class F>
    void InProcess(F body)
    {
        machine_.RunInProcess(process_, "audio client", body);
    }
    template <class T>
    std::vector<T> PinList(ULONG id, ULONG pin)
    {
        KSP_PIN p = PinProperty(id, pin);
        return ListOf<T>(Get(&p, sizeof(p)));
    }
    template <class T>
    std::vector<T> TopologyList(ULONG id)
    {
        KSPROPERTY p = Property(KSPROPSETID_Topology, id);
        return ListOf<T>(Get(&p, sizeof(p)));
    }

    platform::Machine& machine_;
    platform::Process& process_;
    uint8_t* memory_ = nullptr;
    HANDLE handle_ = nullptr;
};

}  // namespace avstest
