// The library's exports on the real driver and the simulated device, loaded as the upgrade
// program loads them: the version, the argument checks in their order, enumeration, device
// information, open and close, the image file's details and the time-outs.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ApiFixture.h"

using namespace fwdltest;

namespace {

using ExportsTest = ApiFixture;

// The calls run in a fixed order because the later ones lean on the state the earlier ones leave:
// no successful enumeration yet, no device open, no log file. Where two refusals are possible at
// once, the code returned shows which check comes first. StartDownload with a null name answers
// ZELUFWDL_INVALID_PARAMETER although no device is open either; only with a name given does it
// answer ZELUFWDL_NO_OPEN_DEVICE.
TEST_F(ExportsTest, ChecksComeFirstAndRefuseWithTheirCodes)
{
    host->Run([&] {
        EXPECT_EQ(api.GetApiVersion(), 0x00010001u);
        ZELUFWDL_ZLD_FILE_INFO info;
        EXPECT_EQ(api.GetZldFileInfo("C:\\x.zld", nullptr), ZELUFWDL_INVALID_PARAMETER);
        // The fill makes the zeroing visible. Without it the record could hold zeros by chance and
        // the comparison below would prove nothing.
        std::memset(&info, 0xEE, sizeof(info));
        EXPECT_EQ(api.GetZldFileInfo(nullptr, &info), ZELUFWDL_INVALID_PARAMETER);
        const ZELUFWDL_ZLD_FILE_INFO zero{};
        EXPECT_EQ(std::memcmp(&info, &zero, sizeof(info)), 0) << "the record is zeroed before the name check";

        // 77 is a marker that no call here should leave behind: the refused call with a null
        // interface text must still write 0 to the count, so a caller that ignores the result
        // loops over no devices.
        unsigned count = 77;
        EXPECT_EQ(api.EnumerateDevices(kInterfaceText, nullptr), ZELUFWDL_INVALID_PARAMETER);
        EXPECT_EQ(api.EnumerateDevices(nullptr, &count), ZELUFWDL_INVALID_PARAMETER);
        EXPECT_EQ(count, 0u);
        // Before any enumeration every index is out of range.
        ZELUFWDL_DEVICE_INFO deviceInfo;
        EXPECT_EQ(api.GetDeviceInfo(0, &deviceInfo), ZELUFWDL_INVALID_DEVICE_INDEX);
        EXPECT_EQ(api.OpenDevice(0), ZELUFWDL_INVALID_DEVICE_INDEX);
        // Index 0 is out of range here as well, so this code shows that the null record is noticed
        // before the index is looked at.
        EXPECT_EQ(api.GetDeviceInfo(0, nullptr), ZELUFWDL_INVALID_PARAMETER);
        count = 77;
        // The interface text lacks its braces and so does not parse, which is a failure. The
        // well-formed GUID in the next call matches no interface, which is a success with a count
        // of 0.
        EXPECT_EQ(api.EnumerateDevices("49F4A1FF-55DD-4d45-9743-7B623EFF0361", &count), ZELUFWDL_ENUMERATION_FAILED);
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(api.EnumerateDevices("{00000000-0000-0000-0000-000000000001}", &count), 0u);
        EXPECT_EQ(count, 0u);

        EXPECT_EQ(api.SetTimeout(3, 5), ZELUFWDL_INVALID_TIMEOUT_INDEX);
        EXPECT_EQ(api.SetTimeout(-1, 5), ZELUFWDL_INVALID_TIMEOUT_INDEX);
        // Index 2 is the highest one accepted, as 3 is refused above, and a time-out of 0 is a
        // valid value rather than an error.
        EXPECT_EQ(api.SetTimeout(2, 0), 0u);
        EXPECT_EQ(api.CloseDevice(), ZELUFWDL_NO_OPEN_DEVICE);
        EXPECT_EQ(api.StartDownload(nullptr, 0), ZELUFWDL_INVALID_PARAMETER);
        // This test writes no such image, yet the answer is about the device: the open device is
        // checked before a missing file could be reported.
        EXPECT_EQ(api.StartDownload("C:\\x.zld", 0), ZELUFWDL_NO_OPEN_DEVICE);
        EXPECT_EQ(api.SetSerialNumber(nullptr), ZELUFWDL_INVALID_PARAMETER);
        EXPECT_EQ(api.SetSerialNumber("123"), ZELUFWDL_NO_OPEN_DEVICE);
        char buffer[8];
        char* text = buffer;
        char* none = nullptr;
        // The export takes a pointer to the caller's buffer pointer, so there are three ways to
        // pass no room: no pointer, a pointer to null, and a length of 0. The fourth call passes
        // all three checks and only then meets the missing device.
        EXPECT_EQ(api.GetSerialNumber(nullptr, 8), ZELUFWDL_INVALID_PARAMETER);
        EXPECT_EQ(api.GetSerialNumber(&none, 8), ZELUFWDL_INVALID_PARAMETER);
        EXPECT_EQ(api.GetSerialNumber(&text, 0), ZELUFWDL_INVALID_PARAMETER);
        EXPECT_EQ(api.GetSerialNumber(&text, 8), ZELUFWDL_NO_OPEN_DEVICE);
        unsigned bytes = 0, total = 0;
        EXPECT_EQ(api.GetDownloadStatus(nullptr, &total), ZELUFWDL_INVALID_PARAMETER);
        EXPECT_EQ(api.GetDownloadStatus(&bytes, nullptr), ZELUFWDL_INVALID_PARAMETER);
        // Asking for the progress needs no open device; only the two pointers are checked.
        EXPECT_EQ(api.GetDownloadStatus(&bytes, &total), 0u);
        // An empty path is a failed request for a log file, unlike a null one, which switches
        // logging off and succeeds.
        EXPECT_EQ(api.EnableLogging(""), ZELUFWDL_LOGGING_FAILED);
        EXPECT_FALSE(quel_fwdl::gLogger.IsFileLogging());
    });
}

// Follows one device through the whole sequence of calls. Enumeration has to come first, since
// indexes refer to its result, and the device information is read both before and after the open
// to show that the two sources agree.
TEST_F(ExportsTest, TheDeviceIsEnumeratedDescribedOpenedAndClosed)
{
    const std::string serial = device->SerialNumber();
    host->Run([&] {
        unsigned count = 0;
        ASSERT_EQ(api.EnumerateDevices(kInterfaceText, &count), 0u);
        ASSERT_EQ(count, 1u);
        ZELUFWDL_DEVICE_INFO info;
        ASSERT_EQ(api.GetDeviceInfo(0, &info), 0u);
        EXPECT_EQ(info.VendorId, 0x1234);
        EXPECT_EQ(info.ProductId, 0x5678);
        // The record holds UTF-16 text and the device's serial number is a byte string, so it is
        // widened character by character. That is a true conversion only for ASCII serial numbers.
        EXPECT_EQ(std::u16string(info.SerialNumber), std::u16string(serial.begin(), serial.end()));
        ZELUFWDL_DEVICE_INFO other;
        std::memset(&other, 0xEE, sizeof(other));
        EXPECT_EQ(api.GetDeviceInfo(1, &other), ZELUFWDL_INVALID_DEVICE_INDEX);
        EXPECT_EQ(other.VendorId, 0) << "zeroed before the index check";
        EXPECT_EQ(api.OpenDevice(1), ZELUFWDL_INVALID_DEVICE_INDEX);

        ASSERT_EQ(api.OpenDevice(0), 0u);
        // The second open is refused without disturbing the first: the information and close calls
        // below still find the device open.
        EXPECT_EQ(api.OpenDevice(0), ZELUFWDL_DEVICE_ALREADY_OPEN);
        ZELUFWDL_DEVICE_INFO open;
        ASSERT_EQ(api.GetDeviceInfo(0, &open), 0u);  // from the open device
        EXPECT_EQ(open.VendorId, info.VendorId);
        EXPECT_EQ(open.ProductId, info.ProductId);
        EXPECT_EQ(std::u16string(open.SerialNumber), std::u16string(info.SerialNumber));
        // Both start at 1 so that the zeros have to come from the call. No download has been
        // started on this device.
        unsigned bytes = 1, total = 1;
        EXPECT_EQ(api.GetDownloadStatus(&bytes, &total), 0u);
        EXPECT_EQ(bytes + total, 0u);
        EXPECT_EQ(api.CloseDevice(), 0u);
        // A second close finds nothing, which proves that the first one really gave the device up.
        EXPECT_EQ(api.CloseDevice(), ZELUFWDL_NO_OPEN_DEVICE);

        // A failed enumeration leaves no devices: the last one's indexes no longer hold.
        count = 7;
        EXPECT_EQ(api.EnumerateDevices("49F4A1FF-55DD-4d45-9743-7B623EFF0361", &count), ZELUFWDL_ENUMERATION_FAILED);
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(api.GetDeviceInfo(0, &info), ZELUFWDL_INVALID_DEVICE_INDEX);
        EXPECT_EQ(api.OpenDevice(0), ZELUFWDL_INVALID_DEVICE_INDEX);
    });
}

// Builds one good image and three damaged copies, each made to fail at a different stage, so that
// every refusal code can be traced to a single cause. The files are written before the program's
// thread reads them through the export.
TEST_F(ExportsTest, AnImageFilesDetailsAndItsRefusals)
{
    zldimage::Spec spec;
    spec.date = "20240115";
    spec.time = "102030";
    spec.vendorId = 0x123456;  // bytes 56 34 12
    spec.suffix = true;
    const std::vector<uint8_t> good = zldimage::Build(spec);
    std::vector<uint8_t> headerCrc = good;
    // Flipping the bit, sealing the header and flipping it back leaves byte 44 as it was, but the
    // stored checksum now belongs to the flipped content. The header therefore differs from the
    // good one in its checksum alone.
    headerCrc[44] ^= 1;
    zldimage::SealHeader(headerCrc, 1);
    headerCrc[44] ^= 1;
    headerCrc.resize(headerCrc.size() - zldimage::kSuffixLength);  // no suffix: the header decides
    std::vector<uint8_t> suffixCrc = good;
    // The DFU suffix ends with its CRC, so flipping a bit in the last byte damages the stored CRC
    // and leaves the image data before it untouched.
    suffixCrc[suffixCrc.size() - 1] ^= 1;
    const std::string goodPath = WriteImage(good, "good.zld");
    const std::string headerPath = WriteImage(headerCrc, "header.zld");
    const std::string suffixPath = WriteImage(suffixCrc, "suffix.zld");
    // Fifteen bytes can be opened but end before the details can be read, which separates a read
    // failure from the open failure of the missing file.
    const std::string shortPath = WriteImage(std::vector<uint8_t>(good.begin(), good.begin() + 15), "short.zld");
    host->Run([&] {
        ZELUFWDL_ZLD_FILE_INFO info;
        ASSERT_EQ(api.GetZldFileInfo(goodPath.c_str(), &info), 0u);
        EXPECT_EQ(std::string(info.SoftwareDate), "20240115");
        EXPECT_EQ(std::string(info.SoftwareTime), "102030");
        // The record gives the vendor number with its highest byte first, the reverse of the file:
        // 56 34 12 in the image becomes 12 34 56, so element 0 is 0x12 and element 2 is 0x56.
        EXPECT_EQ(info.VendorId[0], 0x12);
        EXPECT_EQ(info.VendorId[2], 0x56);
        EXPECT_EQ(std::string(info.InfoText), spec.infoText);
        // The same record is passed to each call without being cleared in between, so the export
        // itself has to wipe what the good file left.
        EXPECT_EQ(api.GetZldFileInfo(headerPath.c_str(), &info), ZELUFWDL_HEADER_CRC_ERROR);
        EXPECT_EQ(info.ModelId, 0u) << "a refused file leaves the record zero";
        EXPECT_EQ(api.GetZldFileInfo(suffixPath.c_str(), &info), ZELUFWDL_DFU_SUFFIX_CRC_ERROR);
        EXPECT_EQ(api.GetZldFileInfo((kFirmwareFolder + "missing.zld").c_str(), &info), ZELUFWDL_FILE_OPEN_FAILED);
        EXPECT_EQ(api.GetZldFileInfo(shortPath.c_str(), &info), ZELUFWDL_FILE_READ_FAILED);
    });
}

// Measures lock waiting in the machine's simulated time. One thread enters the serial-number write
// at `start`, a second one calls two exports 500 ms later, and the moments at which they return
// show which of them had to wait.
TEST_F(ExportsTest, TheVersionAnswersWhileAnotherThreadIsInsideAnExport)
{
    // A serial-number write that waits for a device that never comes back holds the API lock
    // for the whole re-open time-out.
    devsim::DfuBehaviour gone;
    gone.comesBack = false;
    device->SetDfuBehaviour(gone);
    EnumerateAndOpen();
    // The re-open time-out fixes how long the lock is held, and the 2000 ms checked at the end is
    // this value. The two have to change together.
    host->Run([&] { ASSERT_EQ(api.SetTimeout(ZELUFWDL_TIMEOUT_REOPEN, 2000), 0u); });
    uint32_t written = 1;
    const platform::Time start = machine.Now();
    platform::MachineThread* writer = machine.GetScheduler().CreateThread(
        "program", &host->Process(), false, [&] { written = api.SetSerialNumber("NEW-SERIAL"); });
    // Gives the writer time to enter its export and take the lock. If the second thread ran at
    // once, it might get the lock first and the test would show nothing.
    machine.RunFor(platform::Milliseconds(500));
    platform::Time versionAt = 0;
    platform::Time statusAt = 0;
    OnProgramThread([&] {
        EXPECT_EQ(api.GetApiVersion(), 0x00010001u);
        versionAt = machine.Now();
        unsigned bytes = 0, total = 0;
        // The result is ignored on purpose, as only the moment of the return matters here.
        api.GetDownloadStatus(&bytes, &total);  // waits for the lock
        statusAt = machine.Now();
    });
    // The writer stores its result in a local of this test, so it must have ended before `written`
    // is read and before the test returns.
    Join(writer);
    EXPECT_EQ(written, ZELUFWDL_REOPEN_TIMEOUT);
    // The version call starts at 500 ms and must be back before 600 ms, far short of the 2000 ms
    // for which the lock is held. The status call cannot return before those 2000 ms are over.
    EXPECT_LT(versionAt - start, platform::Milliseconds(600));
    EXPECT_GE(statusAt - start, platform::Milliseconds(2000));
    host->Run([&] { EXPECT_EQ(api.CloseDevice(), ZELUFWDL_NO_OPEN_DEVICE) << "the failed re-open closed it"; });
}

}  // namespace

