// The calling process (command line, module, exit code), named mutexes shared by all processes,
// the system's width, and programs started as processes of the machine.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "SystemLibraries.h"
#include "platform/gui/Controls.h"
#include "platform/gui/WindowStation.h"
#include "platform/kernel/Kernel.h"
#include "platform/machine/Machine.h"
#include "platform/machine/ModuleRegistry.h"
#include "platform/win32/Programs.h"
#include "platform/win32/Win32Errors.h"
#include "wdm.h"
#include "windows.h"

using platform::win32::FailWithError;

#ifndef ERROR_NOT_OWNER
// Defined here only when the included headers do not supply it; ReleaseMutex reports it to a
// thread that releases a mutex it does not own.
#define ERROR_NOT_OWNER 288
#endif

namespace {

// The pseudo handle for "this process". It is compared by value and never looked up in a handle
// table, so GetExitCodeProcess and IsWow64Process accept this value and no other handle.
const HANDLE kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1));
// Named mutexes are entered in the object manager's namespace under this prefix, not in a table of
// the process, which is how two programs using one name reach the same object.
const char16_t kNamedObjects[] = u"\\BaseNamedObjects\\";
// SetSystemArchitecture writes PROCESSOR_ARCHITECTURE under this key and IsWow64Process reads it
// back, so both must use the same path.
const char16_t kEnvironmentKey[] = u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Session Manager\\Environment";

// The kernel mutex lives inside its object header, and body points at it, so ReleaseMutex can
// reach the KMUTANT from a plain object header. A copied record would still point at the mutant of
// the record it was copied from.
struct MutantRecord : platform::ObjectHeader {
    MutantRecord() : ObjectHeader(platform::ObjectKind::Mutant) { body = &mutant; }
    KMUTANT mutant{};
};

