// Device interfaces: registration by class on a physical device object, and the symbolic links
// that enabling creates.
#include "platform/kernel/DeviceInterfaces.h"

#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/kernel/Kernel.h"
#include "platform/kernel/KernelCalls.h"
#include "platform/kernel/PnpManager.h"
#include "platform/machine/Machine.h"

namespace platform {

namespace {

// The tag of the run-time library's strings: RtlFreeUnicodeString frees link names with it.
constexpr ULONG kRtlStringTag = PoolTag("Strg");
// A counted name keeps its byte length in a USHORT and needs room for a terminator: 65535 / 2 - 1
// gives 32766 characters, which with the terminator take 65534 bytes and still fit.
constexpr size_t kMaxNameChars = MAXUSHORT / sizeof(WCHAR) - 1;

// Lower-case braced form, as the system writes class GUIDs into interface names.
std::u16string GuidText(const GUID& g)
{
    // The text has 38 characters (32 digits, four hyphens, two braces), so 40 leaves room for the
    // terminator.
    char text[40];
    std::snprintf(text, sizeof(text), "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", (unsigned)g.Data1,
                  g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5],
                  g.Data4[6], g.Data4[7]);
    return std::u16string(text, text + std::char_traits<char>::length(text));
}


}  // namespace

// Keeps one entry for each link name, built from the instance path, the class and the reference
// string. A new entry starts disabled, and SetState creates its symbolic link later. Registering a
// known name again changes only the device pointer, so an enabled interface stays enabled.
std::u16string DeviceInterfaceList::Register(PDEVICE_OBJECT pdo, const std::u16string& instancePath,
                                             const GUID& classGuid, const std::u16string& referenceString)
{
    std::u16string path = instancePath;
    for (char16_t& c : path)
        if (c == u'\\')
            c = u'#';
    std::u16string link = u"\\??\\" + path + u"#" + GuidText(classGuid);
    if (!referenceString.empty())
        link += u"\\" + referenceString;
    std::lock_guard lock(mutex_);
    if (DeviceInterface* known = Find(link)) {
        known->pdo = pdo;  // the same device present again
        return link;
    }
    interfaces_.push_back(DeviceInterface{classGuid, link, referenceString, instancePath, pdo, false});
    return link;
}

void DeviceInterfaceList::FailNextRegistration(const GUID& classGuid, NTSTATUS status)
{
    std::lock_guard lock(mutex_);
    failures_.emplace_back(classGuid, status);
}

// Takes the first failure queued for the class and removes it, so each one queued by
// FailNextRegistration fails one registration. Failures for other classes stay queued, and without
// a match the result is STATUS_SUCCESS.
NTSTATUS DeviceInterfaceList::TakeRegistrationFailure(const GUID& classGuid)
{
    std::lock_guard lock(mutex_);
    for (auto it = failures_.begin(); it != failures_.end(); ++it)
        if (it->first == classGuid) {
            NTSTATUS status = it->second;
            failures_.erase(it);
            return status;
        }
    return STATUS_SUCCESS;
}

void DeviceInterfaceList::RefuseOpensAfterNextArrival(const GUID& classGuid, NTSTATUS status, uint32_t tries,
                                                      Time duration)
{
    std::lock_guard lock(mutex_);
    // The empty link marks the refusal as not armed yet. SetState fills in the link and the end
    // time when an interface of the class is enabled.
    refusals_.push_back({classGuid, status, tries, duration, {}, 0});
}

// Tells an open of this name whether to fail. A refusal holds until its tries are used up and its
// time has passed: with 2 tries and no duration, two opens get the status, and the third removes
// the refusal and succeeds. With 0 tries only the time counts.
NTSTATUS DeviceInterfaceList::TakeOpenRefusal(const std::u16string& name)
{
    std::lock_guard lock(mutex_);
    const std::u16string folded = FoldCase(Kernel::NormalizeName(name));
    const Time now = Machine::Current().Now();
    for (auto it = refusals_.begin(); it != refusals_.end(); ++it) {
        // A refusal that is not armed has no link and must not match. Both names are normalized
        // and case-folded, so different spellings of one link meet.
        if (it->symbolicLink.empty() || FoldCase(Kernel::NormalizeName(it->symbolicLink)) != folded)
            continue;
        if (it->tries == 0 && now >= it->until) {
            refusals_.erase(it);
            return STATUS_SUCCESS;
        }
        if (it->tries > 0)
            --it->tries;
        return it->status;
    }
    return STATUS_SUCCESS;
}

