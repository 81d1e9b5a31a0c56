// The images the machine can load by name: kernel drivers, libraries and programs.
// Each deliverable registers its image once; the machine loads it by name as Windows would.
#pragma once

#include <map>
#include <string>

#include "ntdef.h"

struct _DRIVER_OBJECT;

namespace platform {

enum class ModuleKind { KernelDriver, Library, Program };

using DriverEntryRoutine = NTSTATUS (*)(struct _DRIVER_OBJECT*, PUNICODE_STRING);

struct ModuleImage {
    std::string name;  // file name without extension; 64-bit images carry the suffix _x64
    ModuleKind kind = ModuleKind::KernelDriver;
    DriverEntryRoutine driverEntry = nullptr;
    std::map<std::string, void*> exports;  // libraries: exported functions by name
};

// A loaded image.
struct Module {
    std::string name;
    const ModuleImage* image = nullptr;
};

// The file name of a deliverable in the width being built ("quel_usb" or "quel_usb_x64").
std::string ImageName(const std::string& baseName);

class ModuleRegistry {
public:
    static void Add(ModuleImage image);
    static const ModuleImage* Find(const std::string& name);
};

struct ImageRegistrar {
    explicit ImageRegistrar(ModuleImage image) { ModuleRegistry::Add(std::move(image)); }
};

}  // namespace platform

// Registers a kernel driver image under its base name; the machine enters it at `entry`.
#define PLATFORM_KERNEL_DRIVER_IMAGE(baseName, entry)                                   \
    static ::platform::ImageRegistrar platformImageRegistrar_##entry{::platform::ModuleImage{ \
        ::platform::ImageName(baseName), ::platform::ModuleKind::KernelDriver,            \
        &entry, {}}}
