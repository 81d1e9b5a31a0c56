/*
 * Keeps the shared window-system state of one machine: window classes, windows, message queues,
 * menus, icons, image lists and waiting prompt answers. The station is a named kernel object, so
 * the programs of a machine all reach the same one through Current. The tables are guarded by
 * lock_, which has to be recursive because methods holding it call others that take it again.
 * Lookups hand out plain pointers after releasing the lock, and such a pointer is valid only until
 * its entry is removed.
 */
#include "platform/gui/WindowStation.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "platform/gui/Controls.h"
#include "platform/machine/Machine.h"
#include "wdm.h"

namespace platform::gui {

namespace {

const char16_t kStationName[] = u"\\Windows\\WindowStations\\WinSta0";
// The first programs of a machine may start on several processors at once: one of them names
// the station, the others find it.
std::mutex gStationNaming;

// Null until a station has been named. The cast relies on nothing but a WindowStation being stored
// under this name.
WindowStation* Named(ObjectManager& objects)
{
    ObjectHeader* found = objects.Lookup(kStationName);
    if (!found)
        return nullptr;
    objects.Dereference(found);  // the namespace keeps its own reference
    return static_cast<WindowStation*>(found);
}

}  // namespace

// The control classes are registered during construction, so a station already has them when its
// name becomes visible to other programs.
WindowStation::WindowStation() : ObjectHeader(ObjectKind::Other)
{
    body = this;
    RegisterControlClasses(*this);
}

WindowStation::~WindowStation() = default;

// Looks up, builds, then looks up again under the naming lock. If two programs both find nothing,
// each builds a station; the second to get the lock finds the first one's and returns that. Its
// own spare is destroyed on return, after the lock is released, since made is declared before
// guard.
WindowStation& WindowStation::Current()
{
    ObjectManager& objects = Machine::Current().Objects();
    if (WindowStation* station = Named(objects))
        return *station;
    // Made outside the naming lock: it takes its own lock for its classes.
    auto made = std::make_unique<WindowStation>();
    std::lock_guard guard(gStationNaming);
    if (WindowStation* station = Named(objects))
        return *station;
    // Ownership passes to the object manager. Naming comes last, because from then on others can
    // find the station without taking the naming lock.
    WindowStation* station = made.release();
    objects.Register(station);
    objects.InsertName(station, kStationName);
    return *station;
}

// A duplicate is refused by the same case-insensitive match as FindClass: once "Button" exists,
// "BUTTON" returns false.
bool WindowStation::RegisterClass(const WindowClass& cls)
{
    std::lock_guard guard(lock_);
    if (FindClass(cls.name))
        return false;
    classes_.emplace(cls.name, cls);
    return true;
}

bool WindowStation::UnregisterClass(const std::string& name)
{
    std::lock_guard guard(lock_);
    return classes_.erase(name) != 0;
}

// Tries the exact spelling first and scans all classes only if that fails. The result points into
// the table, so it must not be used after the class is unregistered.
const WindowStation::WindowClass* WindowStation::FindClass(const std::string& name) const
{
    std::lock_guard guard(lock_);
    auto it = classes_.find(name);
    if (it != classes_.end())
        return &it->second;
    // Class names are case-insensitive.
    for (auto& [key, cls] : classes_)
        if (key.size() == name.size() &&
            std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) { return tolower(a) == tolower(b); }))
            return &cls;
    return nullptr;
}

Window* WindowStation::Find(HWND hwnd)
{
    std::lock_guard guard(lock_);
    auto it = windows_.find(hwnd);
    return it == windows_.end() ? nullptr : it->second.get();
}

// With equal titles the first in order_ wins. Windows already being destroyed are passed over.
Window* WindowStation::FindTopLevel(const std::string& title)
{
    std::lock_guard guard(lock_);
    for (HWND h : order_) {
        Window* w = Find(h);
        if (w && !w->IsChild() && !w->destroying && w->text == title)
            return w;
    }
    return nullptr;
}

// Searches direct children only; with a repeated id the first in child order is returned.
Window* WindowStation::ChildById(HWND parent, int id)
{
    std::lock_guard guard(lock_);
    Window* p = Find(parent);
    if (!p)
        return nullptr;
    for (HWND h : p->children) {
        Window* c = Find(h);
        if (c && c->id == id)
            return c;
    }
    return nullptr;
}

// Assigns the handle, so one set by the caller is overwritten. Only a child window is entered in
// its parent's list, and only if that parent exists.
Window& WindowStation::Add(std::unique_ptr<Window> window)
{
    std::lock_guard guard(lock_);
    window->handle = NextHandle<HWND>();
    HWND h = window->handle;
    if (window->IsChild()) {
        if (Window* p = Find(window->parent))
            p->children.push_back(h);
    }
    order_.push_back(h);
    // Taken before the pointer is moved into the table; the window object itself does not move, so
    // the reference stays good.
    Window& ref = *window;
    windows_[h] = std::move(window);
    return ref;
}

// Clears the station's references to the window before freeing it: the parent's list, the order,
// timers, active and focused window, foreground and last popup. A reference left behind would name
// a window that Find no longer knows. Its child windows are not removed along with it.
void WindowStation::Remove(HWND hwnd)
{
    std::lock_guard guard(lock_);
    Window* w = Find(hwnd);
    if (!w)
        return;
    if (Window* p = Find(w->parent))
        std::erase(p->children, hwnd);
    std::erase(order_, hwnd);
    for (auto& [thread, queue] : queues_) {
        std::erase_if(queue->timers, [hwnd](const Timer& t) { return t.hwnd == hwnd; });
        if (queue->active == hwnd)
            queue->active = nullptr;
        if (queue->focus == hwnd)
            queue->focus = nullptr;
    }
    if (foreground == hwnd)
        foreground = nullptr;
    for (auto& [h, other] : windows_)
        if (other->lastActivePopup == hwnd)
            other->lastActivePopup = nullptr;
    windows_.erase(hwnd);
}