// Compares names without regard to case. It takes no lock itself: callers hold mutex_, and the
// result points into interfaces_, so it is for use under that lock only.
const DeviceInterface* DeviceInterfaceList::Find(const std::u16string& symbolicLink) const
{
    std::u16string folded = FoldCase(symbolicLink);
    for (const DeviceInterface& i : interfaces_)
        if (FoldCase(i.symbolicLink) == folded)
            return &i;
    return nullptr;
}

DeviceInterface* DeviceInterfaceList::Find(const std::u16string& symbolicLink)
{
    // Choosing the const overload is essential here; a plain call would pick this function again
    // and recurse without end.
    return const_cast<DeviceInterface*>(std::as_const(*this).Find(symbolicLink));
}

std::optional<std::u16string> DeviceInterfaceList::KeyPath(const std::u16string& symbolicLink) const
{
    std::lock_guard lock(mutex_);
    const DeviceInterface* entry = Find(symbolicLink);
    if (!entry)
        return std::nullopt;
    // As the system files them: by class, then by the link's device part, then by reference string.
    std::u16string classText = GuidText(entry->classGuid);
    std::u16string devicePart = u"##?#" + entry->instancePath + u"#" + classText;
    for (char16_t& c : devicePart)
        if (c == u'\\')
            c = u'#';
    return u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\DeviceClasses\\" + classText + u"\\" +
           devicePart + u"\\#" + entry->referenceString + u"\\Device Parameters";
}

int DeviceInterfaceList::Watch(Watcher watcher)
{
    std::lock_guard lock(mutex_);
    int id = nextWatcher_++;
    watchers_.emplace_back(id, std::move(watcher));
    return id;
}

void DeviceInterfaceList::Unwatch(int id)
{
    std::lock_guard lock(mutex_);
    for (auto it = watchers_.begin(); it != watchers_.end(); ++it)
        if (it->first == id) {
            watchers_.erase(it);
            return;
        }
}

void DeviceInterfaceList::Notify(const DeviceInterface& changed, bool arrived)
{
    std::vector<std::pair<int, Watcher>> watchers;
    {
        std::lock_guard lock(mutex_);
        // The loop below runs over a copy, so a watcher may call Watch or Unwatch without
        // disturbing it. A watcher added meanwhile hears only of later changes.
        watchers = watchers_;
    }
    for (auto& [id, watcher] : watchers)
        watcher(changed, arrived);
}

// Changes the entry and its symbolic link together under the lock, then notifies from a copy.
// Enabling an enabled interface succeeds without a second notice, while disabling a disabled one
// fails with STATUS_OBJECT_NAME_NOT_FOUND.
NTSTATUS DeviceInterfaceList::SetState(const std::u16string& symbolicLink, bool enable)
{
    DeviceInterface changed;
    NTSTATUS status;
    {
        std::lock_guard lock(mutex_);
        DeviceInterface* entry = Find(symbolicLink);
        if (!entry)
            return STATUS_OBJECT_NAME_NOT_FOUND;
        UNICODE_STRING link = Counted(entry->symbolicLink);
        if (!enable) {
            if (!entry->enabled)
                return STATUS_OBJECT_NAME_NOT_FOUND;
            entry->enabled = false;
            IoDeleteSymbolicLink(&link);
            // A refusal lasts for the arrival it was armed by.
            std::erase_if(refusals_, [&](const OpenRefusal& r) { return r.symbolicLink == entry->symbolicLink; });
            status = STATUS_SUCCESS;
        } else {
            if (entry->enabled)
                return STATUS_SUCCESS;
            if (!entry->pdo)
                return STATUS_INVALID_DEVICE_STATE;  // the device is not present
            std::u16string target = Kernel::RecordOf(entry->pdo)->name;
            if (target.empty())
                return STATUS_INVALID_DEVICE_STATE;  // never enumerated, so never named
            // An open through the link names the reference string as the file (\Reference).
            if (!entry->referenceString.empty())
                target += u"\\" + entry->referenceString;
            UNICODE_STRING targetName = Counted(target);
            status = IoCreateSymbolicLink(&link, &targetName);
            if (!NT_SUCCESS(status))
                return status;
            // Set only once the link exists, so a failed creation leaves the entry disabled and
            // the call can be repeated.
            entry->enabled = true;
            // One arrival arms one refusal, the oldest of the class that is still unarmed. A
            // second one queued for the class waits for the next arrival.
            for (OpenRefusal& refusal : refusals_)
                if (refusal.symbolicLink.empty() && refusal.classGuid == entry->classGuid) {
                    refusal.symbolicLink = entry->symbolicLink;
                    refusal.until = Machine::Current().Now() + refusal.duration;
                    break;
                }
        }
        changed = *entry;
    }
    // Watchers run without the list's lock: they may read and register interfaces.
    Notify(changed, enable);
    return status;
}

