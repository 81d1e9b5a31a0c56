// Kernel pool: tagged blocks, accounting per tag and per driver image, failure injection.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <source_location>
#include <string>
#include <vector>

#include "wdm/ex.h"

namespace platform {

class Verifier;
struct Module;

// "file:line" of a place in the source, as reports name it.
std::string PlaceText(const std::source_location& where);
std::string TagText(ULONG tag);

class Pool {
public:
    // freeCheck looks at each block about to be freed (armed timers, queued DPCs inside it).
    using FreeCheck = std::function<void(const void* address, size_t size, std::source_location where)>;
    Pool(Verifier& verifier, FreeCheck freeCheck) : verifier_(verifier), freeCheck_(std::move(freeCheck)) {}
    ~Pool();

    struct Block {
        void* address;
        size_t size;
        ULONG tag;
        bool paged;
        const Module* module;  // the driver image that allocated it, or null
        // Kept as it is and put into words only when a report names it: every allocation
        // would otherwise format a string it almost never needs.
        std::source_location where;
    };

    struct TagStats {
        uint64_t allocations = 0;
        uint64_t frees = 0;
        uint64_t failures = 0;
        size_t blocksInUse = 0;
        size_t bytesInUse = 0;
    };

    void* Allocate(POOL_TYPE type, size_t size, ULONG tag, std::source_location where);
    // tag 0 frees without a tag check.
    void Free(void* address, ULONG tag, std::source_location where);

    TagStats Stats(ULONG tag);
    size_t BlocksInUse(ULONG tag);
    std::vector<Block> BlocksOf(const Module* module);
    bool Owns(const void* address);

    // Failure injection: the next `count` allocations after `skip` successful ones fail;
    // with a tag, only allocations of that tag count.
    void FailAllocations(int count, ULONG tag = 0, int skip = 0);
    void ClearFailures();

private:
    Verifier& verifier_;
    FreeCheck freeCheck_;
    std::mutex mutex_;
    std::map<void*, Block> blocks_;
    std::map<ULONG, TagStats> stats_;
    int failCount_ = 0;
    int failSkip_ = 0;
    ULONG failTag_ = 0;
};

}  // namespace platform
