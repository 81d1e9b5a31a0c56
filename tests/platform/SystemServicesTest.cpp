// What the Win32 stand-in gives a library beside device files: the tick count with its 32-bit
// wrap, Sleep and the local time on the machine clock, profile files, files by name, libraries
// loaded by name with their entry points, and the device-setup calls' answers to bad arguments.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "MachineTest.h"
#include "dbt.h"
#include "objbase.h"
#include "platform/machine/ModuleRegistry.h"
#include "platform/win32/Drive.h"
#include "platform/win32/ProfileText.h"
#include "platform/win32/System.h"
#include "setupapi.h"
#include "windows.h"
#include "winprocess.h"

using testsupport::MachineTest;

namespace {

// Exercises the Win32 calls that a simulated machine offers to a library: time, profile files,
// file names, module loading, registry keys, class ids, device setup and device notifications.
// SetUp creates one process and the host directory behind C:\Data; most tests then hand a lambda
// to InApp, which runs it inside that process, and check results there or after it returns. The
// module tests load images registered at namespace scope, whose entry points report through
// globals. Those globals outlive a test, so each test resets them before loading.
class SystemServicesTest : public MachineTest {
protected:
    void SetUp() override
    {
        app = &machine.CreateProcess("app.exe");
        std::string host;
        // HostPathOf maps a Windows path to the place on the host that stands behind it. The
        // directory is made on the host itself, and create_directories accepts one that already
        // exists.
        ASSERT_TRUE(platform::win32::HostPathOf("C:\\Data", &host));
        std::filesystem::create_directories(host);
    }

    // Runs the body as code of the app process and returns once it has finished, so callers can
    // check its effects straight away. An ASSERT that fails inside the body leaves only the
    // lambda; the rest of the test after InApp still runs.
    template <class F>
    void InApp(F body)
    {
        machine.RunInProcess(*app, "app", body);
    }

