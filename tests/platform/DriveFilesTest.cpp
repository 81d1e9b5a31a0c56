// What a user-mode library finds of itself and of drive C:: files by Windows paths in any case,
// its own module path, recursive critical sections and class ids in their string form.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "MachineTest.h"
#include "objbase.h"
#include "platform/win32/Drive.h"
#include "wincrt.h"
#include "windows.h"

using testsupport::MachineTest;

namespace {

// Runs user-mode calls inside a simulated process and checks the answers the machine gives them.
// SetUp creates the process before each test of this fixture, and InApp hands a lambda to the
// machine to run in it, so the file, module and critical section calls have a process to act for.
// The critical section tests share state with threads they start, through file-level variables or
// a struct passed as context, and join those threads before the section is deleted. A second
// fixture repeats the locking test on machines with different processor counts.
class DriveFilesTest : public MachineTest {
protected:
    void SetUp() override { app = &machine.CreateProcess("app.exe"); }

    template <class F>
    void InApp(F body)
    {
        // Bodies capture the test's locals by reference, and a failed ASSERT inside one leaves
        // only the lambda, not the test around it.
        machine.RunInProcess(*app, "app", body);
    }

    platform::Process* app = nullptr;
};

std::string ReadAll(const char* path)
{
    FILE* file = nullptr;
    if (fopen_s(&file, path, "rt") != 0)
        return "<none>";
    char buffer[64] = {};
    std::string text = std::fgets(buffer, sizeof(buffer), file) ? buffer : "";
    std::fclose(file);
    return text;
}

TEST_F(DriveFilesTest, WindowsPathsFindTheirFilesOnDriveCWhateverTheirCase)
{
    InApp([&] {
        // Made on the host side first, since opening a file for writing creates the file but not
        // its directory.
        std::filesystem::create_directories(machine.DriveRoot() + "/Data");
        FILE* file = nullptr;
        ASSERT_EQ(fopen_s(&file, "C:\\Data\\Notes.TXT", "wt"), 0);
        std::fputs("hello\n", file);
        std::fclose(file);

        EXPECT_TRUE(std::filesystem::exists(machine.DriveRoot() + "/Data/Notes.TXT"));
        EXPECT_EQ(ReadAll("c:/DATA/notes.txt"), "hello\n");
        // A "." step in the path is accepted, whereas the ".." step in the list below is refused.
        EXPECT_EQ(ReadAll("C:\\Data\\.\\Notes.txt"), "hello\n");

        // Another drive, a path with no drive, a parent step and a path relative to the drive's
        // current directory are refused with the same error as a missing file.
        for (const char* refused : {"D:\\Data\\Notes.TXT", "Data\\Notes.TXT", "C:\\Data\\..\\Data\\Notes.TXT",
                                    "C:Notes.TXT", "C:\\Data\\Missing.txt"}) {
            SCOPED_TRACE(refused);
            EXPECT_EQ(fopen_s(&file, refused, "r"), ENOENT);
            // On the first pass the pointer still holds the stream closed above, so this shows
            // that a failed open resets it to null.
            EXPECT_EQ(file, nullptr);
        }
        // The file exists here, so the error comes from the null result pointer alone.
        EXPECT_EQ(fopen_s(nullptr, "C:\\Data\\Notes.TXT", "r"), EINVAL);
    });
}

// Text mode (the default) reads a line as Windows gives it, ended by the line feed alone, and
// writes each line end as a carriage return and line feed; binary mode moves the bytes as they are.
TEST_F(DriveFilesTest, TextModeTurnsLineEndsAndBinaryModeKeepsTheBytes)
{
    InApp([&] {
        std::filesystem::create_directories(machine.DriveRoot() + "/Data");
        FILE* file = nullptr;
        ASSERT_EQ(fopen_s(&file, "C:\\Data\\Lines.txt", "w"), 0);
        std::fputs("one\ntwo\n", file);
        std::fclose(file);
        ASSERT_EQ(fopen_s(&file, "C:\\Data\\Lines.txt", "rb"), 0);
        char raw[32] = {};
        // Eight characters were written and each of the two line feeds gained a carriage return: 8
        // + 2 = 10. Reading one byte less than the buffer keeps the final zero for the string
        // comparison.
        EXPECT_EQ(std::fread(raw, 1, sizeof(raw) - 1, file), 10u);
        EXPECT_STREQ(raw, "one\r\ntwo\r\n");
        std::fclose(file);

        ASSERT_EQ(fopen_s(&file, "C:\\Data\\Lines.txt", "wb"), 0);
        // Holds a lone carriage return inside a line, two in a row before a line feed, of which
        // one must stay, and one at the very end with nothing after it.
        std::fputs("a\r\nb\rc\r\r\nd\r", file);
        std::fclose(file);
        ASSERT_EQ(fopen_s(&file, "C:\\Data\\Lines.txt", "r"), 0);
        std::vector<std::string> lines;
        char line[32];
        while (std::fgets(line, sizeof(line), file))
            lines.push_back(line);
        std::fclose(file);
        // Only a carriage return right before a line feed goes.
        EXPECT_EQ(lines, (std::vector<std::string>{"a\n", "b\rc\r\n", "d\r"}));
    });
}

TEST_F(DriveFilesTest, ALibraryReadsItsOwnModulePathAndTheProgramsByNull)
{
    auto* library = reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x20000000));
    app->GetProgram().modulePath = "C:\\Apps\\app.exe";
    // The handle is a made-up number; this entry is what ties it to a path. The 0x30000000 used
    // below has no entry and so yields length 0 and an error.
    app->LibraryPaths()[library] = "C:\\Apps\\Lib\\lib.dll";
    InApp([&] {
        char path[MAX_PATH] = {};
        // The returned length leaves out the terminator: 12 characters up to the last backslash
        // plus 7 for the file name.
        EXPECT_EQ(GetModuleFileNameA(library, path, sizeof(path)), 19u);
        EXPECT_STREQ(path, "C:\\Apps\\Lib\\lib.dll");
        EXPECT_EQ(GetModuleFileNameA(nullptr, path, sizeof(path)), 15u);
        EXPECT_STREQ(path, "C:\\Apps\\app.exe");
        EXPECT_EQ(GetModuleFileNameA(reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x30000000)), path,
                                     sizeof(path)),
                  0u);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    });
}

