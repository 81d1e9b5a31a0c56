// The driver settings in the registry: defaults, read rules, saving, the service-key values.
#include <cstring>
#include <string>

#include "DriverTest.h"

using namespace quel_usb;
using testsupport::DriverTest;
using testsupport::kDevicesKey;
using testsupport::kServiceKey;
using testsupport::kSettingsKey;

namespace {

using SettingsTest = DriverTest;

// Each test seeds or inspects a simulated registry, runs a driver call inside AsDriver and then
// compares the driver's state with the stored values. Reading has a side effect: a missing value
// is created with its default, while a value out of range stays in the registry and only the
// driver's own figure is corrected. Saving goes the other way, from the settings in memory to the
// registry. Injected registry failures are armed after the seeding and just before the call that
// is to meet them. The table-driven test clears both registry and settings between its cases.
TEST_F(SettingsTest, FirstReadCreatesEveryValueWithItsDefault)
{
    AsDriver([&] {
        EXPECT_EQ(driver->ReadSettings(), STATUS_SUCCESS);
        EXPECT_EQ(driver->ReadRankCounters(), STATUS_SUCCESS);
    });
    const struct {
        const char16_t* name;
        ULONG value;
    } expected[] = {
        {u"SampleRate[Hz]", 48000},
        {u"SampleRateSelectionMode", 0},
        {u"DomainSynchMode", 1},
        {u"IsoStreamBufferDepth[ms]", 2},
        {u"AsioBufferSamples", 1024},
        {u"KsBufferDepth[us]", 10000},
        {u"PrependDeviceNameToDisplayName", 0},
        {u"RequestTimeout[ms]", 1000},
        {u"MidiOutBufferSize", 60},
        {u"MidiTransmitRate", 31000},
        {u"EnableLatencyControl", 0},
    };
    // The count catches a value that is created but not listed above; the loop below catches one
    // that is listed but missing or of the wrong type.
    EXPECT_EQ(Registry().ValueNames(kSettingsKey).size(), std::size(expected));
    for (const auto& e : expected) {
        auto value = Registry().GetValue(kSettingsKey, e.name);
        ASSERT_TRUE(value) << testsupport::Narrow(e.name);
        EXPECT_EQ(value->type, ULONG(REG_DWORD)) << testsupport::Narrow(e.name);
        EXPECT_EQ(Registry().GetDword(kSettingsKey, e.name), e.value) << testsupport::Narrow(e.name);
    }
    EXPECT_EQ(Registry().GetDword(kDevicesKey, u"RankGenerationCount"), 1u);
    EXPECT_EQ(Registry().GetDword(kDevicesKey, u"RankNextValue"), 0u);
}

std::vector<uint8_t> Dword(ULONG value)
{
    std::vector<uint8_t> bytes(4);
    std::memcpy(bytes.data(), &value, 4);
    return bytes;
}

// Maps a registry name to the figure the driver works with. Some names go through an InUse
// accessor and others straight to the settings field, so the table can compare them all in one
// way. A name without a branch fails the test and returns 0, so a new table row for another value
// needs a branch here too.
ULONG FieldInUse(UsbAudioDriver* driver, const std::u16string& name)
{
    const DriverSettings& s = driver->Settings();
    if (name == u"SampleRate[Hz]") return s.sampleRateHz;
    if (name == u"SampleRateSelectionMode") return s.sampleRateSelectionMode;
    if (name == u"DomainSynchMode") return s.domainSynchMode;
    if (name == u"IsoStreamBufferDepth[ms]") return driver->IsoStreamBufferDepthInUse();
    if (name == u"AsioBufferSamples") return driver->AsioBufferSamplesInUse();
    if (name == u"KsBufferDepth[us]") return s.ksBufferDepthUs;
    if (name == u"RequestTimeout[ms]") return driver->RequestTimeoutInUse();
    if (name == u"MidiTransmitRate") return driver->MidiTransmitRateInUse();
    if (name == u"EnableLatencyControl") return s.enableLatencyControl ? 1 : 0;
    ADD_FAILURE() << "no field for " << testsupport::Narrow(name);
    return 0;
}

// A row gives the stored type and bytes, the figure the driver must use and the DWORD found in the
// registry afterwards. A stream depth of 17 is used as 16 and 0 as 1, yet 17 and 0 stay stored. An
// ASIO size of 40000 is cut to 32768, but 0 gives the default 1024. A wrong type or a short value
// is replaced in the registry itself.
TEST_F(SettingsTest, OutOfRangeValuesAreNotUsedAndStayAndUnreadableOnesAreRewrittenWithTheirDefault)
{
    struct Case {
        std::u16string name;
        ULONG type;
        std::vector<uint8_t> data;
        ULONG used;
        std::optional<ULONG> leftAsDword;  // empty: left as the raw data seeded
    } cases[] = {
        {u"SampleRate[Hz]", REG_DWORD, Dword(22050), 48000, 22050},
        {u"SampleRate[Hz]", REG_DWORD, Dword(96000), 96000, 96000},
        {u"SampleRate[Hz]", REG_SZ, {'4', 0, '8', 0, 0, 0}, 48000, 48000},  // wrong type: the default
        {u"SampleRateSelectionMode", REG_DWORD, Dword(2), 0, 2},
        {u"DomainSynchMode", REG_DWORD, Dword(5), 1, 5},
        {u"IsoStreamBufferDepth[ms]", REG_DWORD, Dword(17), 16, 17},
        {u"IsoStreamBufferDepth[ms]", REG_DWORD, Dword(0), 1, 0},
        {u"AsioBufferSamples", REG_DWORD, Dword(0), 1024, 0},
        {u"AsioBufferSamples", REG_DWORD, Dword(40000), 32768, 40000},
        {u"KsBufferDepth[us]", REG_DWORD, {0x10, 0x27}, 10000, 10000},  // too short: the default
        {u"AsioBufferSamples", REG_BINARY, Dword(256), 1024, 1024},       // wrong type: the default
        {u"RequestTimeout[ms]", REG_DWORD, Dword(0), 1000, 0},
        {u"MidiTransmitRate", REG_DWORD, Dword(0), 31000, 0},
        {u"EnableLatencyControl", REG_DWORD, Dword(7), 1, 7},
    };
    for (const Case& c : cases) {
        // Removes what the previous case seeded and what its read created, so each case starts
        // with just its own value stored.
        Registry().DeleteKeyTree(kServiceKey + u"\\ConfigDB");
        // Without this reset the 96000 accepted by the second case could still be in memory when
        // the third expects the default 48000.
        driver->Settings() = DriverSettings{};
        Registry().SetValue(kSettingsKey, c.name, c.type, c.data);
        AsDriver([&] { EXPECT_EQ(driver->ReadSettings(), STATUS_SUCCESS); });
        std::string what = testsupport::Narrow(c.name);
        EXPECT_EQ(FieldInUse(driver, c.name), c.used) << what;
        if (c.leftAsDword) {
            EXPECT_EQ(Registry().GetDword(kSettingsKey, c.name), *c.leftAsDword) << what;
        } else {
            auto kept = Registry().GetValue(kSettingsKey, c.name);
            ASSERT_TRUE(kept) << what;
            EXPECT_EQ(kept->type, c.type) << what;
            EXPECT_EQ(kept->data, c.data) << what;
        }
    }
}

// The stored 96000 is a rate the driver would accept, so a setting still at 48000 shows that
// nothing was taken from the key. The status of the failed key call comes back unchanged.
TEST_F(SettingsTest, UnopenableSettingsKeyChangesNothing)
{
    Registry().SetDword(kSettingsKey, u"SampleRate[Hz]", 96000);
    Registry().InjectFailure(platform::Registry::Op::CreateKey, u"\\ConfigDB\\Settings", u"",
                             STATUS_ACCESS_DENIED);
    AsDriver([&] { EXPECT_EQ(driver->ReadSettings(), STATUS_ACCESS_DENIED); });
    EXPECT_EQ(driver->Settings().sampleRateHz, 48000u);
}

// The failure hits the third value, and AsioBufferSamples, written after it, must still arrive:
// one failed write does not end the save. Seven values less the failed one leave the six counted
// at the end.
TEST_F(SettingsTest, SaveWritesTheFirstSevenAndReportsTheFirstFailure)
{
    driver->Settings().sampleRateHz = 44100;
    driver->Settings().asioBufferSamples = 256;
    driver->Settings().requestTimeoutMs = 5;  // not among the saved values
    Registry().InjectFailure(platform::Registry::Op::SetValue, u"\\Settings", u"DomainSynchMode",
                             STATUS_INSUFFICIENT_RESOURCES);
    AsDriver([&] { EXPECT_EQ(driver->SaveSettings(), STATUS_INSUFFICIENT_RESOURCES); });
    EXPECT_EQ(Registry().GetDword(kSettingsKey, u"SampleRate[Hz]"), 44100u);
    EXPECT_FALSE(Registry().GetValue(kSettingsKey, u"DomainSynchMode"));
    EXPECT_EQ(Registry().GetDword(kSettingsKey, u"AsioBufferSamples"), 256u);
    EXPECT_EQ(Registry().GetDword(kSettingsKey, u"PrependDeviceNameToDisplayName"), 0u);
    EXPECT_FALSE(Registry().GetValue(kSettingsKey, u"RequestTimeout[ms]"));
    EXPECT_EQ(Registry().ValueNames(kSettingsKey).size(), 6u);
}

TEST_F(SettingsTest, RankCountersReadAndSave)
{
    // Only one counter is seeded. The read still succeeds with RankNextValue absent.
    Registry().SetDword(kDevicesKey, u"RankGenerationCount", 9);
    AsDriver([&] {
        EXPECT_EQ(driver->ReadRankCounters(), STATUS_SUCCESS);
        EXPECT_EQ(driver->RankGenerationCount(), 9u);
        // Changes the counters in memory only; the registry follows with SaveRankCounters. The
        // generation count comes first, then the next value.
        driver->SetRankCounters(10, 3);
        EXPECT_EQ(driver->SaveRankCounters(), STATUS_SUCCESS);
    });
    EXPECT_EQ(Registry().GetDword(kDevicesKey, u"RankGenerationCount"), 10u);
    EXPECT_EQ(Registry().GetDword(kDevicesKey, u"RankNextValue"), 3u);
}

TEST_F(SettingsTest, ServiceKeyValues)
{
    AsDriver([&] { EXPECT_EQ(driver->ReadRegisterDefaultDeviceInterface(), 1u); });
    EXPECT_EQ(Registry().GetDword(kServiceKey, u"RegisterDefaultDeviceInterface"), 1u);
    Registry().SetDword(kServiceKey, u"RegisterDefaultDeviceInterface", 0);
    AsDriver([&] { EXPECT_EQ(driver->ReadRegisterDefaultDeviceInterface(), 0u); });
    // The stored value is 0 at this point, so the 1 expected next can only be the default used
    // when the key does not open.
    Registry().InjectFailure(platform::Registry::Op::OpenKey, u"\\Services\\quel_usb", u"", STATUS_ACCESS_DENIED);
    AsDriver([&] { EXPECT_EQ(driver->ReadRegisterDefaultDeviceInterface(), 1u); });

    // Given no value here: the all-zero GUID compared below is what the failed read must leave
    // behind.
    GUID guid;
    AsDriver([&] { EXPECT_EQ(driver->ReadVendorInterfaceGuid(&guid), STATUS_OBJECT_NAME_NOT_FOUND); });
    EXPECT_EQ(guid, GUID{});
    EXPECT_FALSE(Registry().GetValue(kServiceKey, u"VendorSpecificInterfaceGuid"));  // read only if present
    Registry().SetString(kServiceKey, u"VendorSpecificInterfaceGuid", u"{49F4A1FF-55DD-4d45-9743-7B623EFF0361}");
    AsDriver([&] { EXPECT_EQ(driver->ReadVendorInterfaceGuid(&guid), STATUS_SUCCESS); });
    EXPECT_EQ(guid.Data1, 0x49F4A1FFu);
    EXPECT_EQ(guid.Data2, 0x55DD);
    EXPECT_EQ(guid.Data4[7], 0x61);
    // Sixteen characters hold fifteen of the text plus the terminator, so the copy ends after
    // "55DD-". A cut string still counts as success.
    WCHAR text[16];
    AsDriver([&] { EXPECT_EQ(driver->ReadVendorInterfaceString(text, 16), STATUS_SUCCESS); });
    EXPECT_EQ(std::u16string(text), u"{49F4A1FF-55DD-");
    // A value that is present but cannot be parsed gives a different status from one that is
    // absent.
    Registry().SetString(kServiceKey, u"VendorSpecificInterfaceGuid", u"not a guid");
    AsDriver([&] { EXPECT_EQ(driver->ReadVendorInterfaceGuid(&guid), STATUS_INVALID_PARAMETER); });
}

}  // namespace
