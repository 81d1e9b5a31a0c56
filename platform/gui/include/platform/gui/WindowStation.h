// The window manager of one machine: window classes, windows of every process, one message queue
// per machine thread, timers on the machine clock, menus, icons, image lists, tray icons and the
// prompts (message boxes, file dialogs, pop-up menus) that a scripted user answers.
//
// On a machine of several processors, threads of several programs (and the tests' own thread)
// send and post to each other's queues at once: the station's lock guards its tables of windows
// and queues and every queue's contents. It is held only for those short steps, never across a
// wait or a call to a window procedure (which may send, wait or destroy windows). A window's own
// fields belong to its thread; nothing here waits while it holds a reference into the station
// that another thread could invalidate.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "commctrl.h"
#include "ketypes.h"
#include "platform/gui/Resources.h"
#include "platform/kernel/ObjectManager.h"
#include "platform/machine/Clock.h"
#include "winuser.h"

namespace platform {
class MachineThread;
}

namespace platform::gui {

class Control;

struct Window {
    HWND handle = nullptr;
    std::string className;
    WNDPROC proc = nullptr;
    std::string text;
    DWORD style = 0;
    DWORD exStyle = 0;
    HWND parent = nullptr;  // a child's parent; a top-level window's owner
    int id = 0;             // a child's control id
    RECT rect{};            // a child: in its parent's client area; a top-level window: on the screen
    LONG_PTR userData = 0;
    HINSTANCE instance = nullptr;
    MachineThread* thread = nullptr;
    uint32_t processId = 0;
    HWND lastActivePopup = nullptr;
    HMENU menu = nullptr;
    HMENU systemMenu = nullptr;
    HICON bigIcon = nullptr;
    HICON smallIcon = nullptr;
    bool minimized = false;
    // Icons drawn by the window's last painting, in client coordinates.
    struct PaintedIcon {
        int x, y;
        HICON icon;
    };
    std::vector<PaintedIcon> paintedIcons;
    bool destroying = false;
    std::vector<HWND> children;  // in creation (z) order
    std::unique_ptr<Control> control;

    // Dialogs.
    DLGPROC dialogProc = nullptr;
    LONG_PTR dialogResult = 0;  // DWLP_MSGRESULT
    LONG_PTR dialogUser = 0;    // DWLP_USER
    bool modal = false;
    bool ended = false;
    INT_PTR endResult = 0;
    const DialogTemplate* dialogTemplate = nullptr;