namespace {

// Two kinds of refusal are logged differently. A bad time-out index is found after the entry line
// is written, so entry, error and exit all appear; a null file name is found before it, so the
// error stands alone.
TEST_F(ExportsTest, TheLogShowsEntryAndExitButOnlyTheErrorOfAFailedCheck)
{
    const std::string log = kLogFolder + "api.log";
    host->Run([&] {
        ASSERT_EQ(api.EnableLogging(log.c_str()), 0u);
        EXPECT_EQ(api.SetTimeout(3, 5), ZELUFWDL_INVALID_TIMEOUT_INDEX);
        ZELUFWDL_ZLD_FILE_INFO info;
        EXPECT_EQ(api.GetZldFileInfo(nullptr, &info), ZELUFWDL_INVALID_PARAMETER);
        EXPECT_EQ(api.CloseDevice(), ZELUFWDL_NO_OPEN_DEVICE);
        // A null path switches logging off, but the call still logs its own entry first, which is
        // why that line is among the expected ones. With the file closed, it can be read back
        // whole.
        ASSERT_EQ(api.EnableLogging(nullptr), 0u);
    });
    const std::string text = ReadFile(log);
    for (const char* expected :
         {"ZELUFWDL_EnableLogging: Logfile 'C:\\Logs\\api.log' enabled.", "ZELUFWDL_SetTimeout( 3, 5 )",
          "ZELUFWDL_SetTimeout: unexpected timeout parameter 3", "ZELUFWDL_SetTimeout returning 0x0000001C",
          "ZELUFWDL_GetZldFileInfo: parameter 'ZldFileName' is NULL", "ZELUFWDL_CloseDevice()",
          "ZELUFWDL_CloseDevice: No open device found.", "ZELUFWDL_CloseDevice returning 0x0000000F",
          "ZELUFWDL_EnableLogging('NULL')"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    // The search text includes the opening bracket and quote because the error line also begins
    // with the export's name; the name alone would match it.
    EXPECT_EQ(text.find("ZELUFWDL_GetZldFileInfo('"), std::string::npos) << "a failed check writes no entry";
    EXPECT_EQ(text.find("ZELUFWDL_GetZldFileInfo returning"), std::string::npos);
}

// Two programs of one machine load the library; their processes share its state (one host
// process runs the whole machine): it is built at the first load and lives until the last program
// frees the library, so the first program's free leaves the second one working.
// The last free gives back what the library took in the process: the device-setup library and
// the log file.
TEST_F(ExportsTest, UnloadingReleasesTheSetupLibraryAndClosesTheLogFile)
{
    const std::string log = kLogFolder + "unload.log";
    host->Run([&] {
        ASSERT_EQ(api.EnableLogging(log.c_str()), 0u);
        unsigned count = 0;
        ASSERT_EQ(api.EnumerateDevices(kInterfaceText, &count), 0u);
        HMODULE setup = nullptr;
        ASSERT_TRUE(GetModuleHandleExA(0, "setupapi.dll", &setup)) << "loaded by the enumeration";
        // GetModuleHandleExA with no flags adds a reference to the module. Unless it is given
        // back, the device-setup library would stay loaded after the unload and the check below
        // would fail.
        FreeLibrary(setup);
    });
    FreeTheLibrary();
    host->Run([&] {
        HMODULE setup = nullptr;
        EXPECT_FALSE(GetModuleHandleExA(0, "setupapi.dll", &setup));
    });
    EXPECT_FALSE(quel_fwdl::gLogger.IsFileLogging());
    const std::string text = ReadFile(log);
    EXPECT_NE(text.find("DLL_PROCESS_DETACH"), std::string::npos) << text;
    // Nothing more reaches the file once it is closed.
    quel_fwdl::gLogger.Log(quel_fwdl::LOG_ERROR, "after the unload\n");
    // `text` was read before this late entry, so equality shows that the entry was dropped and not
    // merely delayed.
    EXPECT_EQ(ReadFile(log), text);
}

// The second process loads the library before the first one frees it, so the use count goes from 1
// to 2 and back to 1 without touching 0. Reversing these steps would only test a fresh load.
TEST_F(ExportsTest, TheStateLivesUntilTheLastProgramFreesTheLibrary)
{
    platform::Process& second = machine.CreateProcess("QuelUsbFwUpgrade.exe");
    HMODULE secondModule = nullptr;
    decltype(&ZELUFWDL_EnumerateDevices) enumerate = nullptr;
    decltype(&ZELUFWDL_OpenDevice) open = nullptr;
    decltype(&ZELUFWDL_CloseDevice) close = nullptr;
    machine.RunInProcess(second, "second program", [&] {
        secondModule = LoadLibraryA(kLibraryPath.c_str());
        ASSERT_NE(secondModule, nullptr);
        Find(secondModule, "ZELUFWDL_EnumerateDevices", &enumerate);
        Find(secondModule, "ZELUFWDL_OpenDevice", &open);
        Find(secondModule, "ZELUFWDL_CloseDevice", &close);
    });
    // A failed ASSERT inside the lambda leaves only the lambda, so the pointer is checked again
    // here before the code below calls through it.
    ASSERT_NE(enumerate, nullptr);
    FreeTheLibrary();  // the first program ends its use
    machine.RunInProcess(second, "second program", [&] {
        unsigned count = 0;
        EXPECT_EQ(enumerate(kInterfaceText, &count), 0u);
        EXPECT_EQ(count, 1u);
        EXPECT_EQ(open(0), 0u);
        EXPECT_EQ(close(), 0u);
        EXPECT_TRUE(FreeLibrary(secondModule));
    });
    // The last free took the state; a new load builds it afresh.
    LoadLibrary();
    host->Run([&] {
        unsigned count = 0;
        EXPECT_EQ(api.EnumerateDevices(kInterfaceText, &count), 0u);
        EXPECT_EQ(count, 1u);
    });
}

}  // namespace

namespace {

std::string VersionString(const std::vector<char>& block, const char* query)
{
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(block.data(), query, &value, &length) || length == 0)
        return "<none>";
    return std::string(static_cast<const char*>(value), length - 1);
}

}  // namespace

// A client reads the library file's version resource as the file-properties page does: the fixed
// part's versions, the translation and the three entries of its own.
TEST_F(ExportsTest, TheLibraryFileCarriesItsVersionResource)
{
    host->Run([&] {
        DWORD handle = 77;
        const DWORD size = GetFileVersionInfoSizeA(kLibraryPath.c_str(), &handle);
        ASSERT_GT(size, 0u);
        EXPECT_EQ(handle, 0u);
        std::vector<char> block(size);
        // One byte too few must be refused with an error, not answered with a cut block.
        // GetLastError is read straight after, before another call can change it.
        EXPECT_FALSE(GetFileVersionInfoA(kLibraryPath.c_str(), 0, size - 1, block.data()));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
        ASSERT_TRUE(GetFileVersionInfoA(kLibraryPath.c_str(), 0, size, block.data()));

        void* value = nullptr;
        UINT length = 0;
        ASSERT_TRUE(VerQueryValueA(block.data(), "\\", &value, &length));
        ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
        VS_FIXEDFILEINFO fixed;
        // Copied out because the block is a plain char buffer; reading it through a structure
        // pointer would rely on its alignment.
        std::memcpy(&fixed, value, sizeof(fixed));
        EXPECT_EQ(fixed.dwSignature, VS_FFI_SIGNATURE);
        // The high word is the major number and the low word the minor one, so 6.17 is 0x00060011.
        // The two LS halves hold the remaining parts, both 0.
        EXPECT_EQ(fixed.dwFileVersionMS, (6u << 16) | 17u);
        EXPECT_EQ(fixed.dwFileVersionLS, 0u);
        EXPECT_EQ(fixed.dwProductVersionMS, (6u << 16) | 17u);
        EXPECT_EQ(fixed.dwProductVersionLS, 0u);

        ASSERT_TRUE(VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &value, &length));
        ASSERT_EQ(length, sizeof(DWORD));
        DWORD translation = 0;
        std::memcpy(&translation, value, sizeof(translation));
        char prefix[64];
        // The low word of the translation is the language and the high word the code page, and the
        // block's name wants the language first. A value of 0x04B00409, for example, would give
        // "040904b0".
        std::snprintf(prefix, sizeof(prefix), "\\StringFileInfo\\%04x%04x\\", translation & 0xFFFFu, translation >> 16);
        const std::string strings = prefix;

        // The API version the entry gives is the one the export answers.
        const uint32_t answered = api.GetApiVersion();
        EXPECT_EQ(VersionString(block, (strings + "API Version").c_str()),
                  std::to_string(answered >> 16) + "." + std::to_string(answered & 0xFFFFu));
        // The comparison above would still pass if the export and the resource changed together;
        // the literal pins the version itself.
        EXPECT_EQ(VersionString(block, (strings + "API Version").c_str()), "1.1");
        EXPECT_EQ(VersionString(block, (strings + "BuildType").c_str()), "release");
        EXPECT_EQ(VersionString(block, (strings + "Platform").c_str()),
                  sizeof(void*) == 8 ? "Windows x64" : "Windows x86");
        EXPECT_EQ(VersionString(block, (strings + "NoSuchEntry").c_str()), "<none>");
        EXPECT_EQ(VersionString(block, "\\StringFileInfo\\04070000\\BuildType"), "<none>") << "another language";

        // A file of another width (or none) has no version resource here.
        const std::string other = kLibraryFolder + (sizeof(void*) == 8 ? "quel_usb_fwdl.dll" : "quel_usb_fwdl_x64.dll");
        // The name is chosen by pointer size so that it is the one this build does not use.
        EXPECT_EQ(GetFileVersionInfoSizeA(other.c_str(), &handle), 0u);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
    });
}
