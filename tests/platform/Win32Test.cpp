// The Win32 stand-in from a simulated user process: device files opened by path and link, their
// create, cleanup and close requests, buffered control requests synchronous and overlapped,
// cancel, the status-to-error table, events and waits, threads and user memory.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "MachineTest.h"
#include "platform/kernel/UserIo.h"
#include "platform/machine/ModuleRegistry.h"
#include "platform/win32/Win32Errors.h"
#include "windows.h"

using namespace platform;
using testsupport::MachineTest;

namespace {

// In the Windows control-code layout the low two bits are the transfer method, and 0 means
// buffered. The function number sits above them, so these three codes are functions 0x800, 0x801
// and 0x802, four apart.
constexpr ULONG kEchoCode = 0x00222000;  // buffered: the input back, each byte plus one
constexpr ULONG kFailCode = 0x00222004;  // buffered: fails with the status in its input
constexpr ULONG kHoldCode = 0x00222008;  // buffered: stays pending until completed or cancelled

// What the driver routines observed, kept in a global because a dispatch routine receives no
// pointer to the running test. SetUp replaces it with a fresh value, and tests clear `calls` when
// only later requests matter.
struct Trace {
    std::vector<std::string> calls;
    // Copied out of the file object at each create, so it holds the name of the latest open only,
    // even a refused one.
    std::u16string fileName;
    PETHREAD createThread = nullptr;
    PEPROCESS createProcess = nullptr;
    KPROCESSOR_MODE createMode = KernelMode;
    // The request left pending by kHoldCode. There is one slot, so a second hold before the first
    // ends would lose the first. Both ways of ending it, cancel and completion by the test, set
    // this back to null.
    PIRP held = nullptr;
    PFILE_OBJECT referencedFile = nullptr;
};
Trace gWin32Trace;

// Runs when a request held by kHoldCode is cancelled. The system calls a cancel routine with the
// cancel spin lock held, and the routine has to release it.
VOID CancelHeldWin32Request(PDEVICE_OBJECT, PIRP irp)
{
    // The lock goes first, with the interrupt level saved in the request, because a request must
    // not be completed while the lock is held.
    IoReleaseCancelSpinLock(irp->CancelIrql);
    gWin32Trace.held = nullptr;
    irp->IoStatus.Status = STATUS_CANCELLED;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
}

// Returns the status it was given instead of reading it from the request, which must not be
// touched after IoCompleteRequest. Dispatch code can therefore end with `return Complete(...)`.
NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information)
{
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// One routine for all registered request types. Create, cleanup and close finish in the first
// switch; a device control request falls out of it and is sorted by control code in the second.
NTSTATUS TestDispatch(PDEVICE_OBJECT, PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    switch (stack->MajorFunction) {
    case IRP_MJ_CREATE:
        gWin32Trace.calls.push_back("create");
        // Length counts bytes and the buffer need not end in a zero, so the character count is
        // derived: `\refused` has Length 16 and gives 8 characters.
        gWin32Trace.fileName = std::u16string(stack->FileObject->FileName.Buffer,
                                         stack->FileObject->FileName.Length / sizeof(WCHAR));
        gWin32Trace.createThread = PsGetCurrentThread();
        gWin32Trace.createProcess = PsGetCurrentProcess();
        gWin32Trace.createMode = irp->RequestorMode;
        // The one name that fails the open, which lets a test see what follows a refused create.
        return Complete(irp, gWin32Trace.fileName == u"\\refused" ? STATUS_ACCESS_DENIED : STATUS_SUCCESS, 0);
    case IRP_MJ_CLEANUP: gWin32Trace.calls.push_back("cleanup"); return Complete(irp, STATUS_SUCCESS, 0);
    case IRP_MJ_CLOSE: gWin32Trace.calls.push_back("close"); return Complete(irp, STATUS_SUCCESS, 0);
    default: break;
    }
    // With buffered transfer this single kernel buffer holds the input on entry and the output on
    // completion, so writing output destroys input not yet read.
    auto* buffer = static_cast<UCHAR*>(irp->AssociatedIrp.SystemBuffer);
    const ULONG in = stack->Parameters.DeviceIoControl.InputBufferLength;
    const ULONG out = stack->Parameters.DeviceIoControl.OutputBufferLength;
    switch (stack->Parameters.DeviceIoControl.IoControlCode) {
    case kEchoCode:
        for (ULONG i = 0; i < in; ++i)
            buffer[i] = static_cast<UCHAR>(buffer[i] + 1);
        // Information is the number of bytes to hand back, so it must not exceed the output
        // length: 3 in and 5 out report 3.
        return Complete(irp, STATUS_SUCCESS, in < out ? in : out);
    case kFailCode: {
        NTSTATUS status;
        // The status is saved before the fill below overwrites it in the shared buffer. The input
        // must hold at least the four bytes of an NTSTATUS; callers here send 8.
        std::memcpy(&status, buffer, sizeof(status));
        // A recognisable fill, reported in full along with the status, so a test can tell from its
        // own output array whether anything was copied back.
        std::memset(buffer, 0xEE, out);
        return Complete(irp, status, out);
    }
    case kHoldCode:
        // Stored before the cancel routine is set, since that routine clears the slot; storing it
        // afterwards could leave a pointer to a finished request.
        gWin32Trace.held = irp;
        // Marking the request pending and returning STATUS_PENDING belong together: one without
        // the other breaks the contract with the I/O manager.
        IoMarkIrpPending(irp);
        IoSetCancelRoutine(irp, &CancelHeldWin32Request);
        return STATUS_PENDING;
    default: return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    }
}

NTSTATUS Win32TestEntry(PDRIVER_OBJECT driver, PUNICODE_STRING)
{
    // The only majors given a handler here. TestDispatch relies on this: whatever passes its first
    // switch is taken to be a device control request.
    for (UCHAR major : {IRP_MJ_CREATE, IRP_MJ_CLEANUP, IRP_MJ_CLOSE, IRP_MJ_DEVICE_CONTROL})
        driver->MajorFunction[major] = &TestDispatch;
    return STATUS_SUCCESS;
}
// The string is the key that the fixture passes to LoadDriver, FindDriver and UnloadDriver, so the
// four must agree.
PLATFORM_KERNEL_DRIVER_IMAGE("win32_test", Win32TestEntry);

// Gives each test a loaded driver, one device `Echo0` reached through the link `Echo`, and a
// process `app`. Kernel objects are made on the test's own thread, while Win32 calls mostly run
// inside InApp.
class Win32Test : public MachineTest {
protected:
    void SetUp() override
    {
        gWin32Trace = Trace{};
        ASSERT_EQ(Kernel().LoadDriver("win32_test"), STATUS_SUCCESS);
        driver = Kernel().FindDriver("win32_test");
        UNICODE_STRING name, link;
        RtlInitUnicodeString(&name, u"\\Device\\Echo0");
        // A program's `\\.\Echo` is looked up as this link, which leads on to the device name.
        RtlInitUnicodeString(&link, u"\\DosDevices\\Echo");
        ASSERT_EQ(IoCreateDevice(driver, 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &device), STATUS_SUCCESS);
        ASSERT_EQ(IoCreateSymbolicLink(&link, &name), STATUS_SUCCESS);
        app = &machine.CreateProcess("app.exe");
    }
    // The driver entry sets no unload routine, so the link and the device are removed here, before
    // the driver that serves them is unloaded.
    void TearDown() override
    {
        UNICODE_STRING link;
        RtlInitUnicodeString(&link, u"\\DosDevices\\Echo");
        IoDeleteSymbolicLink(&link);
        IoDeleteDevice(device);
        Kernel().UnloadDriver("win32_test");
        MachineTest::TearDown();
    }

    // Runs `body` on a thread of the application process and waits for its end.
    template <class F>
    void InApp(F body)
    {
        // A failed ASSERT inside `body` returns from `body` alone, so the test code after InApp
        // still runs.
        machine.RunInProcess(*app, "app", body);
    }

    // With flags 0 the handle is synchronous; FILE_FLAG_OVERLAPPED is passed where requests must
    // be able to pend. Failure is INVALID_HANDLE_VALUE, not null.
    static HANDLE Open(const char* path, DWORD flags = 0)
    {
        return CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, flags, nullptr);
    }

    PDRIVER_OBJECT driver = nullptr;
    PDEVICE_OBJECT device = nullptr;
    Process* app = nullptr;
};