void DeviceInterfaceList::DisableAll(PDEVICE_OBJECT pdo)
{
    // The names are collected first because SetState takes the lock itself and looks each entry up
    // again.
    std::vector<std::u16string> enabled;
    {
        std::lock_guard lock(mutex_);
        for (const DeviceInterface& i : interfaces_)
            if (i.pdo == pdo && i.enabled)
                enabled.push_back(i.symbolicLink);
    }
    for (const std::u16string& link : enabled)
        SetState(link, false);
}

void DeviceInterfaceList::Forget(PDEVICE_OBJECT pdo)
{
    // Disabling must come first, since DisableAll finds the entries by the pointer that is cleared
    // below. The entries themselves stay, so KeyPath still finds them and Register can give them a
    // device again.
    DisableAll(pdo);
    std::lock_guard lock(mutex_);
    for (DeviceInterface& i : interfaces_)
        if (i.pdo == pdo)
            i.pdo = nullptr;
}

std::vector<DeviceInterface> DeviceInterfaceList::List(const GUID* classGuid) const
{
    std::lock_guard lock(mutex_);
    std::vector<DeviceInterface> out;
    for (const DeviceInterface& i : interfaces_)
        if (!classGuid || i.classGuid == *classGuid)
            out.push_back(i);
    return out;
}

std::u16string DeviceInterfaceList::UserModePath(const std::u16string& symbolicLink)
{
    static const std::u16string kernelPrefix = u"\\??\\";
    if (symbolicLink.compare(0, kernelPrefix.size(), kernelPrefix) == 0)
        return u"\\\\?\\" + symbolicLink.substr(kernelPrefix.size());
    return symbolicLink;
}

}  // namespace platform

using platform::Kernel;
using platform::PnpManager;

NTSTATUS IoRegisterDeviceInterface(PDEVICE_OBJECT PhysicalDeviceObject, const GUID* InterfaceClassGuid,
                                   PUNICODE_STRING ReferenceString, PUNICODE_STRING SymbolicLinkName)
{
    if (!platform::RequirePassive("IoRegisterDeviceInterface"))
        return STATUS_INVALID_DEVICE_STATE;
    if (!PhysicalDeviceObject || !InterfaceClassGuid || !SymbolicLinkName)
        return STATUS_INVALID_PARAMETER;
    *SymbolicLinkName = UNICODE_STRING{};
    // Only a physical device object that Plug and Play enumerated has an instance path.
    auto* node = static_cast<platform::DeviceNode*>(Kernel::RecordOf(PhysicalDeviceObject)->devnode);
    if (!node || node->state == platform::DeviceNodeState::Deleted)
        return STATUS_INVALID_DEVICE_REQUEST;
    // Asked for only after the checks above, so a call that they reject does not use up a queued
    // failure.
    NTSTATUS injected = Kernel::Current().Pnp().Interfaces().TakeRegistrationFailure(*InterfaceClassGuid);
    if (!NT_SUCCESS(injected))
        return injected;
    std::u16string link = Kernel::Current().Pnp().Interfaces().Register(
        PhysicalDeviceObject, node->InstancePath(), *InterfaceClassGuid, platform::FromCounted(ReferenceString));
    if (link.size() > platform::kMaxNameChars)
        return STATUS_INVALID_PARAMETER;  // a reference string too long for a counted name
    size_t bytes = (link.size() + 1) * sizeof(WCHAR);
    auto* buffer = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, bytes, platform::kRtlStringTag));
    if (!buffer)
        return STATUS_INSUFFICIENT_RESOURCES;
    std::memcpy(buffer, link.c_str(), bytes);
    SymbolicLinkName->Buffer = buffer;
    // Length leaves out the terminator and MaximumLength counts it: a link of 10 characters takes
    // 22 bytes and gets 20 and 22.
    SymbolicLinkName->Length = static_cast<USHORT>(bytes - sizeof(WCHAR));
    SymbolicLinkName->MaximumLength = static_cast<USHORT>(bytes);
    return STATUS_SUCCESS;
}

NTSTATUS IoSetDeviceInterfaceState(PUNICODE_STRING SymbolicLinkName, BOOLEAN Enable)
{
    if (!platform::RequirePassive("IoSetDeviceInterfaceState"))
        return STATUS_INVALID_DEVICE_STATE;
    if (!SymbolicLinkName || !SymbolicLinkName->Buffer)
        return STATUS_INVALID_PARAMETER;
    return Kernel::Current().Pnp().Interfaces().SetState(platform::FromCounted(SymbolicLinkName), Enable != FALSE);
}
