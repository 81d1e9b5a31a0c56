// The audio endpoint service: endpoints for the audio filters whose interfaces arrive, kept when
// they go, made at once, later or never as the test tells it.
#include <cstring>

#include "MachineTest.h"
#include "ksmedia.h"
#include "platform/kernel/KernelCalls.h"
#include "platform/kernel/PnpManager.h"
#include "platform/kernel/PortDevice.h"
#include "platform/ks/AudioEndpointService.h"

using namespace platform;
using Endpoints = platform::ks::AudioEndpointService;

namespace {

// Drives the endpoint service by registering and enabling device interfaces on a port device, then
// reads back the endpoints and their registry properties. Filter registers an audio interface and
// then a render or capture interface under the same reference string, and the service makes an
// endpoint for such a pair. The service is created before the port is plugged and destroyed after
// it is unplugged, so it is there for the whole life of the interfaces. Where a policy sets a
// delay, endpoints appear as the test advances machine time.
class AudioEndpointServiceTest : public testsupport::MachineTest {
protected:
    void SetUp() override
    {
        service = std::make_unique<Endpoints>(machine);
        ASSERT_EQ(Kernel().Pnp().Plug(port), STATUS_SUCCESS);  // raw: no driver is bound
    }
    void TearDown() override
    {
        Kernel().Pnp().Unplug(port);
        service.reset();
        MachineTest::TearDown();
    }

    // Registers an interface of the port's device and sets its state.
    std::u16string Interface(const GUID& category, const std::u16string& reference, bool enable = true)
    {
        UNICODE_STRING ref = Counted(reference);
        UNICODE_STRING link{};
        EXPECT_EQ(IoRegisterDeviceInterface(port.Pdo(), &category, &ref, &link), STATUS_SUCCESS);
        // The name is copied out before the system's buffer is freed on the next line.
        std::u16string name = FromCounted(&link);
        RtlFreeUnicodeString(&link);
        // Registration alone leaves an interface disabled; enabling it is what makes it arrive.
        SetState(name, enable);
        return name;
    }
    void SetState(const std::u16string& link, bool enable)
    {
        UNICODE_STRING counted = Counted(link);
        IoSetDeviceInterfaceState(&counted, enable ? TRUE : FALSE);
    }
    // An audio filter: its audio interface, then its render or capture interface.
    std::pair<std::u16string, std::u16string> Filter(const std::u16string& reference, bool render)
    {
        // A statement of its own, so the audio interface is already there when its render or
        // capture partner arrives.
        std::u16string audio = Interface(KSCATEGORY_AUDIO, reference);
        return {audio, Interface(render ? KSCATEGORY_RENDER : KSCATEGORY_CAPTURE, reference)};
    }
    std::u16string Properties(const Endpoints::Endpoint& e) { return e.key + u"\\" + Endpoints::kProperties; }