TEST_F(Win32Test, CreateFileSendsCreateInTheCallersThreadAndProcessWithTheNameBehindTheDevice)
{
    InApp([&] {
        HANDLE h = Open("\\\\.\\Echo");
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        // The path ends at the link, so nothing remains for the driver to see as a file name.
        EXPECT_EQ(gWin32Trace.fileName, u"");
        EXPECT_EQ(gWin32Trace.createThread, PsGetCurrentThread());
        // The kernel's process pointer is the address of the simulated Process object itself,
        // hence the plain cast.
        EXPECT_EQ(gWin32Trace.createProcess, reinterpret_cast<PEPROCESS>(app));
        EXPECT_EQ(gWin32Trace.createMode, UserMode);
        EXPECT_TRUE(CloseHandle(h));

        // Nothing of that name; a further component behind the link reaches the device.
        h = Open("\\\\.\\Nothing");
        EXPECT_EQ(h, INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
        // Lower case on purpose: the link is found regardless of case, while the remainder reaches
        // the driver with its case kept.
        h = Open("\\\\.\\echo\\Sub\\Part");
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        EXPECT_EQ(gWin32Trace.fileName, u"\\Sub\\Part");
        EXPECT_TRUE(CloseHandle(h));

        // A create that the device refuses leaves no handle and sends no cleanup or close.
        gWin32Trace.calls.clear();
        EXPECT_EQ(Open("\\\\.\\Echo\\refused"), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        EXPECT_EQ(gWin32Trace.calls, std::vector<std::string>{"create"});
        // No drive link exists here, which gives a path error, unlike the missing device name
        // above, which gives a file error.
        EXPECT_EQ(Open("C:\\file.txt"), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    });
    // Checked after the thread has ended: the two successful opens were closed and the failed ones
    // left nothing in the table.
    EXPECT_EQ(app->Handles().Count(), 0u);
}

TEST_F(Win32Test, BufferedRequestsCopyTheInputInAndOnlyTheReportedBytesOutOnSuccess)
{
    InApp([&] {
        HANDLE h = Open("\\\\.\\Echo");
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        UCHAR in[3] = {1, 2, 3};
        // The nines mark bytes the call must leave alone. The echo reports 3, so the first three
        // become 2, 3, 4 and the last two stay 9.
        UCHAR out[5] = {9, 9, 9, 9, 9};
        DWORD bytes = 77;
        ASSERT_TRUE(DeviceIoControl(h, kEchoCode, in, 3, out, 5, &bytes, nullptr));
        EXPECT_EQ(bytes, 3u);
        EXPECT_EQ(std::vector<UCHAR>(out, out + 5), (std::vector<UCHAR>{2, 3, 4, 9, 9}));
        // The driver adds one in the system buffer, a copy, so the caller's input is unchanged.
        EXPECT_EQ(std::vector<UCHAR>(in, in + 3), (std::vector<UCHAR>{1, 2, 3}));

        // A failure copies nothing back, whatever the driver wrote and reported.
        NTSTATUS failure = STATUS_INVALID_PARAMETER;
        UCHAR record[8] = {};
        std::memcpy(record, &failure, sizeof(failure));
        UCHAR result[8] = {1, 1, 1, 1, 1, 1, 1, 1};
        EXPECT_FALSE(DeviceIoControl(h, kFailCode, record, 8, result, 8, &bytes, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        // The driver reported 8 and `bytes` still held 3 from the echo, so 0 shows that the
        // failing call wrote the count itself.
        EXPECT_EQ(bytes, 0u);
        EXPECT_EQ(std::vector<UCHAR>(result, result + 8), std::vector<UCHAR>(8, 1));

        // Customer-bit codes reach the caller unchanged.
        failure = static_cast<NTSTATUS>(0xE0000035);
        std::memcpy(record, &failure, sizeof(failure));
        EXPECT_FALSE(DeviceIoControl(h, kFailCode, record, 8, result, 8, &bytes, nullptr));
        EXPECT_EQ(GetLastError(), 0xE0000035u);

        // This value was not opened in the process, so the call fails at the handle lookup.
        EXPECT_FALSE(DeviceIoControl(reinterpret_cast<HANDLE>(0x400), kEchoCode, in, 3, out, 3, &bytes, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        EXPECT_TRUE(CloseHandle(h));
        EXPECT_FALSE(CloseHandle(h));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    });
}

// The counterpart of the failure case above: the same control code and buffers, but a status of
// warning severity (top bits 10, not 11), for which the output is still copied.
TEST_F(Win32Test, AWarningFailsTheCallYetReturnsTheReportedBytes)
{
    InApp([&] {
        HANDLE h = Open("\\\\.\\Echo");
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        // STATUS_BUFFER_OVERFLOW: a partial answer, or the size a caller asked for.
        NTSTATUS warning = STATUS_BUFFER_OVERFLOW;
        UCHAR record[8] = {};
        std::memcpy(record, &warning, sizeof(warning));
        UCHAR result[8] = {1, 1, 1, 1, 1, 1, 1, 1};
        DWORD bytes = 0;
        EXPECT_FALSE(DeviceIoControl(h, kFailCode, record, 8, result, 8, &bytes, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
        EXPECT_EQ(bytes, 8u);
        // All eight bytes carry the driver's fill, including the first four, where the status had
        // been.
        EXPECT_EQ(std::vector<UCHAR>(result, result + 8), std::vector<UCHAR>(8, 0xEE));
        EXPECT_TRUE(CloseHandle(h));
    });
}

TEST_F(Win32Test, OneTableTurnsStatusesIntoWin32Errors)
{
    // Statuses are written as unsigned values because the hexadecimal constants above 0x7FFFFFFF
    // do not fit a signed NTSTATUS without narrowing; the loop casts them. Rows with bit 29 set
    // pass through unchanged, and the last row shows the general fallback for a status with no
    // entry.
    const std::pair<uint32_t, DWORD> cases[] = {
        {0x00000000, ERROR_SUCCESS},           {0xC000000D, ERROR_INVALID_PARAMETER},
        {0xC0000022, ERROR_ACCESS_DENIED},     {0xC0000001, ERROR_GEN_FAILURE},
        {0xC0000008, ERROR_INVALID_HANDLE},    {0xC0000010, ERROR_INVALID_FUNCTION},
        {0xC0000120, ERROR_OPERATION_ABORTED}, {0xC000009D, ERROR_DEVICE_NOT_CONNECTED},
        {0xC00000E8, ERROR_INVALID_USER_BUFFER}, {0xC000009A, ERROR_NO_SYSTEM_RESOURCES},
        {0xC0000034, ERROR_FILE_NOT_FOUND},    {0xC00000BB, ERROR_NOT_SUPPORTED},
        {0xE0000007, 0xE0000007},              {0xE0000050, 0xE0000050},
        {0xC0000230, ERROR_SET_NOT_FOUND},     {0xC0000206, ERROR_INVALID_USER_BUFFER},
        {0xC0DEC0DE, ERROR_MR_MID_NOT_FOUND},
    };
    for (auto [status, error] : cases)
        EXPECT_EQ(win32::Win32ErrorFromStatus(static_cast<NTSTATUS>(status)), error) << std::hex << status;
}

TEST_F(Win32Test, OverlappedRequestsPendCompleteThroughTheirEventAndCancel)
{
    InApp([&] {
        HANDLE h = Open("\\\\.\\Echo", FILE_FLAG_OVERLAPPED);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        // Manual reset matters as well: a wait does not consume the signal, so the event can be
        // tested again after the request completes.
        HANDLE event = CreateEventA(nullptr, TRUE, TRUE, nullptr);  // set: the request clears it
        OVERLAPPED ov{};
        ov.hEvent = event;
        UCHAR in[2] = {5, 6};
        UCHAR out[2] = {};
        DWORD bytes = 0;
        // FALSE here does not mean failure: ERROR_IO_PENDING says the request was accepted, and
        // `ov`, `out` and the event must stay alive until it ends.
        EXPECT_FALSE(DeviceIoControl(h, kHoldCode, in, 2, out, 2, &bytes, &ov));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
        EXPECT_FALSE(HasOverlappedIoCompleted(&ov));
        EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
        EXPECT_FALSE(GetOverlappedResult(h, &ov, &bytes, FALSE));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_INCOMPLETE));

        // The driver completes it from a system thread meanwhile; the caller waits for it.
        PIRP held = gWin32Trace.held;
        // The pointer is copied for the lambda because the global slot is cleared before
        // completion.
        ASSERT_NE(held, nullptr);
        machine.GetKernel().QueueWork(nullptr, [held] {
            // The cancel routine is removed before completing; otherwise a cancel could still
            // reach a request that is already finished.
            IoSetCancelRoutine(held, nullptr);
            gWin32Trace.held = nullptr;
            static_cast<UCHAR*>(held->AssociatedIrp.SystemBuffer)[0] = 42;
            // The system buffer now holds 42 and the input byte 6, but only one byte is reported,
            // so `out` becomes 42, 0 and the 6 never arrives.
            Complete(held, STATUS_SUCCESS, 1);
        });
        ASSERT_TRUE(GetOverlappedResult(h, &ov, &bytes, TRUE));
        EXPECT_EQ(bytes, 1u);
        EXPECT_EQ(out[0], 42);
        EXPECT_EQ(out[1], 0);

        // A request that completes at once reports success directly.
        ASSERT_TRUE(DeviceIoControl(h, kEchoCode, in, 2, out, 2, &bytes, &ov));
        EXPECT_EQ(bytes, 2u);
        // The event is set for an immediate completion too, so code that always waits on it works
        // in both cases.
        EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_OBJECT_0));

        // CancelIo ends what the thread left pending.
        EXPECT_FALSE(DeviceIoControl(h, kHoldCode, in, 2, out, 2, &bytes, &ov));
        EXPECT_EQ(platform::IoPendingFileRequests(h), 1u);
        // Cancelling runs CancelHeldWin32Request, which completes the request with
        // STATUS_CANCELLED; that status comes back below as ERROR_OPERATION_ABORTED.
        EXPECT_TRUE(CancelIo(h));
        EXPECT_EQ(platform::IoPendingFileRequests(h), 0u);
        EXPECT_FALSE(GetOverlappedResult(h, &ov, &bytes, TRUE));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));

        // Without an OVERLAPPED an overlapped handle cannot wait for its request.
        EXPECT_FALSE(DeviceIoControl(h, kEchoCode, in, 2, out, 2, &bytes, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        CloseHandle(event);
        CloseHandle(h);
    });
}

TEST_F(Win32Test, CleanupFollowsTheLastHandleAndCloseTheLastReference)
{
    PFILE_OBJECT file = nullptr;
    InApp([&] {
        HANDLE h = Open("\\\\.\\Echo");
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        // A driver keeps its own reference on the file object.
        PVOID object = nullptr;
        // Adds a reference that is independent of the handle, so closing the handle cannot take
        // the file object's last reference.
        ASSERT_EQ(ObReferenceObjectByHandle(h, 0, *IoFileObjectType, KernelMode, &object, nullptr), STATUS_SUCCESS);
        file = static_cast<PFILE_OBJECT>(object);
        gWin32Trace.calls.clear();
        EXPECT_TRUE(CloseHandle(h));
        EXPECT_EQ(gWin32Trace.calls, std::vector<std::string>{"cleanup"});
    });
    // Done on the test's thread after the application thread has ended: close follows the last
    // reference, wherever it is dropped.
    ObDereferenceObject(file);
    EXPECT_EQ(gWin32Trace.calls, (std::vector<std::string>{"cleanup", "close"}));
}

TEST_F(Win32Test, AHandleThatOutlivesItsDeviceObjectReachesNoDriver)
{
    UNICODE_STRING name, link;
    RtlInitUnicodeString(&name, u"\\Device\\Echo1");
    RtlInitUnicodeString(&link, u"\\DosDevices\\Echo1");
    PDEVICE_OBJECT second = nullptr;
    // A separate device, so that it can be deleted mid-test while the fixture's own device remains
    // for TearDown.
    ASSERT_EQ(IoCreateDevice(driver, 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &second), STATUS_SUCCESS);
    ASSERT_EQ(IoCreateSymbolicLink(&link, &name), STATUS_SUCCESS);
    HANDLE h = nullptr;
    // The handle is kept for the second InApp below. It belongs to the process, so another thread
    // of the same process can use it.
    InApp([&] { h = Open("\\\\.\\Echo1"); });
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    IoDeleteSymbolicLink(&link);
    IoDeleteDevice(second);
    gWin32Trace.calls.clear();
    InApp([&] {
        UCHAR data[4] = {};
        DWORD bytes = 0;
        EXPECT_FALSE(DeviceIoControl(h, kEchoCode, data, sizeof(data), data, sizeof(data), &bytes, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
        EXPECT_TRUE(CloseHandle(h));
    });
    // The driver is still loaded, yet it saw neither the control request nor a cleanup or close
    // for the orphaned handle.
    EXPECT_TRUE(gWin32Trace.calls.empty());
}

TEST_F(Win32Test, EventsResetAutomaticallyOrByHandAndWaitsEndByObjectOrTime)
{
    InApp([&] {
        HANDLE autoEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        HANDLE manualEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        ASSERT_NE(autoEvent, nullptr);
        ASSERT_NE(manualEvent, nullptr);
        EXPECT_EQ(CreateEventA(nullptr, FALSE, FALSE, "Named"), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));

        // The machine's clock is simulated, so a timed wait advances it by exactly the timeout and
        // equality can be tested without tolerance.
        const Time start = machine.Now();
        EXPECT_EQ(WaitForSingleObject(autoEvent, 250), static_cast<DWORD>(WAIT_TIMEOUT));
        EXPECT_EQ(machine.Now() - start, Milliseconds(250));

        EXPECT_TRUE(SetEvent(autoEvent));
        EXPECT_TRUE(SetEvent(manualEvent));
        HANDLE both[2] = {autoEvent, manualEvent};
        EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), static_cast<DWORD>(WAIT_OBJECT_0));
        // The wait took the auto-reset event; the manual one stays set until reset.
        EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), static_cast<DWORD>(WAIT_OBJECT_0 + 1));
        EXPECT_EQ(WaitForSingleObject(manualEvent, 0), static_cast<DWORD>(WAIT_OBJECT_0));
        EXPECT_TRUE(ResetEvent(manualEvent));
        // Neither event is set now: one was reset by the wait, the other by hand.
        EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 10), static_cast<DWORD>(WAIT_TIMEOUT));

        // A thread of the process sets the event; its handle is signalled when it ends.
        struct Shared {
            HANDLE event;
            int priority;
        } shared{autoEvent, 0};
        DWORD id = 0;
        HANDLE thread = CreateThread(
            nullptr, 0,
            [](LPVOID p) -> DWORD {
                auto* s = static_cast<Shared*>(p);
                SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
                s->priority = KeQueryPriorityThread(KeGetCurrentThread());
                SetEvent(s->event);
                return 0;
            },
            &shared, 0, &id);
        ASSERT_NE(thread, nullptr);
        EXPECT_NE(id, GetCurrentThreadId());
        EXPECT_EQ(WaitForSingleObject(autoEvent, INFINITE), static_cast<DWORD>(WAIT_OBJECT_0));
        EXPECT_EQ(WaitForSingleObject(thread, INFINITE), static_cast<DWORD>(WAIT_OBJECT_0));
        // Time-critical gives 15 in a normal-priority process. Above normal, further down, is one
        // over the base of 8, hence 9.
        EXPECT_EQ(shared.priority, 15);
        EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_TIME_CRITICAL);
        EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL));
        EXPECT_EQ(KeQueryPriorityThread(KeGetCurrentThread()), 9);
        // 7 is not one of the defined relative levels (-2 to 2, and the extremes -15 and 15).
        EXPECT_FALSE(SetThreadPriority(thread, 7));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

        // The handle is valid but names a thread, and a wrong object type is reported like a bad
        // handle.
        EXPECT_FALSE(SetEvent(thread));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        HANDLE bad = reinterpret_cast<HANDLE>(0x999C);
        EXPECT_EQ(WaitForSingleObject(bad, 0), static_cast<DWORD>(WAIT_FAILED));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        for (HANDLE handle : {autoEvent, manualEvent, thread})
            EXPECT_TRUE(CloseHandle(handle));
    });
    EXPECT_EQ(app->Handles().Count(), 0u);
}

