/*
 * Keeps a registry of resource tables by module name and looks up dialogs, menus, strings, icons
 * and accelerators in them by id. The registry holds pointers, not copies, so a table has to
 * outlive its use. A lookup that finds nothing returns null, except for the system icons, which
 * fall back to a default.
 */
#include "platform/gui/Resources.h"

#include <map>

#include "platform/machine/Machine.h"

namespace platform::gui {

namespace {

std::map<std::string, const ResourceTable*>& Tables()
{
    // Built on first use, so a table can register during static initialisation, whatever the order
    // of the files.
    static std::map<std::string, const ResourceTable*> tables;
    return tables;
}

template <class T, class Id>
const T* ById(const std::vector<T>& list, Id id)
{
    // With duplicate ids the first entry wins; the pointer stays good while the list is unchanged.
    for (const T& entry : list)
        if (entry.id == id)
            return &entry;
    return nullptr;
}

}  // namespace

const DialogTemplate* ResourceTable::Dialog(int id) const { return ById(dialogs, id); }
const MenuTemplate* ResourceTable::Menu(int id) const { return ById(menus, id); }
const StringResource* ResourceTable::String(UINT id) const { return ById(strings, id); }
const IconResource* ResourceTable::Icon(int id) const { return ById(icons, id); }
const AcceleratorResource* ResourceTable::Accelerators(int id) const { return ById(accelerators, id); }

// A second table for the same module replaces the first.
void Resources::Register(const ResourceTable* table) { Tables()[table->module] = table; }

const ResourceTable* Resources::Find(const std::string& module)
{
    auto it = Tables().find(module);
    return it == Tables().end() ? nullptr : it->second;
}

const ResourceTable* Resources::OfInstance(HINSTANCE instance)
{
    // No handle means the running program, whose image name must match a registered module name.
    if (!instance)
        return Find(Machine::Current().CurrentProcess().ImageName());
    // Only a handle that names a registered table is read as one.
    for (auto& [module, table] : Tables())
        if (reinterpret_cast<HINSTANCE>(const_cast<ResourceTable*>(table)) == instance)
            return table;
    return nullptr;
}

const IconResource& SystemIcon(int id)
{
    static const IconResource kApplication{32512, "application", RGB(0x40, 0x60, 0xA0)};
    static const IconResource kError{32513, "error", RGB(0xD0, 0x20, 0x20)};
    static const IconResource kQuestion{32514, "question", RGB(0x20, 0x60, 0xD0)};
    static const IconResource kWarning{32515, "warning", RGB(0xE0, 0xB0, 0x00)};
    static const IconResource kInformation{32516, "information", RGB(0x20, 0x80, 0xD0)};
    switch (id) {
    case 32513: return kError;
    case 32514: return kQuestion;
    case 32515: return kWarning;
    case 32516: return kInformation;
    default: return kApplication;
    }
}

}  // namespace platform::gui
