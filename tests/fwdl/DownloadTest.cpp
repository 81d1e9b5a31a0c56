// Firmware downloads through the exports on the real driver and the simulated device, on the
// virtual clock: the whole image in blocks of the device's transfer size with their numbers, the
// zero-length block, manifestation and the device back in its normal firmware with the new image;
// the exports refused while the download runs; polling budgets; a device that does not come
// back; the status never showing success before the end; unloading during a download.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ApiFixture.h"
#include "DfuDevice.h"
#include "Library.h"
#include "ZeluDeviceSet.h"

using namespace fwdltest;
namespace dfu = devsim::dfu;

namespace {

struct Sample {
    unsigned bytes;
    unsigned total;
    uint32_t status;
};

class DownloadTest : public ApiFixture {
protected:
    // Plugs a device whose DFU functional descriptor gives `transferSize`.
    void UseTransferSize(uint16_t transferSize)
    {
        devsim::DeviceDescription description = devsim::DefaultDevice::Description();
        description.dfu->transferSize = transferSize;
        ReplugWith(description);
    }

    // On the program's thread: the first device of the set opened by `object`.
    static void OpenFirst(quel_fwdl::ZeluDeviceSet& set, quel_fwdl::DfuDevice& object)
    {
        ASSERT_EQ(set.Enumerate(ZEL_USB_INTERFACE_STRING), 0u);
        ASSERT_EQ(object.OpenDevice(set.List(), &kInterfaceClass, 0), 0u);
    }

    // On the program's thread: `image` reserved, copied in and its download started.
    static void StartDownloadOf(quel_fwdl::DfuDevice& object, const std::vector<uint8_t>& image)
    {
        ASSERT_EQ(object.ReserveFirmware(static_cast<uint32_t>(image.size())), 0u);
        std::memcpy(object.Firmware(), image.data(), image.size());
        ASSERT_EQ(object.StartFirmwareDownload(static_cast<uint32_t>(image.size())), 0u);
    }

    // An image of exactly `size` bytes with a DFU suffix for this device.
    std::vector<uint8_t> Image(size_t size, uint16_t vendor = 0x1234, uint16_t product = 0x5678)
    {
        zldimage::Spec spec;
        spec.suffix = true;
        spec.suffixVendor = vendor;
        spec.suffixProduct = product;
        const size_t fixed = zldimage::kHeaderSizeV1 + spec.infoText.size() + zldimage::kSuffixLength;
        spec.data.resize(size - fixed);
        for (size_t i = 0; i < spec.data.size(); ++i)
            spec.data[i] = static_cast<uint8_t>(i * 7 + 3);
        std::vector<uint8_t> bytes = zldimage::Build(spec);
        EXPECT_EQ(bytes.size(), size);
        return bytes;
    }

    // Starts the download of `path` and polls its status every `everyMs` until it is final, as
    // the upgrade program does; `whileRunning` runs once at the first "in progress" answer that
    // shows blocks under way (part of the file sent): the device is open in its download mode
    // then, not between the worker's close and re-open around the detach, when exports that
    // check for an open device first answer that none is. Every answer is kept; the result is
    // StartDownload's.
    template <class F>
    uint32_t RunDownload(const std::string& path, uint32_t everyMs, F whileRunning)
    {
        uint32_t started = 1;
        OnProgramThread([&] {
            started = api.StartDownload(path.c_str(), 0);
            if (started != 0)
                return;
            bool first = true;
            for (int i = 0; i < 100000; ++i) {
                Sample s{};
                s.status = api.GetDownloadStatus(&s.bytes, &s.total);
                samples.push_back(s);
                if (s.status != ZELUFWDL_STATUS_IN_PROGRESS) {
                    // Whoever sees the final code may close the device at once.
                    closedAfterFinal = api.CloseDevice();
                    return;
                }
                if (first && s.bytes > 0 && s.bytes < s.total) {
                    whileRunning();
                    first = false;
                }
                Sleep(everyMs);
            }
            ADD_FAILURE() << "the download never ended";
        });
        return started;
    }
    uint32_t RunDownload(const std::string& path, uint32_t everyMs = 1)
    {
        return RunDownload(path, everyMs, [] {});
    }
    uint32_t FinalStatus() const { return samples.empty() ? 0xFFFFFFFF : samples.back().status; }
    size_t StatusRequestsAfterFirstDownload()
    {
        size_t n = 0;
        bool counting = false;
        for (const auto& r : device->Requests()) {
            if (devsim::TypeOf(r.setup) != devsim::usb::kTypeClass)
                continue;
            if (IsDownload(r))
                counting = true;
            else if (counting && devsim::IsIn(r.setup) && r.setup.bRequest == dfu::kGetStatus)
                ++n;
            else if (counting && !devsim::IsIn(r.setup))
                return n - 1;  // the polling is over: the status request before the abort is the
                               // start of taking the device back to dfuIDLE
        }
        return n;
    }

