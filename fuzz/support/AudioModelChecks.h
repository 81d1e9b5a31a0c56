// What the descriptor targets share: the simulated device's descriptor sets of every model it can
// be (their seeds), and the checks of an audio-function model against the set it was built from.
#pragma once

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "FuzzTarget.h"
#include "audio/AudioFunction.h"
#include "audio/AudioNames.h"
#include "core/RateTable.h"
#include "devsim/DefaultDevice.h"

namespace fuzzsupport {

// The simulated device as it comes, and as each of its variations: without MIDI, with MIDI on
// alternate setting 1 and several jacks, in firmware-download mode (no audio function), with
// one alternate per streaming interface, with many channels (several transactions a microframe),
// with members of every kind, an unknown one and one without channels, and with a second clock
// selector.
inline std::vector<std::pair<std::string, devsim::DeviceDescription>> DeviceModels()
{
    using devsim::DefaultDevice;
    std::vector<std::pair<std::string, devsim::DeviceDescription>> models;
    const devsim::DeviceDescription base = DefaultDevice::Description();
    models.push_back({"default", base});
    {
        auto d = base;
        d.midi.reset();
        models.push_back({"no-midi", d});
    }
    {
        auto d = base;
        d.midi->alternateOne = true;
        d.midi->inJacks = {u"In A", u"In B", u"In C"};
        d.midi->outJacks = {u"Out A", u"Out B"};
        models.push_back({"midi-alternate-one", d});
    }
    {
        auto d = base;
        d.audioFunction = false;
        models.push_back({"dfu-mode", d});
    }
    {
        auto d = base;
        for (auto& s : d.streaming)
            s.alternates.resize(1);
        models.push_back({"one-alternate", d});
    }
    {
        auto d = base;
        for (auto& s : d.streaming)
            for (auto& a : s.alternates) {
                for (auto& c : a.clusters)
                    for (auto& m : c.members)
                        while (m.channels.size() < 16)
                            m.channels.push_back({u"More"});
                a.maxPacketSize = devsim::AlternateDesc::PacketSizeFor(a.ChannelCount(), 192000, 1);
            }
        models.push_back({"many-channels", d});
    }
    {
        auto d = base;
        for (auto& s : d.streaming)
            for (auto& a : s.alternates)
                for (auto& c : a.clusters) {
                    c.members.push_back({u"Transparent", devsim::MemberKind::SpdifTransparent, 0, {{u"A"}, {u"B"}}, {}});
                    c.members.push_back({u"Midi", devsim::MemberKind::Midi, 0, {{u"M"}}, {}});
                    c.members.push_back({u"Odd", devsim::MemberKind::Pcm, 0, {{u"X"}}, uint8_t{0x55}});
                    c.members.push_back({u"Empty", devsim::MemberKind::Pcm, 0, {}, {}});
                }
        models.push_back({"member-kinds", d});
    }
    {
        auto d = base;
        d.audio.selectors.push_back({0x29, {DefaultDevice::kClockSelector, DefaultDevice::kClockWord}, u"Second", 0x03, 2});
        models.push_back({"two-selectors", d});
    }
    return models;
}

FUZZ_HARNESS inline void CheckName(const CHAR* name)
{
    FUZZ_CHECK(strnlen(name, quel_usb::kAudioNameChars) < quel_usb::kAudioNameChars);
}

// Every descriptor the model keeps lies wholly inside [begin, end); its members' channels add up
// to its interfaces' counts and lie inside their cluster descriptor; its names are terminated.
FUZZ_HARNESS inline void CheckModelInside(const quel_usb::AudioFunction& f, const UCHAR* begin, const UCHAR* end)
{
    auto inside = [&](const void* p) {
        if (!p)
            return;
        auto* d = static_cast<const UCHAR*>(p);
        FUZZ_CHECK(d >= begin && d < end);
        FUZZ_CHECK(d + d[0] <= end);
    };
    inside(f.ClockSelector());
    inside(f.CurrentClockSource());
    for (quel_usb::AsInterface* a = f.FirstInterface(); a; a = f.NextInterface(a)) {
        inside(a->InterfaceDescriptor());
        inside(a->GeneralDescriptor());
        inside(a->EndpointDescriptor());
        inside(a->ClusterDescriptor());
        ULONG channels = 0;
        const UCHAR* cluster = a->ClusterDescriptor();
        for (quel_usb::ClusterMember* m = a->FirstMember(); m; m = a->NextMember(m)) {
            inside(m->Entity());
            FUZZ_CHECK(m->Record() >= cluster && m->Record() + 4 + 3 * m->ChannelCount() <= cluster + cluster[0]);
            CheckName(m->Name());
            channels += m->ChannelCount();
        }
        FUZZ_CHECK(channels == a->ChannelCount());
        for (auto* c = a->FirstChannel(); c; c = a->NextChannel(c))
            CheckName(c->Name());
    }
    for (quel_usb::ClockSource* c = f.FirstClockSource(); c; c = f.NextClockSource(c)) {
        inside(c->Entity());
        CheckName(c->Name());
    }
    for (auto* e : {f.MidiIn(), f.MidiOut()}) {
        if (!e)
            continue;
        inside(e->EndpointDescriptor());
        inside(e->ClassEndpointDescriptor());
        ULONG jacks = 0;
        for (quel_usb::MidiJack* j = e->FirstJack(); j; j = e->NextJack(j), ++jacks) {
            inside(j->Descriptor());
            CheckName(j->Name());
        }
        FUZZ_CHECK(jacks == e->JackCount());
    }
}

// A refused set leaves nothing of a model behind.
FUZZ_HARNESS inline void CheckNoModel(const quel_usb::AudioFunction& f)
{
    FUZZ_CHECK(!f.FirstInterface() && !f.FirstClockSource() && !f.ClockSelector() && !f.CurrentClockSource());
    FUZZ_CHECK(!f.MidiIn() && !f.MidiOut() && !f.CaptureInterface() && !f.PlaybackInterface());
}

FUZZ_HARNESS inline bool Listed(const quel_usb::AudioFunction& f, const quel_usb::AsInterface* iface)
{
    for (quel_usb::AsInterface* a = f.FirstInterface(); a; a = f.NextInterface(a))
        if (a == iface)
            return true;
    return false;
}

// The interface the model chooses for each rate of the table and each direction is one of its
// own, of that direction, and carries the rate.
FUZZ_HARNESS inline void CheckInterfacesForRates(const quel_usb::AudioFunction& f)
{
    using quel_usb::AudioFunction;
    for (ULONG r = 0; r < quel_usb::kRateTableRows; ++r) {
        for (ULONG direction : {AudioFunction::kDirectionOut, AudioFunction::kDirectionIn}) {
            UCHAR number = 0, alternate = 0;
            quel_usb::AsInterface* found = nullptr;
            if (f.GetInterfaceForSamplerate(quel_usb::kRateTable[r].rate, direction, &number, &alternate, &found)) {
                FUZZ_CHECK(Listed(f, found) && found->InterfaceNumber() == number &&
                           found->AlternateSetting() == alternate);
                FUZZ_CHECK(found->MaximumSampleRate() >= quel_usb::kRateTable[r].rate);
                FUZZ_CHECK(found->IsCapture() == (direction == AudioFunction::kDirectionIn));
            }
        }
    }
}

}  // namespace fuzzsupport