// Handles belong to their process. One made on a system thread (a kernel handle) names nothing
// in a program, not even where the program has a handle of the same number; so a critical
// section made there and contended in the program is still entered, instead of its waiter
// sleeping on the program's own object of that number while the owner's wake-up goes nowhere.
TEST_F(Win32Test, HandlesOfTheSystemProcessNameNothingInAProgram)
{
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    struct Contender {
        CRITICAL_SECTION* section;
        bool entered = false;
    } contender{&section};
    InApp([&] {
        EnterCriticalSection(&section);
        HANDLE thread = CreateThread(
            nullptr, 0,
            [](LPVOID p) -> DWORD {
                auto* c = static_cast<Contender*>(p);
                EnterCriticalSection(c->section);  // held by the app's first thread: a wait
                c->entered = true;
                LeaveCriticalSection(c->section);
                return 0;
            },
            &contender, 0, nullptr);
        ASSERT_NE(thread, nullptr);
        // Without this pause the section could be released before the contender tries it, and the
        // contended path would go untested.
        Sleep(10);  // the contender finds the section held
        LeaveCriticalSection(&section);
        // A finite timeout turns a lost wake-up into a failed expectation instead of an endless
        // wait.
        EXPECT_EQ(WaitForSingleObject(thread, 1000), static_cast<DWORD>(WAIT_OBJECT_0));
        EXPECT_TRUE(CloseHandle(thread));
    });
    EXPECT_TRUE(contender.entered);
    DeleteCriticalSection(&section);

    HANDLE system = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(system, nullptr);
    // Shifting left and back clears the top bit of the unsigned value, so handles that differ only
    // in that bit count as the same number.
    const auto number = [](HANDLE h) { return reinterpret_cast<uintptr_t>(h) << 1 >> 1; };
    InApp([&] {
        // The program's own signalled event with the same number.
        std::vector<HANDLE> made;
        HANDLE same = nullptr;
        // Creates events until one matches the system handle's number, giving up after 1000. Each
        // is kept in `made` so that numbers are not reused and all can be closed later.
        for (int i = 0; i < 1000 && !same; ++i) {
            made.push_back(CreateEventA(nullptr, TRUE, TRUE, nullptr));
            if (number(made.back()) == number(system))
                same = made.back();
        }
        ASSERT_NE(same, nullptr);
        EXPECT_EQ(WaitForSingleObject(system, 0), static_cast<DWORD>(WAIT_FAILED));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        EXPECT_FALSE(SetEvent(system));
        EXPECT_FALSE(CloseHandle(system));
        // The event was created set with manual reset, so a successful wait shows that closing
        // `system` did not close this handle instead.
        EXPECT_EQ(WaitForSingleObject(same, 0), static_cast<DWORD>(WAIT_OBJECT_0)) << "still open";
        for (HANDLE h : made)
            EXPECT_TRUE(CloseHandle(h));
    });
    // The timeout also shows that SetEvent from the program did not reach this event.
    EXPECT_EQ(WaitForSingleObject(system, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "its own process still has it";
    EXPECT_TRUE(CloseHandle(system));
}

TEST_F(Win32Test, VirtualMemoryBelongsToItsProcessAndIsNotFreedWhileLocked)
{
    RecordViolations();
    // The test provokes one violation deliberately, by freeing locked memory; the count after
    // InApp checks that nothing else was recorded.
    ExpectViolations();
    InApp([&] {
        auto* memory = static_cast<UCHAR*>(VirtualAlloc(nullptr, 100, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        ASSERT_NE(memory, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(memory) % 4096, 0u);
        EXPECT_EQ(memory[0], 0);
        // The 100 bytes requested occupy one whole page: 4096 bytes are accessible and byte 4097
        // is not. The last argument asks for write access.
        EXPECT_TRUE(app->Memory().Contains(memory, 4096, true));
        EXPECT_FALSE(app->Memory().Contains(memory, 4097, true));
        auto* readOnly = VirtualAlloc(nullptr, 10, MEM_COMMIT, PAGE_READONLY);
        EXPECT_TRUE(app->Memory().Contains(readOnly, 10, false));
        EXPECT_FALSE(app->Memory().Contains(readOnly, 10, true));
        EXPECT_EQ(VirtualAlloc(nullptr, 0, MEM_COMMIT, PAGE_READWRITE), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

        // A driver locks the range as a user-mode request does.
        PMDL mdl = IoAllocateMdl(memory, 64, FALSE, FALSE, nullptr);
        MmProbeAndLockPages(mdl, UserMode, IoModifyAccess);
        // The free succeeds for the caller although the pages are locked; the fault shows up as a
        // verifier violation, not as an error return.
        EXPECT_TRUE(VirtualFree(memory, 0, MEM_RELEASE));
        EXPECT_TRUE(Verifier().Has(Check::LockedBufferFreed));
        // The lock is released after the free, so the verifier sees the overlap; the MDL itself is
        // freed only once its pages are unlocked.
        MmUnlockPages(mdl);
        IoFreeMdl(mdl);

        EXPECT_FALSE(VirtualFree(memory, 0, MEM_RELEASE));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        // MEM_RELEASE gives back the whole allocation and requires size 0, so naming 10 bytes
        // fails and leaves the memory in place for the next call.
        EXPECT_FALSE(VirtualFree(readOnly, 10, MEM_RELEASE));
        EXPECT_TRUE(VirtualFree(readOnly, 0, MEM_RELEASE));
    });
    EXPECT_EQ(Verifier().Violations().size(), 1u);
}

}  // namespace