    std::unique_ptr<Endpoints> service;
    PortDevice port;
};

TEST_F(AudioEndpointServiceTest, AnArrivingAudioFilterGetsAnActiveEndpointOfItsDirection)
{
    auto [outAudio, outRender] = Filter(u"Out01", true);
    auto [inAudio, inCapture] = Filter(u"In01", false);
    Interface(KSCATEGORY_RENDER, u"NoAudio");  // no audio interface beside it
    Interface(KSCATEGORY_AUDIO, u"AudioOnly");

    // Four references were registered but two endpoints are expected, because NoAudio and
    // AudioOnly each lack one half of the pair. The checks on all[0] at the end rely on Out01
    // having come first.
    std::vector<Endpoints::Endpoint> all = service->Endpoints();
    ASSERT_EQ(all.size(), 2u);
    // The direction decides the defaults: a render endpoint gets form factor 1 and the name
    // Speakers, a capture endpoint gets 2 and Line.
    struct Case {
        const char16_t* reference;
        bool render;
        std::u16string audioLink;
        ULONG formFactor;
        const char16_t* name;
    } cases[] = {{u"Out01", true, outAudio, 1, u"Speakers"}, {u"In01", false, inAudio, 2, u"Line"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testsupport::Narrow(c.reference));
        std::optional<Endpoints::Endpoint> e = service->Find(c.reference, c.render);
        ASSERT_TRUE(e.has_value());
        EXPECT_EQ(e->state, Endpoints::kStateActive);
        EXPECT_EQ(e->interfacePath, Endpoints::InterfacePathOf(c.audioLink));
        EXPECT_EQ(Registry().GetDword(Properties(*e), Endpoints::kFormFactor), c.formFactor);
        EXPECT_EQ(Registry().GetString(Properties(*e), Endpoints::kDisplayName), std::u16string(c.name));
        EXPECT_EQ(Registry().GetValue(Properties(*e), Endpoints::kDeviceFormat)->data,
                  Endpoints::StoredFormat(8, 2, 44100));
        EXPECT_EQ(Registry().GetValue(Properties(*e), Endpoints::kProcessingFormats)->data,
                  Endpoints::StoredFormat(52, 2, 44100));
        EXPECT_EQ(Registry().GetValue(Properties(*e), Endpoints::kProcessingFormats)->type, ULONG(REG_BINARY));
    }
    // The path is the user-mode form of the audio interface, lower case, behind the property's prefix.
    EXPECT_EQ(testsupport::Narrow(all[0].interfacePath).substr(0, 8), "{2}.\\\\?\\");
    EXPECT_NE(testsupport::Narrow(all[0].interfacePath).find("{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\out01"),
              std::string::npos);
}

TEST_F(AudioEndpointServiceTest, AnEndpointStaysWhenItsFilterGoesAndIsActiveAgainWhenItComesBack)
{
    auto [audio, render] = Filter(u"Out01", true);
    Endpoints::Endpoint first = service->Find(u"Out01", true).value();
    // Disabling the render interface is enough to make the endpoint not present, although the
    // audio interface stays enabled.
    SetState(render, false);
    EXPECT_EQ(service->Find(u"Out01", true)->state, Endpoints::kStateNotPresent);
    // Changed while the filter is away, so the last check would fail if the service wrote its
    // default name "Speakers" again on return.
    Registry().SetString(Properties(first), Endpoints::kDisplayName, u"Named by its driver");
    SetState(render, true);
    ASSERT_EQ(service->Endpoints().size(), 1u);
    // The same key shows that the old endpoint was taken up again rather than replaced.
    EXPECT_EQ(service->Find(u"Out01", true)->key, first.key);
    EXPECT_EQ(service->Find(u"Out01", true)->state, Endpoints::kStateActive);
    EXPECT_EQ(Registry().GetString(Properties(first), Endpoints::kDisplayName), std::u16string(u"Named by its driver"));
}

TEST_F(AudioEndpointServiceTest, AnEndpointIsMadeAfterItsDelayOrNeverAsTheServiceIsTold)
{
    // Written in lower case on purpose of matching: the filter is Late01, and it is still missing
    // at 201 ms, when the default policy would have made it, so the reference is compared without
    // regard to case.
    service->SetPolicy(u"late01", {true, Milliseconds(700)});
    service->SetPolicy(u"Never01", {false, 0});
    // Policies are set before the filters arrive. Other01 and Gone01 have no entry of their own
    // and fall under this one.
    service->SetDefaultPolicy({true, Milliseconds(200)});
    Filter(u"Late01", true);
    Filter(u"Never01", true);
    Filter(u"Other01", false);
    auto [goneAudio, goneRender] = Filter(u"Gone01", true);
    SetState(goneRender, false);  // leaves before its endpoint is made
    EXPECT_TRUE(service->Endpoints().empty());
    // The clock is taken to either side of each delay: nothing at 199 ms, Other01 at 201 ms (due
    // at 200), and Late01 after 500 more, at 701 ms (due at 700).
    machine.RunFor(Milliseconds(199));
    EXPECT_TRUE(service->Endpoints().empty());
    machine.RunFor(Milliseconds(2));
    EXPECT_TRUE(service->Find(u"Other01", false).has_value());
    EXPECT_FALSE(service->Find(u"Late01", true).has_value());
    machine.RunFor(Milliseconds(500));
    EXPECT_TRUE(service->Find(u"Late01", true).has_value());
    // A long wait shows that the two missing endpoints are not merely late. Gone01 would have been
    // due at 200 ms, but its render interface had gone by then.
    machine.RunFor(Seconds(5));
    EXPECT_FALSE(service->Find(u"Never01", true).has_value());
    EXPECT_FALSE(service->Find(u"Gone01", true).has_value());
    EXPECT_EQ(service->Endpoints().size(), 2u);
}

}  // namespace
