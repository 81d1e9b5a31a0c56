// Pool accounting, failure injection and the verifier's checks around drivers.
#include "MachineTest.h"
#include "platform/machine/ModuleRegistry.h"

using namespace platform;
using testsupport::MachineTest;

namespace {

constexpr ULONG kTagA = PoolTag("TagA");
constexpr ULONG kTagB = PoolTag("TagB");

// Shared by both drivers, because an unload routine without captures can reach the block only
// through a global.
PVOID gLeaked = nullptr;

NTSTATUS LeakyEntry(PDRIVER_OBJECT driver, PUNICODE_STRING)
{
    gLeaked = ExAllocatePoolWithTag(NonPagedPool, 24, kTagA);
    // The unload routine does nothing, so the 24-byte block outlives the driver.
    driver->DriverUnload = [](PDRIVER_OBJECT) {};
    return STATUS_SUCCESS;
}
PLATFORM_KERNEL_DRIVER_IMAGE("leaky", LeakyEntry);

NTSTATUS TidyEntry(PDRIVER_OBJECT driver, PUNICODE_STRING)
{
    gLeaked = ExAllocatePoolWithTag(NonPagedPool, 24, kTagA);
    // Frees with the tag used for the allocation; another tag would be reported as a mismatch.
    driver->DriverUnload = [](PDRIVER_OBJECT) { ExFreePoolWithTag(gLeaked, kTagA); };
    return STATUS_SUCCESS;
}
PLATFORM_KERNEL_DRIVER_IMAGE("tidy", TidyEntry);

using PoolTest = MachineTest;

TEST_F(PoolTest, CountsBlocksPerTagAndFailsOnRequest)
{
    Pool& pool = Kernel().GetPool();
    PVOID a = ExAllocatePoolWithTag(NonPagedPool, 16, kTagA);
    PVOID b = ExAllocatePoolWithTag(PagedPool, 32, kTagB);
    EXPECT_EQ(pool.Stats(kTagA).blocksInUse, 1u);
    EXPECT_EQ(pool.Stats(kTagB).bytesInUse, 32u);

    // The skip counts TagA only: c has another tag and does not use it up, d is the one let
    // through, e fails and f succeeds again.
    pool.FailAllocations(1, kTagA, 1);  // the second allocation of TagA fails
    PVOID c = ExAllocatePoolWithTag(NonPagedPool, 8, kTagB);
    PVOID d = ExAllocatePoolWithTag(NonPagedPool, 8, kTagA);
    PVOID e = ExAllocatePoolWithTag(NonPagedPool, 8, kTagA);
    PVOID f = ExAllocatePoolWithTag(NonPagedPool, 8, kTagA);
    EXPECT_NE(c, nullptr);
    EXPECT_NE(d, nullptr);
    EXPECT_EQ(e, nullptr);
    EXPECT_NE(f, nullptr);
    EXPECT_EQ(pool.Stats(kTagA).failures, 1u);
    // e is left out because it is null, and a free of null is itself a violation.
    for (PVOID p : {a, d, f})
        ExFreePoolWithTag(p, kTagA);
    for (PVOID p : {b, c})
        ExFreePoolWithTag(p, kTagB);
    EXPECT_EQ(pool.Stats(kTagA).blocksInUse, 0u);
    // The failed request counts under failures and not under allocations: a, d and f make three
    // allocations and three frees.
    EXPECT_EQ(pool.Stats(kTagA).allocations, pool.Stats(kTagA).frees);
}

TEST_F(PoolTest, BlockLeftAtUnloadIsReportedWithItsTagAndPlace)
{
    RecordViolations();
    ExpectViolations();
    ASSERT_EQ(Kernel().LoadDriver("leaky"), STATUS_SUCCESS);
    // The leak check happens at unload, so the violation is there as soon as this returns.
    Kernel().UnloadDriver("leaky");
    auto violations = Verifier().Violations();
    ASSERT_EQ(violations.size(), 1u);
    EXPECT_EQ(violations[0].check, Check::PoolLeak);
    EXPECT_NE(violations[0].what.find("TagA"), std::string::npos);
    // The report names the source file of the allocation, which is in LeakyEntry above.
    EXPECT_NE(violations[0].what.find("PoolTest.cpp"), std::string::npos);
}

TEST_F(PoolTest, DriverThatFreesEverythingUnloadsClean)
{
    // Violations are recorded but not announced as expected, since this run must produce none.
    RecordViolations();
    ASSERT_EQ(Kernel().LoadDriver("tidy"), STATUS_SUCCESS);
    Kernel().UnloadDriver("tidy");
    EXPECT_TRUE(Verifier().Violations().empty());
}

TEST_F(PoolTest, WrongTagAndDoubleFreeAreReported)
{
    RecordViolations();
    ExpectViolations();
    PVOID block = ExAllocatePoolWithTag(NonPagedPool, 8, kTagA);
    // A free with the wrong tag is reported but still releases the block, so the free with the
    // right tag below counts as a bad one.
    ExFreePoolWithTag(block, kTagB);
    EXPECT_TRUE(Verifier().Has(Check::PoolTagMismatch));
    ExFreePoolWithTag(block, kTagA);
    EXPECT_TRUE(Verifier().Has(Check::PoolBadFree));
}

// As the verifier's special pool: a new block holds stale bytes, and a free of a null pointer,
// which stops Windows, is reported.
TEST_F(PoolTest, NewBlocksHoldStaleBytesAndAFreeOfNullIsReported)
{
    auto* block = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPool, 16, kTagA));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(block[i], 0xA5) << i;
    ExFreePoolWithTag(block, kTagA);
    RecordViolations();
    ExpectViolations();
    // Both the untagged and the tagged free are tried, and each must add one violation of its own.
    ExFreePool(nullptr);
    ExFreePoolWithTag(nullptr, kTagA);
    auto violations = Verifier().Violations();
    ASSERT_EQ(violations.size(), 2u);
    for (const auto& v : violations) {
        EXPECT_EQ(v.check, Check::PoolBadFree);
        EXPECT_NE(v.what.find("null"), std::string::npos);
        EXPECT_NE(v.where.find("PoolTest.cpp"), std::string::npos);
    }
}

