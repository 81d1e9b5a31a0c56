// A process of the machine: its handle table and the user memory it owns.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel/ObjectManager.h"

namespace platform {

class Verifier;
class MachineThread;

// The user address ranges of a process. A probe from user mode succeeds only inside them.
class AddressSpace {
public:
    explicit AddressSpace(Verifier& verifier) : verifier_(verifier) {}

    void Add(const void* start, size_t size, bool writable);
    // False when the range is not a region; a region still locked by an MDL is a verifier error.
    bool Remove(const void* start);
    bool Contains(const void* start, size_t size, bool write) const;
    void Lock(const void* start, size_t size);
    void Unlock(const void* start, size_t size);
    size_t LockedRegions() const;

private:
    struct Region {
        size_t size;
        bool writable;
        int locks;
    };
    const Region* Find(uintptr_t start, size_t size, uintptr_t* base) const;

    Verifier& verifier_;
    mutable std::mutex mutex_;
    std::map<uintptr_t, Region> regions_;
};

class Process {
public:
    Process(uint32_t id, std::string imageName, ObjectManager& objects, Verifier& verifier, bool system);

    uint32_t Id() const { return id_; }
    const std::string& ImageName() const { return imageName_; }
    bool IsSystem() const { return system_; }
    HandleTable& Handles() { return handles_; }
    AddressSpace& Memory() { return memory_; }

    // A program's start-up data and end: its command line and module path as the program reads
    // them, and its exit code (STILL_ACTIVE, 259, while it runs).
    struct Program {
        std::string commandLine;
        std::string modulePath;
        uint32_t exitCode = 259;
        MachineThread* mainThread = nullptr;
        std::vector<ObjectHeader*> mutexes;  // referenced; what its threads own is given up at its end
    };
    Program& GetProgram() { return program_; }

    // Module paths of the libraries loaded in this process, by their module handle (what
    // GetModuleFileName answers for a library).
    std::map<const void*, std::string>& LibraryPaths() { return libraryPaths_; }

private:
    uint32_t id_;
    std::string imageName_;
    bool system_;
    HandleTable handles_;
    AddressSpace memory_;
    Program program_;
    std::map<const void*, std::string> libraryPaths_;
};

}  // namespace platform