    // A window with a caption has its title bar above its client area, and a top-level window
    // with a menu its menu bar below the title bar.
    static constexpr int kCaptionHeight = 24;
    static constexpr int kMenuBarHeight = 20;
    int CaptionHeight() const { return (style & WS_CAPTION) == WS_CAPTION ? kCaptionHeight : 0; }
    int MenuBarHeight() const { return !IsChild() && menu ? kMenuBarHeight : 0; }
    // Where the client area begins below the window's top edge.
    int ClientTop() const { return CaptionHeight() + MenuBarHeight(); }
    // Windows that the system keeps at or above their minimum tracking size: sizable or
    // overlapped ones.
    bool KeepsTrackSize() const { return (style & WS_THICKFRAME) || !(style & (WS_POPUP | WS_CHILD)); }
    bool IsChild() const { return (style & WS_CHILD) != 0; }
    bool Visible() const { return (style & WS_VISIBLE) != 0; }
    bool Enabled() const { return (style & WS_DISABLED) == 0; }
    LONG Width() const { return rect.right - rect.left; }
    LONG Height() const { return rect.bottom - rect.top; }
};

struct SentMessage {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT result = 0;
    bool done = false;
    KEVENT doneEvent{};
};

// A message sent without waiting for its answer (the system's broadcasts): the data that lParam
// points to travels with it and goes once the procedure has returned.
struct NotifyMessage {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    std::vector<uint8_t> data;
};

struct Timer {
    HWND hwnd;
    UINT_PTR id;
    Time period;
    Time due;
    TIMERPROC proc;
};

// One per machine thread that uses the window manager.
struct MessageQueue {
    MachineThread* thread = nullptr;
    KEVENT wake{};  // auto-reset: set by every post, send and quit
    std::deque<MSG> posted;
    std::deque<SentMessage*> sent;
    std::deque<NotifyMessage> notifications;  // served with the sent messages, in order
    bool quit = false;
    int quitCode = 0;
    std::vector<Timer> timers;
    HWND active = nullptr;
    HWND focus = nullptr;
};

struct MenuData {
    struct Item {
        std::string text;
        UINT command = 0;
        UINT flags = 0;
        HMENU popup = nullptr;
    };
    std::vector<Item> items;
};

struct IconData {
    IconResource picture;
};

struct ImageListData {
    int cx = 16;
    int cy = 16;
    std::vector<HICON> images;
};

struct TrayIcon {
    HWND owner;
    UINT id;
    UINT callbackMessage;
    HICON icon;
    std::string tip;
};

// What a message box, file dialog or pop-up menu showed, for tests to read.
struct Prompt {
    enum class Kind { MessageBox, FileOpen, PopupMenu };
    Kind kind;
    HWND owner = nullptr;
    uint32_t processId = 0;
    std::string caption{};
    std::string text{};  // message box text; file dialog filter; menu items joined by '|'
    UINT style = 0;    // message box type; file dialog flags; menu tracking flags
    std::string defaultExtension{};
    POINT at{};  // pop-up menus: where
};

// An answer the scripted user has ready for the next prompt of its kind.
struct PromptAnswer {
    Prompt::Kind kind;
    int button = IDOK;      // message boxes
    bool cancel = false;    // file dialogs, menus
    std::string path{};     // file dialogs
    UINT command = 0;       // menus
};

class WindowStation : public ObjectHeader {
public:
    WindowStation();
    ~WindowStation() override;

    // The station of the running machine, created on first use.
    static WindowStation& Current();

    // Classes.
    struct WindowClass {
        std::string name;
        WNDPROC proc;
        HINSTANCE instance;
        HICON icon;
    };
    bool RegisterClass(const WindowClass& cls);
    bool UnregisterClass(const std::string& name);
    const WindowClass* FindClass(const std::string& name) const;

    // Windows.
    Window* Find(HWND hwnd);
    Window* FindTopLevel(const std::string& title);  // exact title, any process
    Window* ChildById(HWND parent, int id);
    Window& Add(std::unique_ptr<Window> window);
    void Remove(HWND hwnd);
    std::vector<HWND> TopLevelWindows() const;
    std::vector<HWND> WindowsOfThread(const MachineThread* thread) const;
    HWND TopLevelOf(HWND hwnd);

    // The lock of the tables and of every queue's contents (posted, sent, notifications, quit,
    // timers): taken by whoever reads or changes a queue, for a few steps with no wait inside.
    std::recursive_mutex& Lock() const { return lock_; }

    // Queues.
    MessageQueue& QueueOf(MachineThread* thread);
    MessageQueue& CurrentQueue();
    void Wake(MessageQueue& queue);

    // Timers. A test can make the next creations fail.
    void FailTimerCreations(int count)
    {
        std::lock_guard guard(lock_);
        failTimers_ = count;
    }
    bool TakeTimerFailure();
    // A busy system: the next window creation takes this long on the machine clock.
    void DelayNextWindowCreation(Time delay)
    {
        std::lock_guard guard(lock_);
        creationDelay_ = delay;
    }
    Time TakeCreationDelay()
    {
        std::lock_guard guard(lock_);
        Time delay = creationDelay_;
        creationDelay_ = 0;
        return delay;
    }

    // The fields below are the whole machine's, as the tables are: every process's threads read
    // and change them, so under Lock() (a test's thread may read them while the machine is idle).
    // Foreground, work area, cursor.
    HWND foreground = nullptr;
    RECT workArea{0, 0, 1920, 1040};
    POINT cursor{0, 0};