TEST_F(PoolTest, MutexWaitAndPagedPoolAtDispatchLevelAreReported)
{
    RecordViolations();
    ExpectViolations();
    KMUTEX mutex;
    KeInitializeMutex(&mutex, 0);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    // The mutex is free, so this takes it without blocking. It is still an error, because a wait
    // without a zero timeout is not allowed at DISPATCH_LEVEL.
    KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr);
    // Paged pool may need a page fault, which cannot be served at DISPATCH_LEVEL.
    PVOID paged = ExAllocatePoolWithTag(PagedPool, 8, kTagA);
    // The IRQL goes down first, so that the mutex and the paged block are given back at a
    // permitted level.
    KeLowerIrql(old);
    KeReleaseMutex(&mutex, FALSE);
    ExFreePoolWithTag(paged, kTagA);
    EXPECT_TRUE(Verifier().Has(Check::WaitAtDispatch));
    EXPECT_TRUE(Verifier().Has(Check::IrqlWrong));
}

TEST_F(PoolTest, SpinLockRulesAreChecked)
{
    RecordViolations();
    ExpectViolations();
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    KIRQL old;
    KeAcquireSpinLock(&lock, &old);
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    // The same thread already holds the lock. A real spin lock would spin here for ever; the
    // verifier reports the attempt and the test goes on.
    KeAcquireSpinLockAtDpcLevel(&lock);
    EXPECT_TRUE(Verifier().Has(Check::SpinLockRecursion));
    KeReleaseSpinLock(&lock, old);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    // The second acquire did not add a hold: the release above freed the lock and restored
    // PASSIVE_LEVEL, so this one finds it not held.
    KeReleaseSpinLock(&lock, old);
    EXPECT_TRUE(Verifier().Has(Check::SpinLockNotHeld));
}

}  // namespace
