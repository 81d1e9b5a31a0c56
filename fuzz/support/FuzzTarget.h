// What every fuzz target shares: its one-time set-up, its seed corpus and the checks that make a
// wrong result as loud as a crash.
//
// A target is one file, fuzz/targets/<name>.cpp, that defines LLVMFuzzerTestOneInput and ends with
//     QUEL_FUZZ_TARGET(SetUp, WriteSeeds)
// SetUp runs once before the first input (boot the machine there and reuse it); WriteSeeds fills
// the target's seed corpus: with QUEL_FUZZ_WRITE_SEEDS=<dir> in the environment the target writes
// its seeds into <dir> and exits (scripts/fuzz --seeds <name> does that into fuzz/corpus/<name>).
// A line "// Parser: <source files>" in the target names the sources whose line coverage
// scripts/fuzz reports.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "FuzzInput.h"

namespace fuzzsupport {

class SeedWriter {
public:
    explicit SeedWriter(std::string dir) : dir_(std::move(dir)) {}
    void Seed(const std::string& name, const Bytes& bytes)
    {
        std::ofstream out(dir_ + "/" + name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out) {
            std::fprintf(stderr, "cannot write seed %s/%s\n", dir_.c_str(), name.c_str());
            std::exit(2);
        }
        ++count_;
    }
    int Count() const { return count_; }

private:
    std::string dir_;
    int count_ = 0;
};

[[noreturn]] inline void CheckFailed(const char* what, const char* file, int line)
{
    std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", what, file, line);
    std::fflush(stderr);
    std::abort();
}

}  // namespace fuzzsupport

// The harness's own loops (guard checks, fills) are no coverage the fuzzer should chase, nor time
// it should spend on comparison hooks. Never inlined: inlined into an instrumented caller they
// would be instrumented as its code.
#if defined(__clang__)
#define FUZZ_HARNESS __attribute__((no_sanitize("coverage"), noinline))
#else
#define FUZZ_HARNESS
#endif

// A property every input must keep; its failure is a finding like a crash.
#define FUZZ_CHECK(condition) \
    ((condition) ? (void)0 : ::fuzzsupport::CheckFailed(#condition, __FILE__, __LINE__))

#define QUEL_FUZZ_TARGET(setUp, writeSeeds)                                               \
    extern "C" int LLVMFuzzerInitialize(int*, char***)                                    \
    {                                                                                     \
        if (const char* dir = std::getenv("QUEL_FUZZ_WRITE_SEEDS")) {                     \
            ::fuzzsupport::SeedWriter writer(dir);                                        \
            writeSeeds(writer);                                                           \
            std::printf("%d seeds written to %s\n", writer.Count(), dir);                 \
            std::exit(0);                                                                 \
        }                                                                                 \
        setUp();                                                                          \
        return 0;                                                                         \
    }
