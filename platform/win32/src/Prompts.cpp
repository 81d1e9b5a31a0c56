// Message boxes, the file-open dialog and pop-up menus: modal windows that record what they showed
// and take their answer from the user (the scripted user's click, or the answer it has ready).
#include <algorithm>
#include <cstring>
#include <mutex>

#include "commdlg.h"
#include "platform/gui/WindowStation.h"
#include "platform/machine/Machine.h"
#include "platform/win32/Win32Errors.h"
#include "windows.h"

using platform::gui::DialogItem;
using platform::gui::DialogTemplate;
using platform::gui::Prompt;
using platform::gui::PromptAnswer;
using platform::gui::WindowStation;
namespace core = platform::gui::core;

namespace {

// Links the edit field in the file dialog's template to FileDialogProc, which reads the typed name
// from it.
constexpr int kFileNameEdit = 1152;
// Kept per thread and cleared at the start of each GetOpenFileNameA. After a FALSE result, zero
// means the user cancelled or the arguments were unusable, while FNERR_BUFFERTOOSMALL means the
// path did not fit.
thread_local DWORD lastDialogError = 0;

// Ends the prompt with the id of any of its buttons.
INT_PTR CALLBACK PromptProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM)
{
    // TRUE lets the dialog manager set the initial focus itself.
    if (message == WM_INITDIALOG)
        return TRUE;
    if (message != WM_COMMAND)
        return FALSE;
    int id = LOWORD(wParam);
    // The id becomes the dialog's result, but only if the dialog has a child with that id; a
    // command with an unknown id leaves the box open.
    if (WindowStation::Current().ChildById(hwnd, id))
        EndDialog(hwnd, id);
    return TRUE;
}

// The file dialog keeps the typed name when the user confirms it.
thread_local std::string typedPath;

INT_PTR CALLBACK FileDialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The text has to be fetched before PromptProc ends the dialog. It travels through a variable
    // of the thread because the dialog's result can carry only the button id.
    if (message == WM_COMMAND && LOWORD(wParam) == IDOK) {
        char text[1024];
        GetDlgItemTextA(hwnd, kFileNameEdit, text, sizeof text);
        typedPath = text;
    }
    return PromptProc(hwnd, message, wParam, lParam);
}

uint32_t CurrentProcessId() { return platform::Machine::Current().CurrentProcess().Id(); }

// Shows the box and blocks until a button ends it or the scripted user's answer arrives. In the
// second case the result is a meaningless 0, so callers must look at answered first and then read
// the answer instead of the result.
INT_PTR RunPrompt(const DialogTemplate& tmpl, HWND owner, Prompt::Kind kind, PromptAnswer* answer, bool* answered)
{
    WindowStation& station = WindowStation::Current();
    // The owner may be a child control, so its top-level window is used as the dialog's owner.
    HWND top = owner ? station.TopLevelOf(owner) : nullptr;
    HWND box = core::CreateDialogFromTemplate(tmpl, nullptr, top, PromptProc, 0, true);
    {
        std::lock_guard guard(station.Lock());
        // The box is listed as open only while its modal loop runs; the entry is erased again
        // below, under the same lock.
        station.openPrompts.push_back(box);
    }
    *answered = false;
    INT_PTR result = core::RunModalDialog(box, [&] {
        // Returning false means no answer is ready yet and the box stays open. TakeAnswer is asked
        // for this kind of prompt, so an answer meant for a file dialog is not requested by a
        // message box.
        if (!station.TakeAnswer(kind, answer))
            return false;
        *answered = true;
        EndDialog(box, 0);
        return true;
    });
    {
        std::lock_guard guard(station.Lock());
        std::erase(station.openPrompts, box);
    }
    return result;
}

// Fills in the buttons from left to right and returns the index of the default one.
int ButtonsOf(UINT type, std::vector<std::pair<int, const char*>>* buttons)
{
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: *buttons = {{IDOK, "OK"}, {IDCANCEL, "Cancel"}}; break;
    case MB_YESNOCANCEL: *buttons = {{IDYES, "&Yes"}, {IDNO, "&No"}, {IDCANCEL, "Cancel"}}; break;
    case MB_YESNO: *buttons = {{IDYES, "&Yes"}, {IDNO, "&No"}}; break;
    default: *buttons = {{IDOK, "OK"}}; break;
    }
    // The default button is stored in steps of 0x100: MB_DEFBUTTON3 gives 2. A box with only Yes
    // and No limits that to index 1, so No becomes the default.
    int def = static_cast<int>((type & MB_DEFMASK) >> 8);
    return std::min(def, static_cast<int>(buttons->size()) - 1);
}

// Null means the box has no icon; MessageBoxA then starts the text at the left margin.
const char* IconName(UINT type)
{
    switch (type & MB_ICONMASK) {
    case MB_ICONHAND: return "error";
    case MB_ICONQUESTION: return "question";
    case MB_ICONEXCLAMATION: return "warning";
    case MB_ICONASTERISK: return "information";
    default: return nullptr;
    }
}

}  // namespace

int MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType)
{
    WindowStation& station = WindowStation::Current();
    Prompt prompt{Prompt::Kind::MessageBox, hWnd, CurrentProcessId(), lpCaption ? lpCaption : "Error",
                  lpText ? lpText : "", uType, "", {}};
    {
        std::lock_guard guard(station.Lock());
        // Recorded before the box is shown, because RunPrompt does not return until it has been
        // answered.
        station.prompts.push_back(prompt);
    }

    std::vector<std::pair<int, const char*>> buttons;
    int def = ButtonsOf(uType, &buttons);
    DialogTemplate tmpl{0, prompt.caption, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, 320, 140, {}};
    int textX = 12;
    if (const char* icon = IconName(uType)) {
        tmpl.items.push_back(DialogItem{"Static", -1, icon, SS_ICON, 12, 16, 32, 32});
        textX = 56;
    }
    // The text fills the width up to a right margin of 12: 252 wide beside an icon (320 - 56 -
    // 12), 296 without one.
    tmpl.items.push_back(DialogItem{"Static", 0xFFFF, prompt.text, SS_LEFT, textX, 16, 320 - textX - 12, 60});
    // Each button takes 84: 76 of width and a gap of 8. Two buttons start at 320 - 12 - 168 = 140
    // and at 224, so the row stays aligned to the right whatever their number.
    int x = 320 - 12 - static_cast<int>(buttons.size()) * 84;
    for (size_t i = 0; i < buttons.size(); ++i) {
        DWORD style = WS_TABSTOP | (static_cast<int>(i) == def ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
        tmpl.items.push_back(DialogItem{"Button", buttons[i].first, buttons[i].second, style, x, 96, 76, 26});
        x += 84;
    }
    // Esc means Cancel; a box with only OK answers OK.
    bool hasCancel = std::any_of(buttons.begin(), buttons.end(), [](auto& b) { return b.first == IDCANCEL; });
    PromptAnswer answer;
    bool answered;
    INT_PTR result = RunPrompt(tmpl, hWnd, Prompt::Kind::MessageBox, &answer, &answered);
    // A scripted answer names the button directly and replaces the placeholder result.
    if (answered)
        result = answer.button;
    // A caller must not receive IDCANCEL from a box that offered no Cancel. An MB_OK box turns it
    // into IDOK; a Yes/No box returns 0, since neither choice was made.
    if (result == IDCANCEL && !hasCancel)
        result = (uType & MB_TYPEMASK) == MB_OK ? IDOK : 0;
    return static_cast<int>(result);
}

DWORD CommDlgExtendedError() { return lastDialogError; }

// Returns TRUE only when a path was confirmed and fits the caller's buffer; on failure the buffer
// keeps its contents.
BOOL GetOpenFileNameA(LPOPENFILENAMEA lpofn)
{
    lastDialogError = 0;
    if (!lpofn || !lpofn->lpstrFile)
        return FALSE;
    WindowStation& station = WindowStation::Current();
    // The filter is pairs of texts ending in an empty text; it is recorded with '|' between them.
    std::string filter;
    // Each step skips one text and its terminating zero, and the empty text ends the loop. The
    // pair "Text" and "*.txt" is recorded as "Text|*.txt|"; a null filter is recorded as empty.
    for (const char* p = lpofn->lpstrFilter; p && *p; p += std::strlen(p) + 1)
        filter += std::string(p) + "|";
    Prompt prompt{Prompt::Kind::FileOpen, lpofn->hwndOwner, CurrentProcessId(),
                  lpofn->lpstrTitle ? lpofn->lpstrTitle : "Open", filter, lpofn->Flags,
                  lpofn->lpstrDefExt ? lpofn->lpstrDefExt : "", {}};
    {
        std::lock_guard guard(station.Lock());
        station.prompts.push_back(prompt);
    }

    DialogTemplate tmpl{0, prompt.caption, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, 420, 120, {}};
    tmpl.items.push_back(DialogItem{"Static", -1, "File &name:", SS_LEFT, 12, 20, 80, 20});
    // The edit field starts with what is in the caller's buffer, so that buffer must hold a
    // terminated string on entry, even if an empty one.
    tmpl.items.push_back(DialogItem{"Edit", kFileNameEdit, lpofn->lpstrFile, WS_TABSTOP | ES_AUTOHSCROLL, 96, 16, 312, 24});
    tmpl.items.push_back(DialogItem{"Button", IDOK, "&Open", WS_TABSTOP | BS_DEFPUSHBUTTON, 240, 76, 80, 26});
    tmpl.items.push_back(DialogItem{"Button", IDCANCEL, "Cancel", WS_TABSTOP | BS_PUSHBUTTON, 328, 76, 80, 26});

    PromptAnswer answer;
    bool answered;
    // Drops the name left by an earlier dialog on this thread.
    typedPath.clear();
    HWND top = lpofn->hwndOwner ? station.TopLevelOf(lpofn->hwndOwner) : nullptr;
    // The same sequence as RunPrompt, but with FileDialogProc, which has to catch the typed name.
    HWND box = core::CreateDialogFromTemplate(tmpl, nullptr, top, FileDialogProc, 0, true);
    {
        std::lock_guard guard(station.Lock());
        station.openPrompts.push_back(box);
    }
    answered = false;
    INT_PTR result = core::RunModalDialog(box, [&] {
        if (!station.TakeAnswer(Prompt::Kind::FileOpen, &answer))
            return false;
        answered = true;
        // Scripted answers end with the same ids as the buttons, so one test of the result below
        // covers both. FileDialogProc does not see this OK, which is why the path then comes from
        // the answer and not from typedPath.
        EndDialog(box, answer.cancel ? IDCANCEL : IDOK);
        return true;
    });
    {
        std::lock_guard guard(station.Lock());
        std::erase(station.openPrompts, box);
    }
    if (result != IDOK)
        return FALSE;
    std::string path = answered ? answer.path : typedPath;
    // The terminating zero counts too: a path of 260 characters needs nMaxFile of at least 261.
    if (path.size() + 1 > lpofn->nMaxFile) {
        lastDialogError = FNERR_BUFFERTOOSMALL;
        return FALSE;
    }
    std::memcpy(lpofn->lpstrFile, path.c_str(), path.size() + 1);
    size_t slash = path.find_last_of("\\/");
    size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = path.find_last_of('.');
    lpofn->nFileOffset = static_cast<WORD>(nameStart);
    // Offsets count from the start of the path. For C:\docs\a.txt the name is at 8 and the
    // extension at 10. A dot in a folder name, before the file name, does not count; without an
    // extension the offset points at the terminating zero.
    lpofn->nFileExtension = static_cast<WORD>(dot == std::string::npos || dot < nameStart ? path.size() : dot + 1);
    return TRUE;
}

// Shows the menu as a box with one button per item. Each button's id is the item's command, so the
// command clicked comes back as the dialog's result.
BOOL TrackPopupMenu(HMENU hMenu, UINT uFlags, int x, int y, int, HWND hWnd, const RECT*)
{
    WindowStation& station = WindowStation::Current();
    platform::gui::MenuData* menu = station.Menu(hMenu);
    if (!menu)
        return platform::win32::FailWithError(ERROR_INVALID_MENU_HANDLE);
    std::string items;
    // Rows are 24 apart with a margin of 4 above and below: three items, separators included, give
    // a height of 80.
    DialogTemplate tmpl{0, "", WS_POPUP, 160, 8 + 24 * static_cast<int>(menu->items.size()), {}};
    int top = 4;
    for (auto& item : menu->items) {
        // Separators are recorded with their own text as well: Open, a separator with empty text
        // and Exit become "Open||Exit".
        items += (items.empty() ? "" : "|") + item.text;
        if (item.flags & MF_SEPARATOR) {
            tmpl.items.push_back(DialogItem{"Static", -1, "", SS_ETCHEDHORZ, 4, top + 10, 152, 2});
        } else {
            // A grayed or disabled item is still shown and recorded, but its button cannot be
            // clicked.
            DWORD style = BS_PUSHBUTTON | ((item.flags & (MF_GRAYED | MF_DISABLED)) ? WS_DISABLED : 0);
            tmpl.items.push_back(DialogItem{"Button", static_cast<int>(item.command), item.text, style, 4, top, 152, 22});
        }
        top += 24;
    }
    Prompt prompt{Prompt::Kind::PopupMenu, hWnd, CurrentProcessId(), "", items, uFlags, "", POINT{x, y}};
    {
        std::lock_guard guard(station.Lock());
        station.prompts.push_back(prompt);
    }
    PromptAnswer answer;
    bool answered;
    INT_PTR chosen = RunPrompt(tmpl, hWnd, Prompt::Kind::PopupMenu, &answer, &answered);
    if (answered)
        chosen = answer.cancel ? 0 : answer.command;
    // IDCANCEL counts as a choice only if an item of the menu really has that command; otherwise
    // the menu was dismissed and nothing was chosen.
    if (chosen == IDCANCEL && !std::any_of(menu->items.begin(), menu->items.end(), [](auto& i) { return i.command == IDCANCEL; }))
        chosen = 0;
    // With TPM_RETURNCMD the command itself is the return value, 0 for none, and no message is
    // posted.
    if (uFlags & TPM_RETURNCMD)
        return static_cast<BOOL>(chosen);
    // Posted, not sent: the window handles the command from its message queue after this call has
    // returned. A dismissed menu posts nothing and still returns TRUE.
    if (chosen > 0)
        core::Post(hWnd, WM_COMMAND, static_cast<WPARAM>(chosen), 0);
    return TRUE;
}