    // Menus, icons, image lists.
    HMENU NewMenu();
    MenuData* Menu(HMENU menu);
    void DestroyMenu(HMENU menu);
    HICON NewIcon(const IconResource& picture);
    IconData* Icon(HICON icon);
    HIMAGELIST NewImageList(int cx, int cy);
    ImageListData* ImageList(HIMAGELIST list);
    void DestroyImageList(HIMAGELIST list);

    // Tray icons.
    std::vector<TrayIcon> trayIcons;

    // Prompts and the scripted user's answers.
    std::vector<Prompt> prompts;  // every prompt shown, in order
    std::deque<PromptAnswer> answers;
    bool TakeAnswer(Prompt::Kind kind, PromptAnswer* answer);
    // The prompt windows now open, innermost last.
    std::vector<HWND> openPrompts;

private:
    mutable std::recursive_mutex lock_;
    std::map<std::string, WindowClass> classes_;
    std::map<HWND, std::unique_ptr<Window>> windows_;
    std::vector<HWND> order_;  // creation order, for FindWindow and the renderers
    std::map<const MachineThread*, std::unique_ptr<MessageQueue>> queues_;
    std::map<HMENU, std::unique_ptr<MenuData>> menus_;
    std::map<HICON, std::unique_ptr<IconData>> icons_;
    std::map<HIMAGELIST, std::unique_ptr<ImageListData>> imageLists_;
    uintptr_t nextHandle_ = 0x10000;
    int failTimers_ = 0;
    Time creationDelay_ = 0;

    template <class H>
    H NextHandle()
    {
        nextHandle_ += 4;
        return reinterpret_cast<H>(nextHandle_);
    }
};

// Core operations behind the Win32 calls, shared by the window manager's own parts.
namespace core {

// Sends to the window's procedure: directly on the window's thread, through its queue otherwise
// (the sender keeps serving messages sent to it meanwhile). A window whose thread has ended
// answers 0.
LRESULT Send(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
bool Post(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Sends without waiting: the window's thread calls its procedure with lParam pointing to `data`
// (null when empty) when it next takes a message. False when the window or its thread is gone.
bool SendNotify(HWND hwnd, UINT message, WPARAM wParam, std::vector<uint8_t> data);
// Takes the next message for the calling thread: sent messages are served first, then posted
// messages in order, then WM_QUIT, then a due timer. With wait, waits for one.
bool Take(MSG* msg, HWND filter, UINT first, UINT last, bool remove, bool wait);
// Waits until the calling thread's queue has something to take.
void WaitForWork();
LRESULT Dispatch(const MSG& msg);
// Notifies the parent of a control: WM_COMMAND with the control's id and `code`.
void NotifyCommand(Window& control, UINT code);
// Sends WM_NOTIFY with `header` (filled with the control's handle and id) to its parent.
LRESULT NotifyParent(Window& control, NMHDR* header, UINT code);
// Runs a nested message loop until `done` holds; WM_QUIT ends it and is posted again for the
// outer loop. `dialog` (when set) gets the dialog keys. At each idle moment, `idle` may act
// (a scripted answer) and returns true when it did.
void RunModalLoop(HWND dialog, const std::function<bool()>& done, const std::function<bool()>& idle);
// Runs a dialog window modally until EndDialog; destroys it and returns its result.
INT_PTR RunModalDialog(HWND dialog, const std::function<bool()>& idle);
// Creates a dialog window from a template and its controls; WM_INITDIALOG is sent.
HWND CreateDialogFromTemplate(const DialogTemplate& tmpl, HINSTANCE instance, HWND parent, DLGPROC proc,
                              LPARAM param, bool modal);
std::string TextOf(HWND hwnd);
void SetTextOf(HWND hwnd, const std::string& text);

}  // namespace core

}  // namespace platform::gui
