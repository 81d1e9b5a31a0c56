/*
 * Backs the Ex* pool calls with malloc and keeps a record of each live block, so that wrong frees
 * can be reported and leftover blocks found by module. An allocation enters its address, size,
 * tag, paging and calling module in a table, and a free looks the address up there before it
 * touches the memory. One mutex guards the table, the counts per tag and the injected failures. A
 * free reports with that mutex released, so it takes the mutex twice.
 */
#include "platform/kernel/Pool.h"

#include <cstdlib>
#include <cstring>

#include "platform/kernel/Kernel.h"
#include "platform/machine/Scheduler.h"
#include "platform/machine/Verifier.h"

namespace platform {

namespace {
// New blocks are filled with this byte, so code that forgets to zero a block shows it.
constexpr int kFreshPoolFill = 0xA5;
}  // namespace

std::string PlaceText(const std::source_location& where)
{
    return std::string(where.file_name()) + ":" + std::to_string(where.line());
}

// The lowest byte comes first: 0x31676154 gives "Tag1". Bytes outside printable ASCII become dots,
// so the text is four characters long for any tag.
std::string TagText(ULONG tag)
{
    std::string text;
    for (int i = 0; i < 4; ++i) {
        char c = static_cast<char>((tag >> (8 * i)) & 0xFF);
        text += (c >= 0x20 && c < 0x7F) ? c : '.';
    }
    return text;
}

Pool::~Pool()
{
    for (auto& [address, block] : blocks_)
        std::free(address);
}

void* Pool::Allocate(POOL_TYPE type, size_t size, ULONG tag, std::source_location where)
{
    bool paged = type == PagedPool;
    // Code that runs on no scheduler thread has no IRQL to check. After a report the allocation
    // still goes on.
    if (MachineThread* t = Scheduler::Current(); t && paged && t->irql >= DISPATCH_LEVEL)
        verifier_.Report(Check::IrqlWrong, "paged pool allocated at IRQL " + std::to_string(t->irql), where);
    std::unique_lock lock(mutex_);
    TagStats& stats = stats_[tag];
    // With a count of 2 and a skip of 1, the first matching request succeeds and the next two
    // return null. A failTag_ of 0 matches any tag.
    if (failCount_ > 0 && (failTag_ == 0 || failTag_ == tag)) {
        if (failSkip_ > 0) {
            --failSkip_;
        } else {
            --failCount_;
            ++stats.failures;
            return nullptr;
        }
    }
    // A request for no bytes still gets its own address to serve as table key, while the size
    // recorded for it stays 0.
    void* address = std::malloc(size ? size : 1);
    if (!address)
        return nullptr;
    std::memset(address, kFreshPoolFill, size);
    blocks_[address] = Block{address, size, tag, paged, static_cast<const Module*>(CurrentModule()), where};
    ++stats.allocations;
    ++stats.blocksInUse;
    stats.bytesInUse += size;
    return address;
}

void Pool::Free(void* address, ULONG tag, std::source_location where)
{
    if (!address) {
        // Windows stops the machine (BAD_POOL_CALLER) on a free of a null pointer.
        verifier_.Report(Check::PoolBadFree, "free of a null pointer", where);
        return;
    }
    std::unique_lock lock(mutex_);
    auto it = blocks_.find(address);
    if (it == blocks_.end()) {
        lock.unlock();
        verifier_.Report(Check::PoolBadFree, "free of a pointer that is not an allocated pool block", where);
        return;
    }
    // A copy, because another thread may erase the entry while the checks below run unlocked.
    Block block = it->second;
    lock.unlock();
    // ExFreePool passes 0, which skips the comparison.
    if (tag != 0 && tag != block.tag)
        verifier_.Report(Check::PoolTagMismatch,
                         "block of tag '" + TagText(block.tag) + "' freed with tag '" + TagText(tag) + "'", where);
    if (MachineThread* t = Scheduler::Current(); t && block.paged && t->irql >= DISPATCH_LEVEL)
        verifier_.Report(Check::PagedFreeAtDispatch,
                         "paged pool block of tag '" + TagText(block.tag) + "' freed at IRQL " + std::to_string(t->irql),
                         where);
    if (freeCheck_)
        freeCheck_(address, block.size, where);
    lock.lock();
    // The erase decides which of two racing frees owns the block: just the one that removes the
    // entry goes on to the counts and std::free.
    if (blocks_.erase(address) == 0) {
        lock.unlock();
        verifier_.Report(Check::PoolBadFree, "pool block freed twice at once", where);
        return;
    }
    TagStats& stats = stats_[block.tag];
    ++stats.frees;
    --stats.blocksInUse;
    stats.bytesInUse -= block.size;
    std::free(address);
}

Pool::TagStats Pool::Stats(ULONG tag)
{
    std::lock_guard lock(mutex_);
    // Indexing adds a zeroed entry for a tag not seen before, so this changes the map and needs
    // the lock.
    return stats_[tag];
}

size_t Pool::BlocksInUse(ULONG tag)
{
    std::lock_guard lock(mutex_);
    return stats_[tag].blocksInUse;
}

std::vector<Pool::Block> Pool::BlocksOf(const Module* module)
{
    std::lock_guard lock(mutex_);
    std::vector<Block> result;
    for (auto& [address, block] : blocks_)
        if (block.module == module)
            result.push_back(block);
    return result;
}

bool Pool::Owns(const void* address)
{
    std::lock_guard lock(mutex_);
    return blocks_.count(const_cast<void*>(address)) != 0;
}

void Pool::FailAllocations(int count, ULONG tag, int skip)
{
    std::lock_guard lock(mutex_);
    failCount_ = count;
    failTag_ = tag;
    failSkip_ = skip;
}

void Pool::ClearFailures() { FailAllocations(0); }

}  // namespace platform

using platform::Kernel;

PVOID ExAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag, std::source_location where)
{
    return Kernel::Current().GetPool().Allocate(PoolType, NumberOfBytes, Tag, where);
}

VOID ExFreePoolWithTag(PVOID P, ULONG Tag, std::source_location where)
{
    Kernel::Current().GetPool().Free(P, Tag, where);
}

VOID ExFreePool(PVOID P, std::source_location where) { Kernel::Current().GetPool().Free(P, 0, where); }

VOID ExRaiseStatus(NTSTATUS Status) { throw NtException{Status}; }
