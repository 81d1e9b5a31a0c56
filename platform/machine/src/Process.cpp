/*
 * Tracks a process's user memory as regions keyed by start address, so that ranges can be checked
 * for access and pinned while in use. Lock and Unlock count on the region that holds the range,
 * and Remove reports a region that goes while its count is above zero.
 */
#include "platform/machine/Process.h"

#include "platform/machine/Verifier.h"

namespace platform {

void AddressSpace::Add(const void* start, size_t size, bool writable)
{
    std::lock_guard lock(mutex_);
    regions_[reinterpret_cast<uintptr_t>(start)] = Region{size, writable, 0};
}

bool AddressSpace::Remove(const void* start)
{
    std::unique_lock lock(mutex_);
    auto it = regions_.find(reinterpret_cast<uintptr_t>(start));
    if (it == regions_.end())
        return false;
    bool locked = it->second.locks > 0;
    regions_.erase(it);
    lock.unlock();
    // Reported after the unlock, so the verifier runs without this mutex held.
    if (locked)
        verifier_.Report(Check::LockedBufferFreed, "user memory freed while an MDL locks it");
    return true;
}

// Expects mutex_ held. The candidate is the last region that starts at or below start, and the
// range must lie wholly inside it: in a region at 0x1000 of size 0x100, start 0x10F0 with size
// 0x10 fits, size 0x11 does not.
const AddressSpace::Region* AddressSpace::Find(uintptr_t start, size_t size, uintptr_t* base) const
{
    auto it = regions_.upper_bound(start);
    if (it == regions_.begin())
        return nullptr;
    --it;
    uintptr_t regionStart = it->first;
    const Region& r = it->second;
    // Testing size first keeps r.size - size from wrapping.
    if (start < regionStart || size > r.size || start - regionStart > r.size - size)
        return nullptr;
    *base = regionStart;
    return &r;
}

bool AddressSpace::Contains(const void* start, size_t size, bool write) const
{
    std::lock_guard lock(mutex_);
    uintptr_t base;
    const Region* r = Find(reinterpret_cast<uintptr_t>(start), size, &base);
    return r && (!write || r->writable);
}

void AddressSpace::Lock(const void* start, size_t size)
{
    std::lock_guard lock(mutex_);
    uintptr_t base;
    if (Find(reinterpret_cast<uintptr_t>(start), size, &base))
        regions_[base].locks++;
}

void AddressSpace::Unlock(const void* start, size_t size)
{
    std::lock_guard lock(mutex_);
    uintptr_t base;
    if (Find(reinterpret_cast<uintptr_t>(start), size, &base) && regions_[base].locks > 0)
        regions_[base].locks--;
}

size_t AddressSpace::LockedRegions() const
{
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (auto& [start, r] : regions_)
        n += r.locks > 0;
    return n;
}

Process::Process(uint32_t id, std::string imageName, ObjectManager& objects, Verifier& verifier, bool system)
    : id_(id), imageName_(std::move(imageName)), system_(system), handles_(objects, system), memory_(verifier)
{
}

}  // namespace platform
