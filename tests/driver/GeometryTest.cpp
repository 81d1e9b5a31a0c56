// The rate table, the buffer geometry, the sample/time conversions and the unique ids.
#include "DriverTest.h"
#include "core/RateTable.h"

using namespace quel_usb;
using testsupport::DriverTest;

namespace {

// Checks the rate lookups as plain functions, then the figures the driver derives once it is given
// a sample rate. The geometry tests write the depth settings first and call SetSampleRateGeometry
// afterwards, since that call turns the settings into the figures read back through Geometry() and
// AsioStatistics(). Until a rate is set the conversions return 0, so that state is checked before
// the first call. The last test covers the id counter, which depends on the clock and not on a
// rate.
TEST(RateTableTest, RowsCodesIntervalsAndMaskBits)
{
    const ULONG rates[] = {32000, 44100, 48000, 88200, 96000, 176400, 192000};
    const ULONG intervals[] = {8, 8, 8, 16, 16, 32, 32};
    for (ULONG i = 0; i < 7; ++i) {
        const RateRow* row = FindRate(rates[i]);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->code, i);
        EXPECT_EQ(row->sytInterval, intervals[i]);
        EXPECT_EQ(row->maskBit, 1u << (i + 2));
        EXPECT_EQ(kMaskRates[i + 2], rates[i]);  // mask bit i stands for the i-th rate of the list
    }
    EXPECT_EQ(FindRate(22050), nullptr);
    EXPECT_EQ(RateMaskBit(24000), 0u);
    EXPECT_EQ(LowestRate(), 32000u);
    EXPECT_EQ(HighestRate(), 192000u);

    RateList list;
    // Bits 0 and 1 have no row, since the rows start at bit 2: nine set bits give only seven
    // rates, and the mask 0x3 below gives none.
    ListRates(0x1FF, &list);
    EXPECT_EQ(list.count, 7u);
    EXPECT_EQ(list.rates[6], 192000u);
    ListRates(0x3, &list);
    EXPECT_EQ(list.count, 0u);
    // 0x018 is bits 3 and 4, so rows 1 and 2 come back in ascending order: 44100, then 48000.
    ListRates(0x018, &list);
    EXPECT_EQ(list.count, 2u);
    EXPECT_EQ(list.rates[0], 44100u);
}

using GeometryTest = DriverTest;

TEST_F(GeometryTest, GeometryPerRateAndDepth)
{
    struct Case {
        // A depth outside 1 to 16 ms is pulled to the nearer end: 0 ms gives the 8 microframes of
        // 1 ms, 17 ms the 128 of 16 ms.
        ULONG rate, depthMs;
        // 44100 Hz at 2 ms: 16 microframes of 125 us hold 88.2 samples, cut to 88, and two
        // transfers make the minimum of 176. The 10 ms KS buffer needs 441 samples, which rounds
        // up to six whole transfers, 528. At 192000 Hz and 16 ms the 1920 samples needed lie below
        // two transfers, so the minimum of 6144 wins.
        ULONG microframes, samples, minimumKs, rounded, ksSamples;
    } cases[] = {
        {48000, 2, 16, 96, 192, 96, 480},
        {44100, 2, 16, 88, 176, 96, 528},
        {192000, 16, 128, 3072, 6144, 3072, 6144},
        {48000, 0, 8, 48, 96, 48, 480},
        {48000, 1, 8, 48, 96, 48, 480},
        {48000, 3, 24, 144, 288, 144, 576},
        {48000, 16, 128, 768, 1536, 768, 1536},
        {48000, 17, 128, 768, 1536, 768, 1536},
        {32000, 1, 8, 32, 64, 32, 320},
    };
    for (const Case& c : cases) {
        driver->Settings().isoStreamBufferDepthMs = c.depthMs;
        ASSERT_EQ(driver->SetSampleRateGeometry(c.rate), STATUS_SUCCESS);
        const BufferGeometry& g = driver->Geometry();
        std::string what = std::to_string(c.rate) + " Hz at " + std::to_string(c.depthMs) + " ms";
        EXPECT_EQ(g.currentSampleRate, c.rate) << what;
        EXPECT_EQ(g.microframesPerTransfer, c.microframes) << what;
        EXPECT_EQ(g.samplesPerTransfer, c.samples) << what;
        EXPECT_EQ(g.minimumKsBufferSamples, c.minimumKs) << what;
        EXPECT_EQ(g.samplesRoundedToTimestamps, c.rounded) << what;
        EXPECT_EQ(g.ksBufferSamples, c.ksSamples) << what;
        EXPECT_EQ(g.ksBufferDepthUs, 10000u) << what;
        EXPECT_EQ(driver->TransferPeriodMicroseconds(), c.microframes * 125) << what;
    }
}