    // Threads the library started in the program's process (worker, tracking window).
    size_t LibraryThreads()
    {
        const std::string all = machine.GetScheduler().DescribeThreads();
        const std::string name = host->Process().ImageName() + " thread";
        size_t n = 0;
        for (size_t at = all.find(name); at != std::string::npos; at = all.find(name, at + 1))
            ++n;
        return n;
    }

    std::vector<Sample> samples;
    uint32_t closedAfterFinal = 0xFFFFFFFF;
};

TEST_F(DownloadTest, TheWholeFileGoesInBlocksOfTheTransferSizeAndTheDeviceRunsTheNewImage)
{
    UseTransferSize(64);
    const std::vector<uint8_t> image = Image(1000);
    const std::string path = WriteImage(image);
    EnumerateAndOpen();
    device->ClearRequests();
    ASSERT_EQ(RunDownload(path), 0u);

    const std::vector<devsim::ControlRecord> blocks = Downloads();
    ASSERT_EQ(blocks.size(), 17u);
    std::vector<uint8_t> received;
    for (size_t i = 0; i < blocks.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(blocks[i].setup.wValue, i) << "block numbers from 0";
        EXPECT_EQ(blocks[i].setup.wIndex, 0);
        EXPECT_EQ(blocks[i].setup.wLength, i < 15 ? 64u : i == 15 ? 40u : 0u);
        received.insert(received.end(), blocks[i].data.begin(), blocks[i].data.end());
    }
    EXPECT_EQ(received, image) << "header and suffix included";

    ASSERT_GE(samples.size(), 3u);
    unsigned last = 0;
    for (const Sample& s : samples) {
        if (s.status == ZELUFWDL_STATUS_IN_PROGRESS) {
            EXPECT_TRUE(s.bytes % 64 == 0 || s.bytes == 1000) << s.bytes;
            EXPECT_EQ(s.total, 1000u);
        }
        EXPECT_GE(s.bytes, last);
        last = s.bytes;
    }
    EXPECT_EQ(samples.back().status, 0u);
    EXPECT_EQ(samples.back().bytes, 1000u);
    EXPECT_EQ(closedAfterFinal, 0u) << "the worker had ended when its final code showed";

    EXPECT_FALSE(device->InDfuMode());
    EXPECT_EQ(device->DownloadedImage(), image);
    EXPECT_EQ(device->ImageStarts(), 1u);
}

TEST_F(DownloadTest, LargeTransferSizesGiveBlocksOf4096)
{
    UseTransferSize(8192);
    const std::vector<uint8_t> image = Image(9000);
    const std::string path = WriteImage(image);
    EnumerateAndOpen();
    device->ClearRequests();
    ASSERT_EQ(RunDownload(path), 0u);
    const std::vector<devsim::ControlRecord> blocks = Downloads();
    ASSERT_EQ(blocks.size(), 4u);
    EXPECT_EQ(blocks[0].setup.wLength, 4096);
    EXPECT_EQ(blocks[1].setup.wLength, 4096);
    EXPECT_EQ(blocks[2].setup.wLength, 808);
    EXPECT_EQ(blocks[3].setup.wLength, 0);
    EXPECT_EQ(FinalStatus(), 0u);
    EXPECT_EQ(device->DownloadedImage(), image);
}

TEST_F(DownloadTest, WhileTheDownloadRunsTheExportsThatWouldDisturbItRefuseAndTheDeviceInfoAnswers)
{
    devsim::DfuBehaviour slow;
    slow.pollTimeoutMs = 50;
    device->SetDfuBehaviour(slow);
    const std::string path = WriteImage(Image(4000));
    EnumerateAndOpen();
    std::vector<uint32_t> refused;
    unsigned bytes = 0, total = 0;
    uint32_t status = 0;
    ZELUFWDL_DEVICE_INFO info{};
    ASSERT_EQ(RunDownload(path, 1, [&] {
                  char buffer[16];
                  char* text = buffer;
                  refused = {api.CloseDevice(),
                             api.SetTimeout(1, 10),
                             api.EnableLogging((kLogFolder + "x.log").c_str()),
                             api.StartDownload(path.c_str(), 0),
                             api.SetSerialNumber("X"),
                             api.GetSerialNumber(&text, sizeof(buffer)),
                             api.OpenDevice(0)};
                  status = api.GetDownloadStatus(&bytes, &total);
                  // A program refreshing its list meanwhile gets the open device's identity (a
                  // field the download is re-reading may read 0).
                  EXPECT_EQ(api.GetDeviceInfo(0, &info), 0u);
              }),
              0u);
    EXPECT_EQ(refused, std::vector<uint32_t>(7, ZELUFWDL_DOWNLOAD_IN_PROGRESS));
    EXPECT_TRUE(info.VendorId == 0x1234 || info.VendorId == 0) << info.VendorId;
    EXPECT_EQ(status, ZELUFWDL_STATUS_IN_PROGRESS);
    EXPECT_EQ(total, 4000u);
    EXPECT_EQ(FinalStatus(), 0u);
}

TEST_F(DownloadTest, TheDeviceReceivesTheCheckedFileEvenWhenTheFileChangesDuringTheDownload)
{
    devsim::DfuBehaviour slow;
    slow.pollTimeoutMs = 50;
    device->SetDfuBehaviour(slow);
    UseTransferSize(64);
    device->SetDfuBehaviour(slow);
    const std::vector<uint8_t> checked = Image(1000);
    const std::string path = WriteImage(checked);
    EnumerateAndOpen();
    device->ClearRequests();
    // Once StartDownload has checked the file, it is replaced by one of the same length that no
    // check would pass (every byte changed, CRCs included).
    std::vector<uint8_t> other = checked;
    for (auto& b : other)
        b = static_cast<uint8_t>(~b);
    ASSERT_EQ(RunDownload(path, 1, [&] { WriteImage(other); }), 0u);
    ASSERT_GE(samples.size(), 2u) << "the file changed while the download ran";
    EXPECT_EQ(FinalStatus(), 0u);
    std::vector<uint8_t> received;
    for (const auto& block : Downloads())
        received.insert(received.end(), block.data.begin(), block.data.end());
    EXPECT_EQ(received, checked);
    EXPECT_EQ(device->DownloadedImage(), checked);
}

TEST_F(DownloadTest, PollingBudgetsEndABusyDeviceWithAPollTimeOut)
{
    struct Case {
        uint32_t pollMs;
        size_t statusRequests;  // after the first block: the first answer, one per sleep, the last
    };
    for (const Case c : {Case{100, 11}, Case{1000, 2}, Case{5000, 2}}) {
        SCOPED_TRACE(c.pollMs);
        devsim::DfuBehaviour busy;
        busy.busyAnswers = devsim::kAlways;
        busy.pollTimeoutMs = c.pollMs;
        device->SetDfuBehaviour(busy);
        samples.clear();
        EnumerateAndOpen();
        device->ClearRequests();
        const platform::Time start = machine.Now();
        ASSERT_EQ(RunDownload(WriteImage(Image(600))), 0u);
        EXPECT_EQ(FinalStatus(), ZELUFWDL_POLL_TIMEOUT);
        EXPECT_EQ(samples.back().bytes, 0u);
        EXPECT_EQ(StatusRequestsAfterFirstDownload(), c.statusRequests);
        if (c.pollMs == 100) {
            EXPECT_GE(machine.Now() - start, platform::Milliseconds(900)) << "nine sleeps of 100 ms";
        }
        // The device stays in DFU mode; make it start afresh for the next case.
        ReplugWith(devsim::DefaultDevice::Description());
    }
}

TEST_F(DownloadTest, ABusyDeviceThatAsksForNoPollWaitStillEndsWithAPollTimeOutWithinTheBudget)
{
    // bwPollTimeout 0: each status request still costs the budget its least step, so the
    // default second of polling ends the block instead of polling for ever.
    devsim::DfuBehaviour busy;
    busy.busyAnswers = devsim::kAlways;
    busy.pollTimeoutMs = 0;
    device->SetDfuBehaviour(busy);
    const std::string path = WriteImage(Image(600));
    EnumerateAndOpen();
    device->ClearRequests();
    const platform::Time start = machine.Now();
    ASSERT_EQ(RunDownload(path, 20), 0u);
    const platform::Time took = machine.Now() - start;
    ASSERT_FALSE(samples.empty());
    for (size_t i = 0; i + 1 < samples.size(); ++i)
        EXPECT_EQ(samples[i].status, ZELUFWDL_STATUS_IN_PROGRESS) << "answer " << i;
    EXPECT_EQ(FinalStatus(), ZELUFWDL_POLL_TIMEOUT);
    EXPECT_EQ(samples.back().bytes, 0u);
    EXPECT_EQ(Downloads().size(), 1u) << "the first block never ended";
    const size_t polls = StatusRequestsAfterFirstDownload();
    EXPECT_GE(polls, 900u) << "a millisecond a poll over the 1000 ms budget";
    EXPECT_LE(polls, 1001u);
    EXPECT_LT(took, platform::Seconds(2)) << "the switch into DFU mode and one budget of polling";
}

TEST_F(DownloadTest, ADeviceWithATransferSizeOfZeroEndsWithInvalidDeviceDataBeforeAnyBlock)
{
    UseTransferSize(0);
    const std::string path = WriteImage(Image(600));
    EnumerateAndOpen();
    device->ClearRequests();
    ASSERT_EQ(RunDownload(path), 0u);
    ASSERT_FALSE(samples.empty());
    for (size_t i = 0; i + 1 < samples.size(); ++i)
        EXPECT_EQ(samples[i].status, ZELUFWDL_STATUS_IN_PROGRESS) << "answer " << i;
    EXPECT_EQ(FinalStatus(), ZELUFWDL_INVALID_DEVICE_DATA);
    EXPECT_EQ(samples.back().bytes, 0u);
    EXPECT_TRUE(Downloads().empty()) << "no DNLOAD of any length";
}

TEST_F(DownloadTest, ADeviceThatNeverReturnsEndsWithAReopenTimeOutAndNoSuccessInBetween)
{
    devsim::DfuBehaviour gone;
    gone.comesBack = false;
    device->SetDfuBehaviour(gone);
    const std::string path = WriteImage(Image(1000));
    EnumerateAndOpen();
    host->Run([&] { ASSERT_EQ(api.SetTimeout(ZELUFWDL_TIMEOUT_REOPEN, 2000), 0u); });
    ASSERT_EQ(RunDownload(path, 20), 0u);
    ASSERT_FALSE(samples.empty());
    for (size_t i = 0; i + 1 < samples.size(); ++i)
        EXPECT_EQ(samples[i].status, ZELUFWDL_STATUS_IN_PROGRESS) << "answer " << i;
    EXPECT_EQ(samples.back().status, ZELUFWDL_REOPEN_TIMEOUT);
    EXPECT_EQ(samples.back().bytes, 0u);
    EXPECT_EQ(samples.back().total, 0u);
    EXPECT_EQ(closedAfterFinal, ZELUFWDL_NO_OPEN_DEVICE) << "the failed re-open closed the device";
}

TEST_F(DownloadTest, AFileForAnotherDeviceIsRefusedBeforeAnythingIsSent)
{
    struct Case {
        uint16_t vendor, product;
        uint32_t result;
    };
    EnumerateAndOpen();
    for (const Case c : {Case{0x1234, 0x5679, ZELUFWDL_INVALID_FILE_FORMAT},
                         Case{0x1235, 0xFFFF, ZELUFWDL_INVALID_FILE_FORMAT},
                         Case{0xFFFF, 0x5679, ZELUFWDL_INVALID_FILE_FORMAT}}) {
        device->ClearRequests();
        const std::string path = WriteImage(Image(500, c.vendor, c.product));
        host->Run([&] {
            EXPECT_EQ(api.StartDownload(path.c_str(), 0), c.result);
            unsigned bytes = 1, total = 1;
            EXPECT_EQ(api.GetDownloadStatus(&bytes, &total), 0u);
        });
        EXPECT_TRUE(Downloads().empty());
        EXPECT_EQ(device->DfuDetaches(), 0u);
    }
    // 0xFFFF stands for any device.
    ASSERT_EQ(RunDownload(WriteImage(Image(500, 0xFFFF, 0xFFFF))), 0u);
    EXPECT_EQ(FinalStatus(), 0u);
}

TEST_F(DownloadTest, ManifestationEndsInWaitResetOrIdleAndATimeOutStillResetsTheDevice)
{
    struct Case {
        const char* what;
        uint8_t attributes;
        uint32_t manifestAnswers;
        uint32_t manifestationTimeout;
        uint32_t final;
        bool newImage;
        uint32_t manifestSyncAnswers = 0;
    };
    constexpr uint8_t kTolerant = dfu::kAttrCanDownload | dfu::kAttrManifestationTolerant;
    const Case cases[] = {
        {"not tolerant: wait-reset at once", dfu::kAttrCanDownload, 0, 70000, 0, true},
        {"tolerant: manifest, then idle", kTolerant, 3, 70000, 0, true},
        {"tolerant: budget used up", kTolerant, 3, 15, ZELUFWDL_MANIFESTATION_TIMEOUT, false},
        {"tolerant: manifest-sync twice, manifest, then idle", kTolerant, 1, 70000, 0, true, 2},
        {"tolerant: manifest-sync past the budget", kTolerant, 1, 35, ZELUFWDL_MANIFESTATION_TIMEOUT, false,
         devsim::kAlways},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        devsim::DeviceDescription description = devsim::DefaultDevice::Description();
        description.dfu->attributes = c.attributes;
        ReplugWith(description);
        devsim::DfuBehaviour behaviour;
        behaviour.manifestAnswers = c.manifestAnswers;
        behaviour.manifestSyncAnswers = c.manifestSyncAnswers;
        device->SetDfuBehaviour(behaviour);
        samples.clear();
        const std::vector<uint8_t> image = Image(700);
        EnumerateAndOpen();
        host->Run([&] { ASSERT_EQ(api.SetTimeout(ZELUFWDL_TIMEOUT_MANIFESTATION, c.manifestationTimeout), 0u); });
        ASSERT_EQ(RunDownload(WriteImage(image)), 0u);
        EXPECT_EQ(FinalStatus(), c.final);
        EXPECT_EQ(device->DownloadedImage() == image, c.newImage);
        EXPECT_FALSE(c.final == 0 && device->InDfuMode()) << "reset into the normal firmware";
        host->Run([&] { api.CloseDevice(); });
    }
}

// A state the manifestation does not expect ends it with 46; the device is still reset.
TEST_F(DownloadTest, AnUnexpectedStateInTheManifestationEndsItWithItsCodeAndTheDeviceIsReset)
{
    bool ended = false;
    bool answered = false;
    device->SetRequestHandler([&](const devsim::SetupPacket& setup,
                                  std::span<uint8_t> data) -> std::optional<devsim::ControlReply> {
        if (devsim::TypeOf(setup) != devsim::usb::kTypeClass)
            return std::nullopt;
        if (!devsim::IsIn(setup) && setup.bRequest == dfu::kDnload && setup.wLength == 0)
            ended = true;
        else if (ended && !answered && devsim::IsIn(setup) && setup.bRequest == dfu::kGetStatus && data.size() >= 6) {
            answered = true;
            const uint8_t uploadIdle[6] = {0, 0, 0, 0, 9, 0};
            std::copy(std::begin(uploadIdle), std::end(uploadIdle), data.begin());
            return devsim::ControlReply{devsim::WireStatus::Ok, 6};
        }
        return std::nullopt;
    });
    const std::string log = kLogFolder + "manifestation.log";
    host->Run([&] { ASSERT_EQ(api.EnableLogging(log.c_str()), 0u); });
    EnumerateAndOpen();
    const uint32_t resets = device->BusResets();
    ASSERT_EQ(RunDownload(WriteImage(Image(700))), 0u);
    EXPECT_TRUE(answered);
    EXPECT_EQ(FinalStatus(), ZELUFWDL_UNEXPECTED_DFU_STATE);
    EXPECT_EQ(device->BusResets() - resets, 2u) << "into DFU mode, and the reset phase";
    host->Run([&] { ASSERT_EQ(api.EnableLogging(nullptr), 0u); });
    const std::string text = ReadFile(log);
    EXPECT_NE(text.find("Download: invalid DFU state dfuUPLOAD_IDLE"), std::string::npos);
    EXPECT_NE(text.find("Download: download finished with status 0x0000002E."), std::string::npos)
        << "the manifestation's own code\n" << text;
    device->SetRequestHandler(nullptr);
}

TEST_F(DownloadTest, UnloadingDuringADownloadReturnsAtOnceAndTheWorkerEndsTheLibraryAsItFinishes)
{
    // A wait in DllMain for the worker would hang on Windows: the stand-in reports it.
    RecordViolations();
    devsim::DfuBehaviour slow;
    slow.pollTimeoutMs = 600;
    device->SetDfuBehaviour(slow);
    const std::vector<uint8_t> image = Image(8000);
    const std::string path = WriteImage(image);
    EnumerateAndOpen();
    host->Run([&] { ASSERT_EQ(api.StartDownload(path.c_str(), 0), 0u); });
    machine.RunFor(platform::Seconds(2));
    ASSERT_TRUE(device->InDfuMode());
    const uint32_t blocksBefore = device->DownloadBlocks();
    ASSERT_GT(blocksBefore, 0u);
    ASSERT_LT(blocksBefore, 8u);
    const platform::Time before = machine.Now();
    FreeTheLibrary();
    EXPECT_EQ(machine.Now(), before) << "the unload waited for nothing";
    EXPECT_FALSE(Verifier().Has(platform::Check::Deadlock));
    EXPECT_NE(quel_fwdl::gLibrary, nullptr) << "the worker's own load keeps the library";
    EXPECT_GE(LibraryThreads(), 1u);

    OnProgramThread([&] {
        for (int i = 0; i < 600 && quel_fwdl::gLibrary; ++i)
            Sleep(100);
    });
    EXPECT_EQ(quel_fwdl::gLibrary, nullptr) << "the worker's end was the library's last free";
    EXPECT_EQ(LibraryThreads(), 0u) << machine.GetScheduler().DescribeThreads();
    EXPECT_EQ(device->DownloadedImage(), image) << "the download went on to its end";
    EXPECT_FALSE(device->InDfuMode());
}

TEST_F(DownloadTest, AStopEndsTheWorkersWaitForADeviceThatDoesNotComeBackAtOnce)
{
    devsim::DfuBehaviour gone;
    gone.comesBack = false;
    device->SetDfuBehaviour(gone);
    const std::vector<uint8_t> image = Image(600);
    InProgram<quel_fwdl::ZeluDeviceSet> set(*host);
    InProgram<quel_fwdl::DfuDevice> object(*host);
    host->Run([&] {
        OpenFirst(*set, *object);
        if (!HasFatalFailure())
            StartDownloadOf(*object, image);
    });
    machine.RunFor(platform::Seconds(1));
    ASSERT_TRUE(object->IsRunning()) << "waiting for the device to come back (60 s)";
    const platform::Time before = machine.Now();
    host->Run([&] {
        EXPECT_EQ(object->StopThreadAndWait(), 0u);
        EXPECT_FALSE(object->IsRunning());
        EXPECT_EQ(object->DownloadStatus().Status(), ZELUFWDL_STATUS_IN_PROGRESS) << "a stop leaves the status";
        object.ResetHere();
        set->Clear();
    });
    EXPECT_LT(machine.Now() - before, platform::Milliseconds(200));
}

// A stop that comes before the worker begins to wait for the device's return (the moment where a
// wake-up could be lost) still ends that wait at once: the stop stays set until the worker ends.
class StoppedBeforeReopen : public quel_fwdl::DfuDevice {
public:
    uint32_t CloseAndReopen(bool wait, uint32_t timeoutMs) override
    {
        RequestStop();
        stoppedAt = platform::Machine::Current().Now();
        return DfuDevice::CloseAndReopen(wait, timeoutMs);
    }
    void OnThreadEnd() override
    {
        endedAt = platform::Machine::Current().Now();
        DfuDevice::OnThreadEnd();
    }
    platform::Time stoppedAt{};
    platform::Time endedAt{};
};

TEST_F(DownloadTest, AStopBeforeTheWaitForTheDeviceBeginsStillEndsItAtOnce)
{
    devsim::DfuBehaviour gone;
    gone.comesBack = false;
    device->SetDfuBehaviour(gone);
    const std::vector<uint8_t> image = Image(600);
    InProgram<quel_fwdl::ZeluDeviceSet> set(*host);
    InProgram<StoppedBeforeReopen> object(*host);
    host->Run([&] {
        OpenFirst(*set, *object);
        if (!HasFatalFailure())
            StartDownloadOf(*object, image);
    });
    OnProgramThread([&] {
        for (int i = 0; i < 100 && object->IsRunning(); ++i)
            Sleep(100);
    });
    host->Run([&] {
        ASSERT_FALSE(object->IsRunning()) << "still waiting for the device (60 s)";
        EXPECT_LT(object->endedAt - object->stoppedAt, platform::Milliseconds(200));
        EXPECT_EQ(object->DownloadStatus().Status(), ZELUFWDL_STATUS_IN_PROGRESS) << "a stop leaves the status";
        EXPECT_FALSE(object->IsOpen()) << "the cut-short re-open closed the device";
        set->Clear();
    });
}

// A download stopped half-way leaves the device in dfuDNLOAD_IDLE; the next download aborts that
// one and starts from its first block.
TEST_F(DownloadTest, ADownloadStartsOnADeviceLeftHalfWayThroughAnother)
{
    devsim::DfuBehaviour slow;
    slow.pollTimeoutMs = 600;
    device->SetDfuBehaviour(slow);
    const std::vector<uint8_t> image = Image(8000);
    InProgram<quel_fwdl::ZeluDeviceSet> set(*host);
    InProgram<quel_fwdl::DfuDevice> object(*host);
    const auto start = [&] { StartDownloadOf(*object, image); };
    host->Run([&] {
        OpenFirst(*set, *object);
        if (!HasFatalFailure())
            start();
    });
    machine.RunFor(platform::Seconds(2));
    ASSERT_GT(device->DownloadBlocks(), 0u);
    host->Run([&] { EXPECT_EQ(object->StopThreadAndWait(), 0u); });
    ASSERT_TRUE(device->InDfuMode());

    device->SetDfuBehaviour(devsim::DfuBehaviour{});
    host->Run(start);
    OnProgramThread([&] {
        for (int i = 0; i < 1000 && object->IsRunning(); ++i)
            Sleep(10);
    });
    host->Run([&] {
        EXPECT_EQ(object->DownloadStatus().Status(), 0u);
        object->Close();
        set->Clear();
    });
    EXPECT_EQ(device->DownloadedImage(), image);
    EXPECT_FALSE(device->InDfuMode());
}

// The device object with probes in the worker's own steps: what a caller of the exports could see
// at that moment.
class ProbedDevice : public quel_fwdl::DfuDevice {
public:
    uint32_t Close() override
    {
        const uint32_t result = DfuDevice::Close();
        if (IsRunning())
            statusAfterWorkersClose = DownloadStatus().Status();
        return result;
    }
    void OnThreadEnd() override
    {
        statusAtThreadEnd = DownloadStatus().Status();
        DfuDevice::OnThreadEnd();
    }
    uint32_t statusAfterWorkersClose = 0xFFFFFFFF;
    uint32_t statusAtThreadEnd = 0xFFFFFFFF;
};

TEST_F(DownloadTest, TheStatusStaysInProgressUntilTheWorkerHasEnded)
{
    struct Case {
        const char* what;
        bool comesBack;
        uint32_t final;
    };
    for (const Case c : {Case{"a device that never returns", false, ZELUFWDL_REOPEN_TIMEOUT},
                         Case{"a good download", true, 0}}) {
        SCOPED_TRACE(c.what);
        ReplugWith(devsim::DefaultDevice::Description());
        devsim::DfuBehaviour behaviour;
        behaviour.comesBack = c.comesBack;
        device->SetDfuBehaviour(behaviour);
        const std::vector<uint8_t> image = Image(600);
        InProgram<quel_fwdl::ZeluDeviceSet> set(*host);
        InProgram<ProbedDevice> object(*host);
        host->Run([&] {
            OpenFirst(*set, *object);
            if (HasFatalFailure())
                return;
            object->SetTimeout(ZELUFWDL_TIMEOUT_REOPEN, 2000);
            StartDownloadOf(*object, image);
        });
        OnProgramThread([&] {
            for (int i = 0; i < 1000 && object->IsRunning(); ++i)
                Sleep(10);
        });
        host->Run([&] {
            EXPECT_FALSE(object->IsRunning());
            EXPECT_EQ(object->statusAtThreadEnd, ZELUFWDL_STATUS_IN_PROGRESS) << "no final code before the end";
            if (!c.comesBack) {
                EXPECT_EQ(object->statusAfterWorkersClose, ZELUFWDL_STATUS_IN_PROGRESS) << "not 0: no success shown";
            }
            EXPECT_EQ(object->DownloadStatus().Status(), c.final);
            object->Close();
            set->Clear();
        });
    }
}

// The device object itself: a start that fails after the status went to "in progress" puts it
// back, and leaves tracking free for the next start.
TEST_F(DownloadTest, AFailedStartDoesNotLeaveTheStatusInProgress)
{
    host->Run([&] {
        quel_fwdl::ZeluDeviceSet set;
        ASSERT_EQ(set.Enumerate(ZEL_USB_INTERFACE_STRING), 0u);
        quel_fwdl::DfuDevice object;
        ASSERT_EQ(object.OpenDevice(set.List(), &kInterfaceClass, 0), 0u);
        ASSERT_EQ(object.ReserveFirmware(100), 0u);
        EXPECT_EQ(object.StartFirmwareDownload(0), ZELUFWDL_INVALID_PARAMETER);
        EXPECT_EQ(object.StartFirmwareDownload(101), ZELUFWDL_INVALID_PARAMETER);
        ASSERT_EQ(object.StartPnPTracking(), 0u);  // tracking taken: the start cannot have it
        EXPECT_EQ(object.StartFirmwareDownload(100), ZELUFWDL_OPERATION_FAILED);
        EXPECT_EQ(object.DownloadStatus().Status(), 0u);
        EXPECT_EQ(object.DownloadStatus().TotalBytes(), 0u);
        EXPECT_FALSE(object.IsRunning());
        object.Close();
    });
}

// A download thread that cannot be started: the start fails with 31, and the object is left as
// before it (no "in progress", no tracking, nothing running), so a later start can run.
class ThreadlessDevice : public quel_fwdl::DfuDevice {
public:
    uint32_t StartThread() override { return refuse ? ZELUFWDL_INTERNAL_ERROR : DfuDevice::StartThread(); }
    bool refuse = true;
};

TEST_F(DownloadTest, AThreadThatCannotStartLeavesTheDeviceObjectUsable)
{
    const std::vector<uint8_t> image = Image(600);
    host->Run([&] {
        quel_fwdl::ZeluDeviceSet set;
        ASSERT_EQ(set.Enumerate(ZEL_USB_INTERFACE_STRING), 0u);
        ThreadlessDevice object;
        ASSERT_EQ(object.OpenDevice(set.List(), &kInterfaceClass, 0), 0u);
        ASSERT_EQ(object.ReserveFirmware(static_cast<uint32_t>(image.size())), 0u);
        std::memcpy(object.Firmware(), image.data(), image.size());
        EXPECT_EQ(object.StartFirmwareDownload(static_cast<uint32_t>(image.size())), ZELUFWDL_OPERATION_FAILED);
        EXPECT_EQ(object.DownloadStatus().Status(), 0u) << "not in progress for ever";
        EXPECT_FALSE(object.IsRunning());
        EXPECT_FALSE(object.IsTracking());
        object.refuse = false;
        EXPECT_EQ(object.StartFirmwareDownload(static_cast<uint32_t>(image.size())), 0u);
        for (int i = 0; i < 1000 && object.IsRunning(); ++i)
            Sleep(10);
        EXPECT_EQ(object.DownloadStatus().Status(), 0u);
        object.Close();
        set.Clear();
    });
    EXPECT_EQ(device->DownloadedImage(), image);
}

}  // namespace