    // Reads the host file directly, not through the calls under test, and in binary mode so that
    // CR LF pairs stay visible. A file that cannot be opened yields empty text, so a comparison
    // with the expected contents fails.
    std::string HostText(const char* windowsPath)
    {
        std::string host;
        EXPECT_TRUE(platform::win32::HostPathOf(windowsPath, &host));
        std::ifstream in(host, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    platform::Process* app = nullptr;
};

TEST_F(SystemServicesTest, TickCountCountsMillisecondsFromItsBootValueAndWrapsIn32Bits)
{
    // The boot value lies 0x100 (256) ms before the 32-bit wrap: 255 ms of sleep reach 0xFFFFFFFF
    // and one more gives 0.
    platform::win32::SetTickCountAtBoot(machine, 0xFFFFFF00u);
    InApp([&] {
        EXPECT_EQ(GetTickCount(), 0xFFFFFF00u);
        Sleep(0x100 - 1);
        EXPECT_EQ(GetTickCount(), 0xFFFFFFFFu);
        Sleep(1);
        EXPECT_EQ(GetTickCount(), 0u);
        const DWORD before = GetTickCount();
        Sleep(250);
        // Unsigned 32-bit subtraction gives the elapsed time even if the count wraps between the
        // two readings.
        EXPECT_EQ(GetTickCount() - before, 250u);
    });
    // Only the sleeps move the clock: 255 + 1 + 250 = 506 ms.
    EXPECT_EQ(machine.Now(), platform::Milliseconds(0x100 + 250));
}

TEST_F(SystemServicesTest, LocalTimeIsTheMachinesSystemTimeFromItsBoot)
{
    // 13:04:05.067 as milliseconds since midnight, 47045067. The machine boots at midnight on 1
    // January 2026, so the span reads back as the time of day.
    machine.RunFor(platform::Milliseconds(((13 * 60 + 4) * 60 + 5) * 1000LL + 67));
    InApp([&] {
        SYSTEMTIME now{};
        GetLocalTime(&now);
        EXPECT_EQ(now.wYear, 2026);
        EXPECT_EQ(now.wMonth, 1);
        EXPECT_EQ(now.wDay, 1);
        EXPECT_EQ(now.wDayOfWeek, 4);  // a Thursday
        EXPECT_EQ(now.wHour, 13);
        EXPECT_EQ(now.wMinute, 4);
        EXPECT_EQ(now.wSecond, 5);
        EXPECT_EQ(now.wMilliseconds, 67);
        // The low byte of GetVersion holds the major version.
        EXPECT_EQ(GetVersion() & 0xFF, 6u);
    });
}

// The profile text that the file calls read, made from memory: line ends of either kind and a
// last line without one, names in any case with blanks around them, quoted values, a section that
// ends at the next header (only the first section of a name is read), keys before any section.
TEST(ProfileTextTest, ReadsKeysFromTextAsTheFileCallsDo)
{
    // The text holds Main twice, in different case, to show that Late and Last in the second one
    // are not found. "Orphan" stands before any header and cannot be reached through an empty
    // section name either.
    const platform::win32::ProfileText text(
        "Orphan=1\r\n[ Main ]\r\n Key = \"quoted value\" \nEmpty=\n[Other]\nkey=other\n[main]\nLate=no\nLast=end");
    struct Case {
        const char* section;
        const char* key;
        bool found;
        // Compared only when found is true; the entries that expect no match leave it empty.
        const char* value;
    } cases[] = {
        {"main", "KEY", true, "quoted value"}, {"Main", "Empty", true, ""},   {"Other", "Key", true, "other"},
        {"Main", "Late", false, ""},           {"main", "Last", false, ""},   {"", "Orphan", false, ""},
        {"Missing", "Key", false, ""},
    };
    for (const Case& c : cases) {
        // Names the section and key in a failure message, as all cases share the same checks.
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        std::string value;
        EXPECT_EQ(text.Find(c.section, c.key, &value), c.found);
        if (c.found) {
            EXPECT_EQ(value, c.value);
        }
    }
}

TEST_F(SystemServicesTest, ProfileStringsReadKeysIgnoringCaseAndWritesKeepTheRestOfTheFile)
{
    InApp([&] {
        const char* file = "C:\\Data\\Settings.ini";
        // Sixteen bytes including the terminator, enough for each value read whole in this test.
        char value[16];
        // No file: the default, without its trailing blanks.
        EXPECT_EQ(GetPrivateProfileStringA("Main", "Key", "dflt  ", value, sizeof(value), file), 4u);
        EXPECT_STREQ(value, "dflt");
        // Reading from a missing file returns the default without creating the file.
        EXPECT_EQ(GetFileAttributesA(file), INVALID_FILE_ATTRIBUTES);

        // The first write creates the file together with its section header.
        ASSERT_TRUE(WritePrivateProfileStringA("Main", "Key", "one", file));
        ASSERT_TRUE(WritePrivateProfileStringA("Other", "Size", "256000", file));
        // MAIN matches the existing [Main], so the key goes to the end of that section, ahead of
        // [Other], and no second header appears.
        ASSERT_TRUE(WritePrivateProfileStringA("MAIN", "second", "two", file));
        // KEY replaces the value of Key in place; the spelling of the first write stays in the
        // file.
        ASSERT_TRUE(WritePrivateProfileStringA("main", "KEY", "uno", file));
        EXPECT_EQ(HostText(file), "[Main]\r\nKey=uno\r\nsecond=two\r\n[Other]\r\nSize=256000\r\n");

        EXPECT_EQ(GetPrivateProfileStringA("mAiN", "Second", "", value, sizeof(value), file), 3u);
        EXPECT_STREQ(value, "two");
        // A value is cut to the buffer; a missing key reads as the default.
        EXPECT_EQ(GetPrivateProfileStringA("Other", "Size", "", value, 4, file), 3u);
        EXPECT_STREQ(value, "256");
        // A null default counts as an empty one.
        EXPECT_EQ(GetPrivateProfileStringA("Other", "Missing", nullptr, value, sizeof(value), file), 0u);
        EXPECT_STREQ(value, "");
        // A null value deletes the key.
        ASSERT_TRUE(WritePrivateProfileStringA("Main", "Key", nullptr, file));
        // Only the line of the deleted key goes; its section header and the other keys keep their
        // order.
        EXPECT_EQ(HostText(file), "[Main]\r\nsecond=two\r\n[Other]\r\nSize=256000\r\n");
    });
}

TEST_F(SystemServicesTest, FilesByNameReportTheirSizeAndAreDeletedAndRenamed)
{
    InApp([&] {
        const char* file = "C:\\Data\\log.txt";
        const char* moved = "C:\\Data\\log.bak";
        ASSERT_TRUE(WritePrivateProfileStringA("A", "B", "C", file));  // "[A]", "B=C", CR LF each
        WIN32_FILE_ATTRIBUTE_DATA data{};
        ASSERT_TRUE(GetFileAttributesExA(file, GetFileExInfoStandard, &data));
        // "[A]" and "B=C" take three characters each plus two for CR LF: 5 + 5 = 10.
        EXPECT_EQ(data.nFileSizeLow, 10u);
        EXPECT_EQ(data.nFileSizeHigh, 0u);
        EXPECT_EQ(GetFileAttributesA("C:\\Data"), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));

        ASSERT_TRUE(MoveFileA(file, moved));
        EXPECT_EQ(GetFileAttributesA(file), INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
        // Recreates the source so that both names exist; MoveFileA then refuses to replace the
        // target, and both files stay.
        ASSERT_TRUE(WritePrivateProfileStringA("A", "B", "C", file));
        EXPECT_FALSE(MoveFileA(file, moved));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
        ASSERT_TRUE(DeleteFileA(moved));
        // The first delete removed the file, so the same call now fails on a missing name.
        EXPECT_FALSE(DeleteFileA(moved));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
        // DeleteFileA works on files only, so a directory is refused with ERROR_ACCESS_DENIED.
        EXPECT_FALSE(DeleteFileA("C:\\Data"));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        // Here the directory itself is missing, which gives ERROR_PATH_NOT_FOUND; a missing file
        // in an existing directory gives ERROR_FILE_NOT_FOUND, as above.
        EXPECT_FALSE(GetFileAttributesExA("C:\\Nowhere\\x", GetFileExInfoStandard, &data));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    });
}

TEST_F(SystemServicesTest, LibrariesLoadByNameInAnyCaseAndCountTheirLoads)
{
    // The export is hidden for this machine only, which lets a test play a system whose library
    // lacks the function.
    platform::win32::HideLibraryExport(machine, "setupapi", "SetupDiEnumDeviceInfo");
    InApp([&] {
        EXPECT_EQ(LoadLibraryA("nosuch.dll"), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
        HMODULE first = LoadLibraryA("setupapi.dll");
        ASSERT_NE(first, nullptr);
        // The extension may be left out and case does not matter. The same handle comes back, but
        // the load is counted, so two frees are needed below.
        EXPECT_EQ(LoadLibraryA("SETUPAPI"), first);
        char path[MAX_PATH];
        EXPECT_GT(GetModuleFileNameA(first, path, sizeof(path)), 0u);
        // A library loaded by its bare name reports a full path in the system directory.
        EXPECT_STREQ(path, "C:\\Windows\\System32\\setupapi.dll");
        // The looked-up address is the very function this test is linked against, so calling
        // either reaches the same code.
        EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(first, "SetupDiGetClassDevsA")),
                  reinterpret_cast<void*>(&SetupDiGetClassDevsA));
        EXPECT_EQ(GetProcAddress(first, "SetupDiEnumDeviceInfo"), nullptr);  // hidden on this machine
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
        EXPECT_EQ(GetProcAddress(first, "NoSuchFunction"), nullptr);

        EXPECT_TRUE(FreeLibrary(first));
        EXPECT_NE(GetProcAddress(first, "SetupDiGetClassDevsA"), nullptr);  // one load is left
        EXPECT_TRUE(FreeLibrary(first));
        // The second free matched the second load. From here the handle names no module, so a
        // lookup, a path query and another free all fail.
        EXPECT_EQ(GetProcAddress(first, "SetupDiGetClassDevsA"), nullptr);
        EXPECT_EQ(GetModuleFileNameA(first, path, sizeof(path)), 0u);
        EXPECT_FALSE(FreeLibrary(first));
    });
}

TEST_F(SystemServicesTest, Kernel32IsInEveryProcessForTheQueriesLookedUpAtRunTime)
{
    InApp([&] {
        // GetModuleHandleA adds no load, which is why nothing frees this handle.
        HMODULE kernel = GetModuleHandleA("KERNEL32.DLL");
        ASSERT_NE(kernel, nullptr);
        EXPECT_EQ(GetModuleHandleA("kernel32"), kernel);
        EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(kernel, "IsWow64Process")),
                  reinterpret_cast<void*>(&IsWow64Process));
        // Hiding takes effect on a module already in use: the same lookup that succeeded a moment
        // ago now fails.
        platform::win32::HideLibraryExport(machine, "kernel32", "IsWow64Process");
        EXPECT_EQ(GetProcAddress(kernel, "IsWow64Process"), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    });
}

// A library whose entry point records what it is told and refuses its attach when asked to.
std::vector<DWORD> gEntryCalls;
// What RecordingEntry returns for an attach; FALSE makes the load fail.
BOOL gAttachAnswer = TRUE;
// Only the attach answer can be refused; other reasons return TRUE. The reasons are stored in call
// order, so a test can compare the whole sequence.
BOOL RecordingEntry(HMODULE, DWORD reason, void*)
{
    gEntryCalls.push_back(reason);
    return reason == DLL_PROCESS_ATTACH ? gAttachAnswer : TRUE;
}
// Makes the library loadable by the name "recording". The entry point is found through the
// DLL_ENTRY_EXPORT item of the export table, where functions are stored as plain pointers.
const platform::ImageRegistrar gRecordingLibrary{platform::ModuleImage{
    "recording", platform::ModuleKind::Library, nullptr, {{DLL_ENTRY_EXPORT, reinterpret_cast<void*>(&RecordingEntry)}}}};

TEST_F(SystemServicesTest, ALibrarysEntryPointSeesTheFirstLoadAndTheLastFreeOfEachProcess)
{
    gEntryCalls.clear();
    gAttachAnswer = TRUE;
    InApp([&] {
        // Loaded by full path first, then by bare name: both reach the same module and count as
        // two loads.
        HMODULE library = LoadLibraryA("C:\\Apps\\recording.dll");
        ASSERT_NE(library, nullptr);
        EXPECT_EQ(LoadLibraryA("recording"), library);
        EXPECT_TRUE(FreeLibrary(library));
        // The second load and the first free call no entry point; attach belongs to the first load
        // and detach to the last free.
        EXPECT_EQ(gEntryCalls, std::vector<DWORD>{DLL_PROCESS_ATTACH});
        EXPECT_TRUE(FreeLibrary(library));
        EXPECT_EQ(gEntryCalls, (std::vector<DWORD>{DLL_PROCESS_ATTACH, DLL_PROCESS_DETACH}));

        // With the library fully unloaded, the next load attaches anew and meets the refusal.
        gAttachAnswer = FALSE;
        EXPECT_EQ(LoadLibraryA("recording"), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
        char path[MAX_PATH];
        EXPECT_EQ(GetModuleFileNameA(library, path, sizeof(path)), 0u) << "a refused attach leaves nothing loaded";
        EXPECT_FALSE(FreeLibrary(library));
    });
    // Put back because the variable is shared by all tests that load this library.
    gAttachAnswer = TRUE;
}

// A library that runs a worker thread: started at attach or by a call, joined at detach with or
// without limit, or holding a load of its own that it gives back as it ends.
struct WorkerLibrary {
    HANDLE thread = nullptr;
    // Manual-reset event that lets the worker routines finish; being manual-reset, one SetEvent
    // releases all threads that wait on it.
    HANDLE go = nullptr;
    // Copied from attaching by the worker as its routine begins, so true would mean that it ran
    // while the entry point was still busy.
    bool ranBeforeAttachReturned = false;
    bool attaching = false;
    // Set by the test before the free; the two fields below bring back what the wait in the detach
    // returned.
    DWORD detachWaitMs = INFINITE;
    DWORD detachWaitResult = 0;
    DWORD detachWaitError = 0;
    std::vector<DWORD> entryCalls;
};
// Shared by the entry point, the thread routines and the tests. A test assigns a fresh
// WorkerLibrary before loading, so no handles or results carry over.
WorkerLibrary gWorker;

DWORD WINAPI WorkerRoutine(LPVOID)
{
    gWorker.ranBeforeAttachReturned = gWorker.attaching;
    WaitForSingleObject(gWorker.go, INFINITE);
    return 0;
}
// Takes as its parameter a module handle whose load now belongs to this thread.
// FreeLibraryAndExitThread gives up the load and ends the thread in one call, so the thread does
// not return into code that its own free may have unloaded.
DWORD WINAPI HoldingWorkerRoutine(LPVOID module)
{
    WaitForSingleObject(gWorker.go, INFINITE);
    FreeLibraryAndExitThread(static_cast<HMODULE>(module), 0);
}
BOOL WorkerEntry(HMODULE, DWORD reason, void*)
{
    gWorker.entryCalls.push_back(reason);
    if (reason == DLL_PROCESS_ATTACH) {
        gWorker.attaching = true;
        // Created before the thread, whose routine waits on it.
        gWorker.go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        gWorker.thread = CreateThread(nullptr, 0, &WorkerRoutine, nullptr, 0, nullptr);
        // The pause gives the thread a real chance to run too early; without it the flag would
        // prove nothing.
        Sleep(50);  // the new thread cannot start its routine meanwhile
        gWorker.attaching = false;
    } else if (reason == DLL_PROCESS_DETACH && gWorker.thread) {
        // The event lets the routine return, but the thread also needs the loader lock to end, and
        // this detach holds it. The wait below therefore cannot succeed, whatever its limit.
        SetEvent(gWorker.go);
        gWorker.detachWaitResult = WaitForSingleObject(gWorker.thread, gWorker.detachWaitMs);
        // Read directly after the wait, before another call can change it.
        gWorker.detachWaitError = GetLastError();
    }
    return TRUE;
}
const platform::ImageRegistrar gWorkerLibrary{platform::ModuleImage{
    "worker", platform::ModuleKind::Library, nullptr, {{DLL_ENTRY_EXPORT, reinterpret_cast<void*>(&WorkerEntry)}}}};

TEST_F(SystemServicesTest, TheLoaderLockHoldsThreadsThatStartOrEndWhileAnEntryPointRuns)
{
    // The case without a limit makes the verifier report a deadlock on purpose, so findings are
    // recorded for the check at the end of each turn.
    RecordViolations();
    ExpectViolations();
    struct Case {
        const char* what;
        DWORD waitMs;
        DWORD result;
        bool deadlock;
    };
    // With a limit, the detach gives up after 200 ms and no deadlock is reported. Without one, the
    // machine sees that the wait cannot end and fails it instead of hanging.
    for (const Case c : {Case{"a wait with a limit times out", 200, WAIT_TIMEOUT, false},
                         Case{"a wait without limit never ends", INFINITE, WAIT_FAILED, true}}) {
        SCOPED_TRACE(c.what);
        Verifier().Clear();
        // The limit is set after the reset, which would otherwise put it back to INFINITE.
        gWorker = WorkerLibrary{};
        gWorker.detachWaitMs = c.waitMs;
        InApp([&] {
            HMODULE library = LoadLibraryA("worker.dll");
            ASSERT_NE(library, nullptr);
            EXPECT_FALSE(gWorker.ranBeforeAttachReturned) << "the thread waited for the attach to return";
            // Taken just before the free, so the difference covers the detach with its full 200 ms
            // wait.
            const platform::Time start = machine.Now();
            EXPECT_TRUE(FreeLibrary(library));
            EXPECT_EQ(gWorker.detachWaitResult, c.result);
            if (c.deadlock) {
                EXPECT_EQ(gWorker.detachWaitError, static_cast<DWORD>(ERROR_POSSIBLE_DEADLOCK));
            } else {
                EXPECT_GE(machine.Now() - start, platform::Milliseconds(200)) << "the thread could not end";
            }
            // Out of the entry point the thread ends.
            EXPECT_EQ(WaitForSingleObject(gWorker.thread, 1000), WAIT_OBJECT_0);
            // The entry point leaves both handles open, so they are closed here once the thread
            // has ended.
            CloseHandle(gWorker.thread);
            CloseHandle(gWorker.go);
        });
        EXPECT_EQ(Verifier().Has(platform::Check::Deadlock), c.deadlock);
    }
}

TEST_F(SystemServicesTest, AThreadHoldingALoadOfItsLibraryGivesItBackAsItEnds)
{
    gWorker = WorkerLibrary{};
    InApp([&] {
        HMODULE library = LoadLibraryA("C:\\Apps\\worker.dll");
        ASSERT_NE(library, nullptr);
        HMODULE held = nullptr;
        // With flags 0 a successful call adds a load. For a module that is not loaded it fails and
        // leaves a null handle.
        EXPECT_FALSE(GetModuleHandleExA(0, "notloaded.dll", &held));
        EXPECT_EQ(held, nullptr);
        // The library now has two loads, one for library and one for held.
        ASSERT_TRUE(GetModuleHandleExA(0, "C:\\Apps\\worker.dll", &held));
        EXPECT_EQ(held, library);
        // WorkerEntry joins only when this handle is set. The thread started at attach still waits
        // on the event and is released by the same SetEvent as the holder.
        gWorker.thread = nullptr;  // the detach has no thread to join
        // The load behind held passes to the new thread, so this test must not free it.
        HANDLE holder = CreateThread(nullptr, 0, &HoldingWorkerRoutine, held, 0, nullptr);
        // Drops the first of two loads, so no detach happens yet.
        EXPECT_TRUE(FreeLibrary(library));
        EXPECT_EQ(gWorker.entryCalls, std::vector<DWORD>{DLL_PROCESS_ATTACH}) << "the thread's load keeps it";
        // The holder wakes and frees the last load, so the detach runs on that thread rather than
        // on this one.
        SetEvent(gWorker.go);
        EXPECT_EQ(WaitForSingleObject(holder, 1000), WAIT_OBJECT_0);
        EXPECT_EQ(gWorker.entryCalls, (std::vector<DWORD>{DLL_PROCESS_ATTACH, DLL_PROCESS_DETACH}))
            << "the thread's end was the last free";
        EXPECT_FALSE(FreeLibrary(library));
        CloseHandle(holder);
        CloseHandle(gWorker.go);
    });
}

TEST_F(SystemServicesTest, RegistryKeysAreEnumeratedAndOnlyKeysWithoutSubkeysAreDeleted)
{
    InApp([&] {
        HKEY key = nullptr;
        // Creating the innermost key also creates the missing keys above it, so Beta exists
        // without a call of its own.
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test\\Beta\\Inner", 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(key);
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test\\Alpha", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &key, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(key);

        ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test", 0, KEY_READ, &key), ERROR_SUCCESS);
        std::vector<std::string> names;
        char name[8];
        DWORD chars = sizeof(name);
        // The count goes in as the buffer size and comes out as the name length without
        // terminator, so it must be reset each turn. After "Beta" it would be 4, too small for a
        // longer name.
        for (DWORD i = 0; RegEnumKeyExA(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
             ++i, chars = sizeof(name))
            names.emplace_back(name, chars);
        // Beta was created first, yet Alpha is listed first.
        EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "Beta"}));
        chars = 5;  // "Alpha" and its terminator need 6
        EXPECT_EQ(RegEnumKeyExA(key, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
        chars = sizeof(name);
        // Two subkeys have the indexes 0 and 1, so index 2 is the first past the end.
        EXPECT_EQ(RegEnumKeyExA(key, 2, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
        RegCloseKey(key);

        // Beta still holds Inner. Once Inner is deleted the same call succeeds, and a further one
        // finds no key.
        EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test\\Beta"), ERROR_ACCESS_DENIED);
        EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test\\Beta\\Inner"), ERROR_SUCCESS);
        EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test\\Beta"), ERROR_SUCCESS);
        EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test\\Beta"), ERROR_FILE_NOT_FOUND);
        // Deleting Beta leaves its sibling in place.
        EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test\\Alpha", 0, KEY_READ, &key), ERROR_SUCCESS);
        RegCloseKey(key);
    });
}

TEST_F(SystemServicesTest, ClassIdsTurnIntoTheirBracedUpperCaseTextAndBack)
{
    const GUID id = {0x0a1b2c3d, 0x4e5f, 0x6071, {0x82, 0x93, 0xa4, 0xb5, 0xc6, 0xd7, 0xe8, 0xf9}};
    WCHAR text[39];
    // The text has 38 characters and needs a 39th for the terminator; a buffer one short gives 0.
    EXPECT_EQ(StringFromGUID2(id, text, 38), 0);
    ASSERT_EQ(StringFromGUID2(id, text, 39), 39);
    // The first three fields print as numbers. The eight bytes that follow print in order, the
    // first two as a group of their own: 0x82, 0x93 become "8293".
    EXPECT_EQ(std::u16string(text), u"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}");
    GUID back{};
    ASSERT_EQ(CLSIDFromString(text, &back), NOERROR);
    EXPECT_TRUE(back == id);
}

TEST_F(SystemServicesTest, DeviceSetupCallsRefuseWhatTheyDoNotServeAndCheckRecordSizes)
{
    const GUID unused = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
    InApp([&] {
        // Without DIGCF_DEVICEINTERFACE the call is refused; the flag added below makes it
        // accepted.
        EXPECT_EQ(SetupDiGetClassDevsA(&unused, nullptr, nullptr, DIGCF_PRESENT), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));

        HDEVINFO set = SetupDiGetClassDevsA(&unused, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        ASSERT_NE(set, INVALID_HANDLE_VALUE);
        SP_DEVINFO_DATA device{};
        // The zeroed record has cbSize 0. The size is checked before the search, so the error is
        // about the record and not about missing devices.
        EXPECT_FALSE(SetupDiEnumDeviceInfo(set, 0, &device));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_USER_BUFFER));
        device.cbSize = sizeof(device);
        EXPECT_FALSE(SetupDiEnumDeviceInfo(set, 0, &device));  // no device of the class
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
        SP_DEVICE_INTERFACE_DATA deviceInterface{};
        deviceInterface.cbSize = sizeof(deviceInterface);
        EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &unused, 0, &deviceInterface));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
        // Counts the sets still open on the machine, which shows that the destroy below really
        // gives one back.
        EXPECT_EQ(platform::win32::DeviceInfoSetCount(machine), 1u);
        EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
        // The first destroy ended the handle, so a second one is refused and the count stays at 0.
        EXPECT_FALSE(SetupDiDestroyDeviceInfoList(set));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        EXPECT_EQ(platform::win32::DeviceInfoSetCount(machine), 0u);
    });
}