// Returns a copy of the handles, so a caller can go on looping while windows are created or
// destroyed. Each handle should be looked up again before use.
std::vector<HWND> WindowStation::TopLevelWindows() const
{
    std::lock_guard guard(lock_);
    std::vector<HWND> out;
    for (HWND h : order_) {
        auto it = windows_.find(h);
        if (it != windows_.end() && !it->second->IsChild())
            out.push_back(h);
    }
    return out;
}

// Includes child windows, unlike TopLevelWindows.
std::vector<HWND> WindowStation::WindowsOfThread(const MachineThread* thread) const
{
    std::lock_guard guard(lock_);
    std::vector<HWND> out;
    for (HWND h : order_) {
        auto it = windows_.find(h);
        if (it != windows_.end() && it->second->thread == thread)
            out.push_back(h);
    }
    return out;
}

// Climbs until it meets a window that is not a child, which may be hwnd itself. If a parent is
// missing, the highest window reached is returned; an unknown handle gives null.
HWND WindowStation::TopLevelOf(HWND hwnd)
{
    std::lock_guard guard(lock_);
    Window* w = Find(hwnd);
    while (w && w->IsChild()) {
        Window* p = Find(w->parent);
        if (!p)
            break;
        w = p;
    }
    return w ? w->handle : nullptr;
}

// Creates the queue on first use, so it does not return null. The wake event starts unsignalled
// and resets itself after releasing one waiter.
MessageQueue& WindowStation::QueueOf(MachineThread* thread)
{
    std::lock_guard guard(lock_);
    auto& slot = queues_[thread];
    if (!slot) {
        slot = std::make_unique<MessageQueue>();
        slot->thread = thread;
        KeInitializeEvent(&slot->wake, SynchronizationEvent, FALSE);
    }
    return *slot;
}

MessageQueue& WindowStation::CurrentQueue() { return QueueOf(Scheduler::Current()); }

// The event stays set if nobody is waiting yet, so a wake-up just before the wait is not lost.
void WindowStation::Wake(MessageQueue& queue) { KeSetEvent(&queue.wake, IO_NO_INCREMENT, FALSE); }

// Uses up one planned failure per call: with failTimers_ at 2, the next two calls return true and
// the third false.
bool WindowStation::TakeTimerFailure()
{
    std::lock_guard guard(lock_);
    if (failTimers_ <= 0)
        return false;
    --failTimers_;
    return true;
}

HMENU WindowStation::NewMenu()
{
    std::lock_guard guard(lock_);
    HMENU h = NextHandle<HMENU>();
    menus_[h] = std::make_unique<MenuData>();
    return h;
}

MenuData* WindowStation::Menu(HMENU menu)
{
    std::lock_guard guard(lock_);
    auto it = menus_.find(menu);
    return it == menus_.end() ? nullptr : it->second.get();
}

// The popup handles are collected first because the items die with the menu. Erasing the menu
// before descending also ends the recursion if a popup leads back to it.
void WindowStation::DestroyMenu(HMENU menu)
{
    std::lock_guard guard(lock_);
    MenuData* data = Menu(menu);
    if (!data)
        return;
    std::vector<HMENU> popups;
    for (auto& item : data->items)
        if (item.popup)
            popups.push_back(item.popup);
    menus_.erase(menu);
    for (HMENU p : popups)
        DestroyMenu(p);
}

HICON WindowStation::NewIcon(const IconResource& picture)
{
    std::lock_guard guard(lock_);
    HICON h = NextHandle<HICON>();
    icons_[h] = std::make_unique<IconData>(IconData{picture});
    return h;
}

IconData* WindowStation::Icon(HICON icon)
{
    std::lock_guard guard(lock_);
    auto it = icons_.find(icon);
    return it == icons_.end() ? nullptr : it->second.get();
}

HIMAGELIST WindowStation::NewImageList(int cx, int cy)
{
    std::lock_guard guard(lock_);
    HIMAGELIST h = NextHandle<HIMAGELIST>();
    auto list = std::make_unique<ImageListData>();
    list->cx = cx;
    list->cy = cy;
    imageLists_[h] = std::move(list);
    return h;
}

ImageListData* WindowStation::ImageList(HIMAGELIST list)
{
    std::lock_guard guard(lock_);
    auto it = imageLists_.find(list);
    return it == imageLists_.end() ? nullptr : it->second.get();
}

void WindowStation::DestroyImageList(HIMAGELIST list)
{
    std::lock_guard guard(lock_);
    imageLists_.erase(list);
}

// Takes the earliest answer of this kind and removes it, so it serves one prompt only. Answers of
// other kinds keep their places, and on false *answer is left untouched.
bool WindowStation::TakeAnswer(Prompt::Kind kind, PromptAnswer* answer)
{
    std::lock_guard guard(lock_);
    for (auto it = answers.begin(); it != answers.end(); ++it) {
        if (it->kind == kind) {
            *answer = *it;
            answers.erase(it);
            return true;
        }
    }
    return false;
}

}  // namespace platform::gui