// At file level because the thread function is started with a null context.
CRITICAL_SECTION gSection;
bool gEntered = false;

DWORD WINAPI EnterAndLeave(LPVOID)
{
    EnterCriticalSection(&gSection);
    gEntered = true;
    LeaveCriticalSection(&gSection);
    return 0;
}

TEST_F(DriveFilesTest, ACriticalSectionIsRecursiveAndHoldsOtherThreadsUntilItsLastLeave)
{
    // The flag outlives a single run of the test, so it is cleared each time.
    gEntered = false;
    InApp([&] {
        InitializeCriticalSection(&gSection);
        EnterCriticalSection(&gSection);
        EnterCriticalSection(&gSection);
        HANDLE other = CreateThread(nullptr, 0, &EnterAndLeave, nullptr, 0, nullptr);
        ASSERT_NE(other, nullptr);
        EXPECT_EQ(WaitForSingleObject(other, 10), static_cast<DWORD>(WAIT_TIMEOUT));
        // Two enters need two leaves: the first only takes the depth from 2 to 1, so the other
        // thread must still time out.
        LeaveCriticalSection(&gSection);
        EXPECT_EQ(WaitForSingleObject(other, 10), static_cast<DWORD>(WAIT_TIMEOUT));
        EXPECT_FALSE(gEntered);
        LeaveCriticalSection(&gSection);
        // Waiting for the thread's end makes the flag final and guarantees that nobody uses the
        // section when it is deleted.
        EXPECT_EQ(WaitForSingleObject(other, INFINITE), static_cast<DWORD>(WAIT_OBJECT_0));
        EXPECT_TRUE(gEntered);
        CloseHandle(other);
        // Free again: the owner takes it at once.
        EnterCriticalSection(&gSection);
        LeaveCriticalSection(&gSection);
        DeleteCriticalSection(&gSection);
    });
}