TEST_F(SystemServicesTest, DeviceNotificationsNeedAWindowAndAnInterfaceFilter)
{
    InApp([&] {
        WNDCLASSEXA windowClass{};
        windowClass.cbSize = sizeof(windowClass);
        windowClass.lpfnWndProc = &DefWindowProcA;
        windowClass.lpszClassName = "Listener";
        ASSERT_TRUE(RegisterClassExA(&windowClass));
        HWND window = CreateWindowExA(0, "Listener", "", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(window, nullptr);
        DEV_BROADCAST_DEVICEINTERFACE_A filter{};
        filter.dbcc_size = sizeof(filter);
        // A handle filter is the wrong kind here; only the type changes before the later calls.
        filter.dbcc_devicetype = DBT_DEVTYP_HANDLE;
        EXPECT_EQ(RegisterDeviceNotificationA(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        // The filter is valid by now, so the made-up window handle is the only reason left to
        // refuse.
        EXPECT_EQ(RegisterDeviceNotificationA(reinterpret_cast<HWND>(0x1234), &filter, DEVICE_NOTIFY_WINDOW_HANDLE),
                  nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
        HDEVNOTIFY notification = RegisterDeviceNotificationA(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
        ASSERT_NE(notification, nullptr);
        EXPECT_EQ(platform::win32::DeviceNotificationCount(machine), 1u);
        EXPECT_TRUE(UnregisterDeviceNotification(notification));
        // A registration can be taken back once; the repeated call fails.
        EXPECT_FALSE(UnregisterDeviceNotification(notification));
        EXPECT_EQ(platform::win32::DeviceNotificationCount(machine), 0u);
        // The window goes first, because a class cannot be unregistered while a window of it
        // exists.
        DestroyWindow(window);
        UnregisterClassA("Listener", nullptr);
    });
}

}  // namespace
