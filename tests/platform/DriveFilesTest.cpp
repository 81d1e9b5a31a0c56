// What a user-mode library finds of itself and of drive C:: files by Windows paths in any case,
// its own module path, recursive critical sections and class ids in their string form.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "MachineTest.h"
#include "objbase.h"
#include "platform/win32/Drive.h"
#include "wincrt.h"
#include "windows.h"

using testsupport::MachineTest;

namespace {

class DriveFilesTest : public MachineTest {
protected:
    void SetUp() override { app = &machine.CreateProcess("app.exe"); }

    template <class F>
    void InApp(F body)
    {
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
        std::filesystem::create_directories(machine.DriveRoot() + "/Data");
        FILE* file = nullptr;
        ASSERT_EQ(fopen_s(&file, "C:\\Data\\Notes.TXT", "wt"), 0);
        std::fputs("hello\n", file);
        std::fclose(file);

        EXPECT_TRUE(std::filesystem::exists(machine.DriveRoot() + "/Data/Notes.TXT"));
        EXPECT_EQ(ReadAll("c:/DATA/notes.txt"), "hello\n");
        EXPECT_EQ(ReadAll("C:\\Data\\.\\Notes.txt"), "hello\n");

        for (const char* refused : {"D:\\Data\\Notes.TXT", "Data\\Notes.TXT", "C:\\Data\\..\\Data\\Notes.TXT",
                                    "C:Notes.TXT", "C:\\Data\\Missing.txt"}) {
            SCOPED_TRACE(refused);
            EXPECT_EQ(fopen_s(&file, refused, "r"), ENOENT);
            EXPECT_EQ(file, nullptr);
        }
        EXPECT_EQ(fopen_s(nullptr, "C:\\Data\\Notes.TXT", "r"), EINVAL);
    });
}

TEST_F(DriveFilesTest, ALibraryReadsItsOwnModulePathAndTheProgramsByNull)
{
    auto* library = reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x20000000));
    app->GetProgram().modulePath = "C:\\Apps\\app.exe";
    app->LibraryPaths()[library] = "C:\\Apps\\Lib\\lib.dll";
    InApp([&] {
        char path[MAX_PATH] = {};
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
    gEntered = false;
    InApp([&] {
        InitializeCriticalSection(&gSection);
        EnterCriticalSection(&gSection);
        EnterCriticalSection(&gSection);
        HANDLE other = CreateThread(nullptr, 0, &EnterAndLeave, nullptr, 0, nullptr);
        ASSERT_NE(other, nullptr);
        EXPECT_EQ(WaitForSingleObject(other, 10), static_cast<DWORD>(WAIT_TIMEOUT));
        LeaveCriticalSection(&gSection);
        EXPECT_EQ(WaitForSingleObject(other, 10), static_cast<DWORD>(WAIT_TIMEOUT));
        EXPECT_FALSE(gEntered);
        LeaveCriticalSection(&gSection);
        EXPECT_EQ(WaitForSingleObject(other, INFINITE), static_cast<DWORD>(WAIT_OBJECT_0));
        EXPECT_TRUE(gEntered);
        CloseHandle(other);
        // Free again: the owner takes it at once.
        EnterCriticalSection(&gSection);
        LeaveCriticalSection(&gSection);
        DeleteCriticalSection(&gSection);
    });
}

TEST_F(DriveFilesTest, ClassIdsParseOnlyInTheirBracedForm)
{
    CLSID id{};
    EXPECT_EQ(CLSIDFromString(u"{31EC6B47-0D1B-4B4A-A9D5-B3EFD5A39429}", &id), NOERROR);
    EXPECT_EQ(id.Data1, 0x31EC6B47u);
    EXPECT_EQ(id.Data4[7], 0x29);
    for (const char16_t* bad : {u"31EC6B47-0D1B-4B4A-A9D5-B3EFD5A39429", u"{31EC6B47-0D1B-4B4A-A9D5-B3EFD5A3942}",
                                u"{31EC6B47-0D1B-4B4A-A9D5-B3EFD5A39429}x", u""})
        EXPECT_EQ(CLSIDFromString(bad, &id), CO_E_CLASSSTRING);
}

}  // namespace