std::u16string Widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Programs on several processors may create the same named mutex at once (the single-instance
// check): the lookup and the naming are one step, so exactly one of them creates it.
std::mutex gMutexNaming;

// A new mutex, owned by the calling thread when asked: taken before it has a name, so that no
// other program can take it first.
MutantRecord* NewMutex(BOOL initialOwner)
{
    platform::Machine& machine = platform::Machine::Current();
    auto* record = new MutantRecord();
    // The mutex starts out free. It is initialized before Register makes the record known to the
    // object manager.
    KeInitializeMutex(&record->mutant, 0);
    machine.Objects().Register(record);
    if (initialOwner) {
        DISPATCHER_HEADER* header = &record->mutant.Header;
        // Nobody else can hold the new mutex yet, so this wait is satisfied at once; its purpose
        // is to make the calling thread the owner through the same path as an ordinary wait.
        machine.GetScheduler().Wait(&header, 1, WaitAny, machine.Now(), "CreateMutex");
    }
    return record;
}

// Opens or creates a mutex for both CreateMutex calls; a null name always makes a new, unnamed
// one. When the name exists, initialOwner has no effect: the caller gets a handle but not
// ownership, and must wait for the mutex like anyone else.
HANDLE CreateMutexNamed(BOOL initialOwner, const std::u16string* name)
{
    platform::Machine& machine = platform::Machine::Current();
    platform::Process& process = machine.CurrentProcess();
    platform::ObjectManager& objects = machine.Objects();
    MutantRecord* record = nullptr;
    DWORD outcome = ERROR_SUCCESS;
    if (name) {
        const std::u16string fullName = kNamedObjects + *name;
        std::lock_guard guard(gMutexNaming);
        if (platform::ObjectHeader* existing = objects.Lookup(fullName)) {
            // The namespace is shared by objects of other kinds, so a name may already belong to
            // something that is not a mutex. The reference taken by the lookup has to be given
            // back before failing.
            if (existing->kind != platform::ObjectKind::Mutant) {
                objects.Dereference(existing);
                FailWithError(ERROR_INVALID_HANDLE);
                return nullptr;
            }
            record = static_cast<MutantRecord*>(existing);  // the lookup's reference is the handle's
            outcome = ERROR_ALREADY_EXISTS;
        } else {
            record = NewMutex(initialOwner);
            objects.InsertName(record, fullName);
        }
    } else {
        record = NewMutex(initialOwner);
    }
    // A second reference, held by the program's own list. It keeps the record alive after its
    // handle is closed, until AbandonMutexes has released the mutex and drops this reference.
    objects.Reference(record);
    process.GetProgram().mutexes.push_back(record);
    HANDLE handle = process.Handles().Insert(record, MUTANT_ALL_ACCESS);
    // Set last, so that no call above can overwrite it. A caller detects a second instance by
    // ERROR_ALREADY_EXISTS together with a valid handle.
    SetLastError(outcome);
    return handle;
}

// Gives up the mutexes the calling thread owns and drops the process's record of them.
void AbandonMutexes(platform::Process& process)
{
    platform::Machine& machine = platform::Machine::Current();
    // The list is moved out first, so the process no longer refers to records whose references are
    // dropped below.
    std::vector<platform::ObjectHeader*> records = std::move(process.GetProgram().mutexes);
    process.GetProgram().mutexes.clear();
    for (platform::ObjectHeader* header : records) {
        auto* record = static_cast<MutantRecord*>(header);
        // A mutex can be acquired several times by its owner, and each release undoes one
        // acquisition: one taken three times needs three rounds. A mutex opened twice is listed
        // twice; the second pass finds it no longer owned and only drops its reference.
        while (record->mutant.OwnerThread == platform::Scheduler::Current())
            machine.GetScheduler().ReleaseMutant(&record->mutant);
        machine.Objects().Dereference(record);
    }
}

// What goes with a program: its windows (without messages: their thread has ended), tray icons
// and handles. Other programs' threads add, change and destroy their own windows and icons
// meanwhile: whatever this reads of the station, and of a window that may go, it reads under the
// station's lock.
void EndProcess(platform::Process& process)
{
    // Runs on the program's main thread, as the last step before its exit code is stored. The
    // windows to remove are collected as handles under the lock, so no window pointer is kept once
    // the lock is released.
    platform::gui::WindowStation& station = platform::gui::WindowStation::Current();
    std::vector<HWND> doomed;
    {
        std::lock_guard guard(station.Lock());
        // An icon also goes when its owner window can no longer be found, whichever process had
        // added it.
        std::erase_if(station.trayIcons, [&](const platform::gui::TrayIcon& icon) {
            platform::gui::Window* owner = station.Find(icon.owner);
            return !owner || owner->processId == process.Id();
        });
        for (HWND h : station.TopLevelWindows()) {
            platform::gui::Window* w = station.Find(h);
            if (!w || w->processId != process.Id())
                continue;
            // Each top-level window, then its descendants: removed from the last one back.
            const size_t first = doomed.size();
            // The list grows while it is being walked, so the loop uses an index, which stays
            // valid when the vector reallocates. For A with children B and C, and D under B, the
            // order becomes A, B, C, D.
            doomed.push_back(h);
            for (size_t i = first; i < doomed.size(); ++i)
                if (platform::gui::Window* d = station.Find(doomed[i]))
                    doomed.insert(doomed.end(), d->children.begin(), d->children.end());
        }
    }
    // Walking backwards removes each child before its parent: D, C, B, A in the example above.
    for (auto it = doomed.rbegin(); it != doomed.rend(); ++it)
        station.Remove(*it);
    // Must run on the thread that owns the mutexes, because it compares the owner with the current
    // thread.
    AbandonMutexes(process);
    process.Handles().CloseAll();
}

// A new process running `entry` on its main thread. Everything the program may read of itself
// (module path, command line) is in place before that thread exists: on a machine of several
// processors it starts at once.
platform::Process& Launch(platform::Machine& machine, const std::string& image, std::string modulePath,
                          std::string commandLine, std::function<int()> entry)
{
    platform::Process& process = machine.CreateProcess(image);
    platform::Process::Program& program = process.GetProgram();
    program.modulePath = std::move(modulePath);
    program.commandLine = std::move(commandLine);
    // Set before the thread exists, so HasEnded cannot mistake a program that has just been
    // launched for one that has finished.
    program.exitCode = STILL_ACTIVE;
    platform::Process* self = &process;
    // The exit code is stored only after EndProcess, so whoever sees a final code also finds the
    // windows, mutexes and handles already gone. The lambda holds a plain pointer to the process,
    // which must therefore outlive the thread.
    program.mainThread = machine.GetScheduler().CreateThread(image + " main", &process, false, [self, entry] {
        int code = entry();
        EndProcess(*self);
        self->GetProgram().exitCode = static_cast<uint32_t>(code);
    });
    return process;
}

}  // namespace

// Returns a pointer into the process's own string, not a copy. It stays valid as long as that
// string is neither changed nor destroyed, and the caller must not free it.
LPSTR GetCommandLineA()
{
    return platform::Machine::Current().CurrentProcess().GetProgram().commandLine.data();
}

