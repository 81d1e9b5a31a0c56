/*
 * Holds a process-wide map of module images by name behind a single mutex; both are function-local
 * statics, so they are built on first use, whichever caller comes first.
 */
#include "platform/machine/ModuleRegistry.h"

#include <mutex>

namespace platform {

namespace {
std::map<std::string, ModuleImage>& Images()
{
    static std::map<std::string, ModuleImage> images;
    return images;
}
std::mutex& ImagesMutex()
{
    static std::mutex mutex;
    return mutex;
}
}  // namespace

std::string ImageName(const std::string& baseName)
{
    return sizeof(void*) == 8 ? baseName + "_x64" : baseName;
}

void ModuleRegistry::Add(ModuleImage image)
{
    std::lock_guard lock(ImagesMutex());
    // Copied first, because the image it belongs to is moved away below.
    std::string name = image.name;
    Images()[name] = std::move(image);
}

const ModuleImage* ModuleRegistry::Find(const std::string& name)
{
    std::lock_guard lock(ImagesMutex());
    auto it = Images().find(name);
    return it == Images().end() ? nullptr : &it->second;
}

}  // namespace platform