TEST_F(GeometryTest, RateWithoutARowChangesNothing)
{
    ASSERT_EQ(driver->SetSampleRateGeometry(48000), STATUS_SUCCESS);
    // A copy is needed here: a reference would compare the live geometry with itself.
    BufferGeometry before = driver->Geometry();
    EXPECT_EQ(driver->SetSampleRateGeometry(22050), static_cast<NTSTATUS>(0xE0000034));
    EXPECT_EQ(std::memcmp(&before, &driver->Geometry(), sizeof(before)), 0);
}

TEST_F(GeometryTest, KsBufferDepthIsLimitedAndNeverBelowTwoTransfers)
{
    // The odd start value proves that the failing call writes 0 instead of leaving the output
    // alone.
    ULONG samples = 123;
    EXPECT_EQ(driver->KsBufferSamplesFor(&samples, 10000), static_cast<NTSTATUS>(0xE0000034));  // no rate yet
    EXPECT_EQ(samples, 0u);
    // Limited to 500000 us, which at 48000 Hz is 24000 samples.
    driver->Settings().ksBufferDepthUs = 900000;
    driver->SetSampleRateGeometry(48000);
    EXPECT_EQ(driver->Geometry().ksBufferDepthUs, 500000u);
    EXPECT_EQ(driver->Geometry().ksBufferSamples, 24000u);
    // 100 us is under five samples, so the floor of two 96-sample transfers applies.
    driver->Settings().ksBufferDepthUs = 100;
    driver->SetSampleRateGeometry(48000);
    EXPECT_EQ(driver->Geometry().ksBufferSamples, 192u);
}

TEST_F(GeometryTest, ConversionsAndTheAsioFigures)
{
    EXPECT_EQ(driver->MicrosecondsFromSamples(96), 0u);  // no rate yet
    EXPECT_EQ(driver->SamplesFromMicroseconds(3500, true), 0u);
    EXPECT_EQ(driver->ApplyAsioBufferSize(), STATUS_SUCCESS);
    EXPECT_EQ(driver->AsioStatistics().AsioPeriodMicroseconds, 0u);

    driver->SetSampleRateGeometry(48000);
    EXPECT_EQ(driver->SamplesFromMicroseconds(3500, true), 168u);
    EXPECT_EQ(driver->SamplesFromMicroseconds(0, true), 0u);
    const ZEL_USB_ASIO_STATISTICS& a = driver->AsioStatistics();
    EXPECT_EQ(a.SampleRate, 48000u);
    EXPECT_EQ(a.SamplesPerIsoTransfer, 96u);
    EXPECT_EQ(a.IsoTransferMicroseconds, 2000u);
    EXPECT_EQ(a.AsioPeriodSamples, 1024u);
    // 1024 samples at 48000 Hz last 21333.3 us; the fraction is dropped.
    EXPECT_EQ(a.AsioPeriodMicroseconds, 21333u);
    EXPECT_EQ(driver->Geometry().effectiveAsioBufferSamples, 1024u);

    driver->SetSampleRateGeometry(44100);
    EXPECT_EQ(driver->SamplesFromMicroseconds(3500, true), 154u);   // 154.35
    // 154.35 gives 154 with either flag; the rounding to nearest shows in the two values below.
    EXPECT_EQ(driver->SamplesFromMicroseconds(3500, false), 154u);
    EXPECT_EQ(driver->SamplesFromMicroseconds(10, true), 0u);       // 0.441 rounds down
    EXPECT_EQ(driver->SamplesFromMicroseconds(12, true), 1u);       // 0.5292 rounds up
    EXPECT_EQ(driver->MicrosecondsFromSamples(44100), 1000000u);
}

TEST_F(GeometryTest, UniqueIdsStartFromTheTickCountAndSkipZero)
{
    // Tick count 0x1000005: the seed is its low 24 bits.
    machine.RunFor(static_cast<platform::Time>(0x1000005) * KeQueryTimeIncrement());
    AsDriver([&] {
        // The first id is the seed itself, and the next call adds one.
        EXPECT_EQ(driver->NewUniqueId(), 5u);
        EXPECT_EQ(driver->NewUniqueId(), 6u);
    });
}

}  // namespace
