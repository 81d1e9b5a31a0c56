// Message queues of machine threads: posted order, WM_QUIT, sending across threads, timers on the
// machine clock (low priority, coalesced, creation that fails), waits and events on the virtual
// clock, and the window calls the programs rely on.
#include "GuiTest.h"

using namespace guitest;
using platform::Milliseconds;
using platform::Seconds;

namespace {

// Exercises the message queue, timers, waits and window calls on a simulated machine whose clock
// moves only as the machine runs or a thread waits. Most tests create a recording window, provoke
// messages, then compare either what the queue hands out or what the window procedure logged. The
// two differ: a posted message reaches the log only when it is dispatched, while a sent one goes
// straight to the procedure.
class MessageQueueTest : public GuiTest {};

TEST_F(MessageQueueTest, PostedMessagesComeInOrderAndQuitEndsTheLoopWithItsCode)
{
    HWND w = CreateRecordingWindow("queue");
    for (UINT i = 1; i <= 3; ++i)
        ASSERT_TRUE(PostMessageA(w, WM_APP + i, i, 0));
    PostQuitMessage(7);
    ASSERT_TRUE(PostMessageA(w, WM_APP + 4, 4, 0));  // posted after the quit: still before it
    MSG msg;
    std::vector<UINT> got;
    // GetMessageA returns 0 for WM_QUIT, so the loop ends without adding it to the list, yet msg
    // still holds it with the exit code 7.
    while (GetMessageA(&msg, nullptr, 0, 0))
        got.push_back(msg.message);
    EXPECT_EQ(got, (std::vector<UINT>{WM_APP + 1, WM_APP + 2, WM_APP + 3, WM_APP + 4}));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(msg.wParam, 7u);
    // The quit is delivered once; after it the queue is empty again.
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_FALSE(PostMessageA(reinterpret_cast<HWND>(0x1234), WM_APP, 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

TEST_F(MessageQueueTest, SendToAnotherThreadWaitsForItsProcedure)
{
    HWND other = nullptr;
    uint64_t otherThread = 0;
    // The thread fills in variables of this test by reference, so they must outlive it. It first
    // runs when the machine does, which is why other is checked only after RunUntilIdle.
    machine.GetScheduler().CreateThread("gui", &machine.SystemProcess(), false, [&] {
        other = CreateRecordingWindow("other thread");
        otherThread = platform::Scheduler::Current()->Id();
        MSG msg;
        // The loop keeps the thread waiting for messages, and a send from another thread is
        // carried out during that wait.
        while (GetMessageA(&msg, nullptr, 0, 0))
            DispatchMessageA(&msg);
    });
    machine.RunUntilIdle();
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(SendMessageA(other, WM_APP + 9, 21, 0), 42);
    // WM_CREATE, the size limits asked of an overlapped window, and the sent message: all on the
    // window's thread.
    ASSERT_EQ(Log().size(), 3u);
    EXPECT_EQ(Log()[1].message, static_cast<UINT>(WM_GETMINMAXINFO));
    EXPECT_EQ(Log().back().message, static_cast<UINT>(WM_APP + 9));
    DWORD process = 0;
    EXPECT_EQ(GetWindowThreadProcessId(other, &process), static_cast<DWORD>(otherThread));
    // PostQuitMessage would end the calling thread's loop; posting WM_QUIT to the window puts it
    // in the queue of the thread that owns it.
    PostMessageA(other, WM_QUIT, 0, 0);
    machine.RunUntilIdle();
    // Its thread has ended: a send is answered with 0 instead of waiting forever.
    EXPECT_EQ(SendMessageA(other, WM_APP + 9, 21, 0), 0);
}

TEST_F(MessageQueueTest, TimerTicksOnTheMachineClockAfterPostedMessagesAndCoalesces)
{
    HWND w = CreateRecordingWindow("timer");
    platform::Time start = machine.Now();
    ASSERT_EQ(SetTimer(w, 5, 200, nullptr), 5u);
    MSG msg;
    // The blocking call lets the virtual clock run on to the next due timer, so exactly one period
    // has passed when it returns.
    ASSERT_TRUE(GetMessageA(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_TIMER));
    EXPECT_EQ(msg.wParam, 5u);
    EXPECT_EQ(machine.Now() - start, Milliseconds(200));

    // A second passes without the queue being read: one WM_TIMER waits, after a posted message.
    machine.GetScheduler().Sleep(Seconds(1));
    PostMessageA(w, WM_APP, 0, 0);
    std::vector<UINT> got;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
        got.push_back(msg.message);
    // The timer fell due five times in that second, at 200 ms steps, but gives one WM_TIMER. It
    // also comes after WM_APP, which was posted later.
    EXPECT_EQ(got, (std::vector<UINT>{WM_APP, WM_TIMER}));

    ASSERT_TRUE(KillTimer(w, 5));
    // The second call fails because the timer is already gone.
    EXPECT_FALSE(KillTimer(w, 5));
    machine.GetScheduler().Sleep(Seconds(1));
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(MessageQueueTest, FailedTimerCreationIsReportedToTheCaller)
{
    HWND w = CreateRecordingWindow("timer");
    // The next two creations fail and the third works: timers 1 and 2 get 0, timer 3 gets its id.
    Station().FailTimerCreations(2);
    // Cleared first, so the code checked below must come from this SetTimer.
    SetLastError(0);
    EXPECT_EQ(SetTimer(w, 1, 200, nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_SYSTEM_RESOURCES));
    EXPECT_EQ(SetTimer(w, 2, 200, nullptr), 0u);
    EXPECT_EQ(SetTimer(w, 3, 200, nullptr), 3u);
    EXPECT_EQ(SetTimer(reinterpret_cast<HWND>(0x99), 1, 200, nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

TEST_F(MessageQueueTest, TenSecondWaitAndAutoResetSignalsOnTheVirtualClock)
{
    machine.RunInProcess(machine.CreateProcess("waits"), "waits", [&] {
        // The two FALSE arguments make the event reset itself when a wait succeeds and start
        // unsignalled.
        HANDLE autoReset = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        platform::Time start = machine.Now();
        EXPECT_EQ(WaitForSingleObject(autoReset, 10000), static_cast<DWORD>(WAIT_TIMEOUT));
        // Nobody signals the event, so the wait uses up its full ten seconds of machine time.
        EXPECT_EQ(machine.Now() - start, Seconds(10));
        // Two signals before a wait wake it once.
        EXPECT_TRUE(SetEvent(autoReset));
        EXPECT_TRUE(SetEvent(autoReset));
        EXPECT_EQ(WaitForSingleObject(autoReset, 0), static_cast<DWORD>(WAIT_OBJECT_0));
        // The successful wait before this one reset the event, and the second SetEvent was not
        // counted.
        EXPECT_EQ(WaitForSingleObject(autoReset, 0), static_cast<DWORD>(WAIT_TIMEOUT));
        CloseHandle(autoReset);
    });
}

TEST_F(MessageQueueTest, ShowWindowTellsOnlyTheWindowItself)
{
    HWND frame = CreateRecordingWindow("frame");
    HWND child = CreateRecordingWindow("child", frame, WS_CHILD | WS_VISIBLE);
    EXPECT_FALSE(IsWindowVisible(child));  // its parent is hidden
    // ShowWindow returns whether the window was visible before the call, not whether it worked.
    EXPECT_FALSE(ShowWindow(frame, SW_SHOW));
    EXPECT_TRUE(IsWindowVisible(child));
    EXPECT_TRUE(ShowWindow(frame, SW_SHOW));  // already shown: nothing new
    ShowWindow(frame, SW_HIDE);
    // One message for the show and one for the hide; the repeated show changed nothing. The child
    // gets none, though its visibility on screen followed its parent's.
    EXPECT_EQ(Count(frame, WM_SHOWWINDOW), 2u);
    EXPECT_EQ(Count(child, WM_SHOWWINDOW), 0u);
    EXPECT_FALSE(IsWindowVisible(child));
    // The child's own visible style was still set under the hidden frame, so hiding it is a real
    // change and is told.
    ShowWindow(child, SW_HIDE);
    EXPECT_EQ(Count(child, WM_SHOWWINDOW), 1u);
}

TEST_F(MessageQueueTest, SystemCommandsIgnoreTheirLowFourBits)
{
    HWND w = CreateRecordingWindow("system menu", nullptr, WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    // Windows uses the low four bits of a system command itself, so a handler must mask them off
    // before comparing.
    SendMessageA(w, WM_SYSCOMMAND, SC_MINIMIZE | 0x2, 0);
    EXPECT_TRUE(IsIconic(w));
    SendMessageA(w, WM_SYSCOMMAND, SC_RESTORE | 0xF, 0);
    EXPECT_FALSE(IsIconic(w));
    SendMessageA(w, WM_SYSCOMMAND, SC_CLOSE | 0x3, 0);
    // SC_CLOSE becomes WM_CLOSE, which the recording procedure passes on to the default handling,
    // and that destroys the window.
    EXPECT_EQ(Count(w, WM_CLOSE), 1u);
    EXPECT_FALSE(IsWindow(w));
}

TEST_F(MessageQueueTest, WindowsAreFoundByExactTitleAndKeepTheirPlace)
{
    HWND frame = CreateRecordingWindow("Quellmar Panel");
    HWND popup = CreateRecordingWindow("Edit Name", frame, WS_POPUP | WS_CAPTION);
    EXPECT_EQ(FindWindowA(nullptr, "Quellmar Panel"), frame);
    // Neither the first part of a title nor the title in another case counts as a match here.
    EXPECT_EQ(FindWindowA(nullptr, "Quellmar"), nullptr);
    EXPECT_EQ(FindWindowA(nullptr, "quellmar panel"), nullptr);
    EXPECT_EQ(FindWindowA("RecordingWindow", "Edit Name"), popup);

    // The last active pop-up counts only while it shows.
    EXPECT_EQ(GetLastActivePopup(frame), frame);
    ShowWindow(popup, SW_SHOW);
    EXPECT_EQ(GetLastActivePopup(frame), popup);
    SetForegroundWindow(GetLastActivePopup(frame));
    EXPECT_EQ(GetForegroundWindow(), popup);
    DestroyWindow(popup);
    EXPECT_EQ(GetLastActivePopup(frame), frame);

    ASSERT_TRUE(SetWindowPos(frame, nullptr, 100, 50, 400, 300, SWP_NOZORDER));
    RECT r;
    ASSERT_TRUE(GetWindowRect(frame, &r));
    EXPECT_EQ(r.left, 100);
    // The rectangle holds edges, not sizes: top 50 plus height 300 gives 350.
    EXPECT_EQ(r.bottom, 350);
    EXPECT_EQ(Count(frame, WM_SIZE), 1u);
    ASSERT_TRUE(SetWindowPos(frame, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER));
    ASSERT_TRUE(GetWindowRect(frame, &r));
    // SWP_NOSIZE makes the call ignore the zero width and height, so the window moves, stays 400
    // wide and gets no second WM_SIZE.
    EXPECT_EQ(r.right - r.left, 400);
    EXPECT_EQ(Count(frame, WM_SIZE), 1u);
    ASSERT_TRUE(SystemParametersInfoA(SPI_GETWORKAREA, 0, &r, 0));
    EXPECT_EQ(r.right, 1920);
    SetWindowLongPtrA(frame, GWLP_USERDATA, 77);
    EXPECT_EQ(GetWindowLongPtrA(frame, GWLP_USERDATA), 77);
}

}  // namespace