// Looks among the system libraries first, then among the modules that have resources. A null name
// means the calling program itself.
HMODULE GetModuleHandleA(LPCSTR lpModuleName)
{
    if (lpModuleName) {
        std::string base = lpModuleName;
        std::transform(base.begin(), base.end(), base.begin(), [](unsigned char c) { return std::tolower(c); });
        // "KERNEL32.DLL" and "kernel32" both become "kernel32" for the system library lookup. The
        // resource lookup further down gets the name exactly as it was passed.
        if (base.size() > 4 && base.compare(base.size() - 4, 4, ".dll") == 0)
            base.resize(base.size() - 4);
        const platform::ModuleImage* system = platform::win32::FindSystemLibrary(base);
        if (platform::win32::IsLoadedInEveryProcess(system))
            return reinterpret_cast<HMODULE>(const_cast<platform::ModuleImage*>(system));
        const platform::gui::ResourceTable* table = platform::gui::Resources::Find(lpModuleName);
        if (!table)
            FailWithError(ERROR_FILE_NOT_FOUND);
        return platform::gui::Resources::InstanceOf(table);
    }
    const platform::gui::ResourceTable* own = platform::gui::Resources::OfInstance(nullptr);
    return platform::gui::Resources::InstanceOf(own);
}

// A null module gives the program's own path; any other handle must be in the process's table of
// library paths. Zero means failure.
DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize)
{
    platform::Process& process = platform::Machine::Current().CurrentProcess();
    std::string path;
    if (hModule) {
        auto library = process.LibraryPaths().find(hModule);
        if (library == process.LibraryPaths().end()) {
            FailWithError(ERROR_MOD_NOT_FOUND);
            return 0;
        }
        path = library->second;
    } else {
        path = process.GetProgram().modulePath;
    }
    if (path.empty()) {
        FailWithError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    if (!lpFilename || nSize == 0) {
        FailWithError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // Cut to the buffer with its terminating zero, as the system does.
    DWORD n = std::min<DWORD>(static_cast<DWORD>(path.size()), nSize - 1);
    // One byte is kept for the terminating zero. A path of 10 characters in a buffer of 10 copies
    // 9 and returns 10 with ERROR_INSUFFICIENT_BUFFER; in a buffer of 11 it copies all 10 and
    // returns 10 with ERROR_SUCCESS. The last error tells the two apart.
    std::memcpy(lpFilename, path.data(), n);
    lpFilename[n] = '\0';
    if (path.size() >= nSize) {
        FailWithError(ERROR_INSUFFICIENT_BUFFER);
        return nSize;
    }
    SetLastError(ERROR_SUCCESS);
    return n;
}

HANDLE GetCurrentProcess() { return kCurrentProcess; }

DWORD GetCurrentProcessId() { return platform::Machine::Current().CurrentProcess().Id(); }

// A process can ask only about itself here, and while its main function runs the answer is
// STILL_ACTIVE.
BOOL GetExitCodeProcess(HANDLE hProcess, DWORD* lpExitCode)
{
    if (hProcess != kCurrentProcess || !lpExitCode)
        return FailWithError(ERROR_INVALID_HANDLE);
    *lpExitCode = platform::Machine::Current().CurrentProcess().GetProgram().exitCode;
    return TRUE;
}

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL bInitialOwner, LPCSTR lpName)
{
    if (!lpName)
        return CreateMutexNamed(bInitialOwner, nullptr);
    // The name is widened one byte to one UTF-16 unit, without a code page, so an ASCII name given
    // here and the same name given to CreateMutexW open one mutex.
    std::u16string name = Widen(lpName);
    return CreateMutexNamed(bInitialOwner, &name);
}

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL bInitialOwner, LPCWSTR lpName)
{
    if (!lpName)
        return CreateMutexNamed(bInitialOwner, nullptr);
    std::u16string name(lpName);
    return CreateMutexNamed(bInitialOwner, &name);
}

// Ownership is checked before the scheduler is called, so a thread that does not own the mutex
// gets ERROR_NOT_OWNER and the mutex stays as it was. One call undoes one acquisition.
BOOL ReleaseMutex(HANDLE hMutex)
{
    platform::Machine& machine = platform::Machine::Current();
    platform::HandleTable::Entry entry;
    if (!machine.CurrentProcess().Handles().Lookup(hMutex, &entry))
        return FailWithError(ERROR_INVALID_HANDLE);
    BOOL result = TRUE;
    if (entry.object->kind != platform::ObjectKind::Mutant) {
        result = FailWithError(ERROR_INVALID_HANDLE);
    } else {
        auto* mutant = static_cast<KMUTANT*>(entry.object->body);
        if (mutant->OwnerThread != platform::Scheduler::Current())
            result = FailWithError(ERROR_NOT_OWNER);
        else
            machine.GetScheduler().ReleaseMutant(mutant);
    }
    // The handle lookup took a reference on the object, so every path after it, failures included,
    // has to pass through here.
    machine.Objects().Dereference(entry.object);
    return result;
}