// On a machine of several processors the threads that share a critical section run at once: each
// add to the shared count is made by one of them alone.
class CriticalSectionTest : public MachineTest, public ::testing::WithParamInterface<unsigned> {
protected:
    CriticalSectionTest() : MachineTest(GetParam()) {}
};

// Lives on the test's stack while the threads hold its address, so it must outlast them. The
// section is unusable until the test initializes it, before the first thread starts.
struct SharedCount {
    CRITICAL_SECTION section;
    ULONG count = 0;  // guarded by the section alone
};

constexpr ULONG kAddsPerThread = 10000;

DWORD WINAPI AddUnderTheSection(LPVOID context)
{
    auto* shared = static_cast<SharedCount*>(context);
    for (ULONG i = 0; i < kAddsPerThread; ++i) {
        EnterCriticalSection(&shared->section);
        EnterCriticalSection(&shared->section);  // recursive, as a nested helper takes it
        // A separate read and write on a plain integer: if two threads were ever inside together,
        // an add could be lost and the total would fall short.
        shared->count = shared->count + 1;
        LeaveCriticalSection(&shared->section);
        LeaveCriticalSection(&shared->section);
    }
    return 0;
}

TEST_P(CriticalSectionTest, ThreadsOnSeveralProcessorsAddOneAtATime)
{
    platform::Process& app = machine.CreateProcess("app.exe");
    SharedCount shared;
    machine.RunInProcess(app, "app", [&] {
        InitializeCriticalSection(&shared.section);
        HANDLE threads[3];
        for (HANDLE& thread : threads) {
            thread = CreateThread(nullptr, 0, &AddUnderTheSection, &shared, 0, nullptr);
            ASSERT_NE(thread, nullptr);
        }
        // TRUE waits for all three threads, not just the first to end; only then may the section
        // go and the count be read without it.
        EXPECT_EQ(WaitForMultipleObjects(3, threads, TRUE, INFINITE), static_cast<DWORD>(WAIT_OBJECT_0));
        for (HANDLE thread : threads)
            CloseHandle(thread);
        DeleteCriticalSection(&shared.section);
    });
    // Three threads of 10000 adds each must give exactly 30000.
    EXPECT_EQ(shared.count, 3 * kAddsPerThread);
}

// With three threads, one processor has to interleave them, two leave one thread over, and four
// can run them all at once.
INSTANTIATE_TEST_SUITE_P(Processors, CriticalSectionTest, ::testing::Values(1u, 2u, 4u),
                         [](const ::testing::TestParamInfo<unsigned>& info) {
                             return std::to_string(info.param) + "Processors";
                         });

TEST_F(DriveFilesTest, ClassIdsParseOnlyInTheirBracedForm)
{
    CLSID id{};
    EXPECT_EQ(CLSIDFromString(u"{31EC6B47-0D1B-4B4A-A9D5-B3EFD5A39429}", &id), NOERROR);
    EXPECT_EQ(id.Data1, 0x31EC6B47u);
    // The last byte of the id comes from the last two digits before the closing brace.
    EXPECT_EQ(id.Data4[7], 0x29);
    // Missing braces, a last group one digit short and a character after the closing brace are
    // each refused.
    for (const char16_t* bad : {u"31EC6B47-0D1B-4B4A-A9D5-B3EFD5A39429", u"{31EC6B47-0D1B-4B4A-A9D5-B3EFD5A3942}",
                                u"{31EC6B47-0D1B-4B4A-A9D5-B3EFD5A39429}x", u""})
        EXPECT_EQ(CLSIDFromString(bad, &id), CO_E_CLASSSTRING);
}

}  // namespace