BOOL IsWow64Process(HANDLE hProcess, PBOOL Wow64Process)
{
    if (hProcess != kCurrentProcess || !Wow64Process)
        return FailWithError(ERROR_INVALID_HANDLE);
    // The simulated system's width comes from the registry. For a 32-bit build "AMD64" gives TRUE
    // and "x86" gives FALSE; a 64-bit build always gets FALSE. Without the value the system is
    // taken to be as wide as the build, which also gives FALSE.
    auto architecture = platform::Kernel::Current().GetRegistry().GetString(kEnvironmentKey, u"PROCESSOR_ARCHITECTURE");
    bool system64 = architecture ? *architecture == u"AMD64" : sizeof(void*) == 8;
    *Wow64Process = system64 && sizeof(void*) == 4 ? TRUE : FALSE;
    return TRUE;
}

// Starts a program that is registered as a module of the machine: the path is only parsed for its
// name, and no file is opened. The new process may already be running when this returns.
BOOL CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine, struct _SECURITY_ATTRIBUTES*,
                    struct _SECURITY_ATTRIBUTES*, BOOL, DWORD, void*, LPCSTR, LPSTARTUPINFOA,
                    LPPROCESS_INFORMATION lpProcessInformation)
{
    if (!lpProcessInformation || (!lpApplicationName && !lpCommandLine))
        return FailWithError(ERROR_INVALID_PARAMETER);
    // The application is named first, or is the first (possibly quoted) word of the command line.
    std::string application;
    if (lpApplicationName) {
        application = lpApplicationName;
    } else {
        const std::string line = lpCommandLine;
        if (!line.empty() && line[0] == '"') {
            const size_t close = line.find('"', 1);
            // For a line starting "C:\App\tool.exe" in quotes, the closing quote is at index 16,
            // so 15 characters are taken from index 1. Without a closing quote the rest of the
            // line is the application.
            application = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
        } else {
            application = line.substr(0, line.find(' '));
        }
    }
    // Reduces the path to the name modules are registered under: C:\App\tool.exe becomes tool. The
    // extension is matched ignoring case, but the case of the name itself is kept.
    const size_t separator = application.find_last_of("\\/");
    std::string image = separator == std::string::npos ? application : application.substr(separator + 1);
    if (image.size() > 4) {
        std::string extension = image.substr(image.size() - 4);
        std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return std::tolower(c); });
        if (extension == ".exe")
            image.resize(image.size() - 4);
    }
    const platform::ModuleImage* found = platform::ModuleRegistry::Find(image);
    // The module must be a program and export its entry point; the at() below relies on this
    // check.
    if (!found || found->kind != platform::ModuleKind::Program || !found->exports.count(PROGRAM_ENTRY_EXPORT))
        return FailWithError(ERROR_FILE_NOT_FOUND);

    platform::Machine& machine = platform::Machine::Current();
    auto programEntry = reinterpret_cast<PROGRAM_ENTRY>(found->exports.at(PROGRAM_ENTRY_EXPORT));
    platform::Process& process = Launch(machine, image, application,
                                        lpCommandLine ? lpCommandLine : "\"" + application + "\"",
                                        [programEntry] { return programEntry(); });
    // No process or thread handles are served: callers here close them at once.
    lpProcessInformation->hProcess = nullptr;
    lpProcessInformation->hThread = nullptr;
    lpProcessInformation->dwProcessId = process.Id();
    lpProcessInformation->dwThreadId = 0;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

namespace platform::win32 {

// Builds the module path and a command line with that path in quotes, so a space in the folder
// does not split the first word. Arguments follow after one space, and without arguments no
// trailing space is left.
Process& StartProgram(Machine& machine, const std::string& image, const std::string& arguments,
                      std::function<int()> entry)
{
    const std::string modulePath = std::string(kProgramFolder) + image + ".exe";
    return Launch(machine, image, modulePath, "\"" + modulePath + "\"" + (arguments.empty() ? "" : " " + arguments),
                  std::move(entry));
}

// The exit code doubles as the running flag: Launch sets STILL_ACTIVE and the main thread replaces
// it after its cleanup.
bool HasEnded(Process& process) { return process.GetProgram().exitCode != STILL_ACTIVE; }

// Blocks without a time limit until the main thread ends. That thread stores the exit code as its
// last step, so the value read after the wait is final. With no main thread recorded, the current
// value is returned at once.
uint32_t WaitForProgram(Machine& machine, Process& process)
{
    if (MachineThread* main = process.GetProgram().mainThread) {
        DISPATCHER_HEADER* object = main->Object();
        machine.GetScheduler().Wait(&object, 1, WaitAny, kNever, "program end");
    }
    return process.GetProgram().exitCode;
}

// Changes what IsWow64Process answers from its next call on, since that reads the registry each
// time.
void SetSystemArchitecture(Machine& machine, bool is64Bit)
{
    machine.GetKernel().GetRegistry().SetString(kEnvironmentKey, u"PROCESSOR_ARCHITECTURE", is64Bit ? u"AMD64" : u"x86");
}

}  // namespace platform::win32
