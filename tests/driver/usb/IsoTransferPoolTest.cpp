// The isochronous transfer pool: one data block sliced per transfer, pre-built URBs, request
// packets and descriptors, handed out and taken back without allocation.
#include <set>

#include "DriverTest.h"
#include "framework/PoolTags.h"
#include "usb/IsoTransferPool.h"

using namespace quel_usb;
using testsupport::DriverTest;

namespace {

using IsoTransferPoolTest = DriverTest;

TEST_F(IsoTransferPoolTest, SixTransfersOfEightPacketsShareOneBlock)
{
    platform::ModuleScope scope(driverObject->PlatformModule);
    IsoTransferPool pool;
    ASSERT_EQ(pool.AllocateTransfers(6, 1024, 8, 3), STATUS_SUCCESS);
    EXPECT_EQ(pool.DataBlockSize(), 49152u);
    EXPECT_EQ(pool.DataBytesPerTransfer(), 8192u);
    EXPECT_EQ(pool.FreeCount(), 6u);
    for (ULONG i = 0; i < 6; ++i) {
        IsoTransfer* t = pool.TransferAt(i);
        EXPECT_EQ(t->SliceLength(), 8192u);
        EXPECT_EQ(t->SliceEnd() - t->SliceStart(), 8192);
        if (i > 0) {
            EXPECT_EQ(t->SliceStart(), pool.TransferAt(i - 1)->SliceEnd());
        }
        // The URB buffer holds the isochronous URB with its eight packet descriptors in this width.
        EXPECT_GE(t->UrbBufferSize(), GET_ISO_URB_SIZE(8));
        EXPECT_EQ(t->Irp()->StackCount, 3);
        EXPECT_EQ(MmGetSystemAddressForMdlSafe(t->Mdl(), NormalPagePriority), t->SliceStart());
        EXPECT_EQ(MmGetMdlByteCount(t->Mdl()), 8192u);
        for (ULONG_PTR word : t->streamWords)
            EXPECT_EQ(word, 0u);
    }
}

TEST_F(IsoTransferPoolTest, EmptyPoolGivesNullUntilOneComesBack)
{
    platform::ModuleScope scope(driverObject->PlatformModule);
    IsoTransferPool pool;
    ASSERT_EQ(pool.AllocateTransfers(3, 100, 8, 2), STATUS_SUCCESS);
    std::set<IsoTransfer*> taken;
    for (int i = 0; i < 3; ++i) {
        IsoTransfer* t = pool.GetTransfer();
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->Irp()->IoStatus.Status, static_cast<NTSTATUS>(0xFFFFFFFF));  // ready for reuse
        taken.insert(t);
    }
    EXPECT_EQ(taken.size(), 3u);
    EXPECT_EQ(pool.GetTransfer(), nullptr);
    EXPECT_EQ(pool.FreeCount(), 0u);
    IsoTransfer* back = *taken.begin();
    back->Return();
    EXPECT_EQ(pool.GetTransfer(), back);

    // Under the driver's global spin lock the pool's own lock nests.
    SpinLockGuard guard(driver->SpinLock());
    pool.ReturnTransfer(back);
    EXPECT_EQ(pool.FreeCount(), 1u);
    taken.erase(back);
    for (IsoTransfer* t : taken)
        t->Return();
}

TEST_F(IsoTransferPoolTest, TransfersStillOutKeepTheirStorageUntilTheLastComesBack)
{
    platform::ModuleScope scope(driverObject->PlatformModule);
    const size_t blocksBefore = Kernel().GetPool().BlocksInUse(kBufferPoolTag);
    IsoTransferPool pool;
    ASSERT_EQ(pool.AllocateTransfers(3, 100, 8, 2), STATUS_SUCCESS);
    IsoTransfer* first = pool.GetTransfer();
    IsoTransfer* second = pool.GetTransfer();
    PIRP irp = second->Irp();
    PUCHAR slice = second->SliceStart();
    // Freed while two are out (at the bus): the pool is empty at once, their storage stays.
    pool.FreeTransfers();
    EXPECT_EQ(pool.TransferCount(), 0u);
    EXPECT_EQ(pool.GetTransfer(), nullptr);
    IsoTransferPool* abandoned = first->Pool();
    ASSERT_NE(abandoned, &pool);
    EXPECT_TRUE(abandoned->IsAbandoned());
    EXPECT_EQ(abandoned->FreeCount(), 1u);
    EXPECT_EQ(second->Irp(), irp);
    slice[0] = 0x5A;  // still the transfer's own memory
    first->Return();
    EXPECT_EQ(abandoned->FreeCount(), 2u);
    EXPECT_GT(Kernel().GetPool().BlocksInUse(kBufferPoolTag), blocksBefore);
    // The last one back takes everything with it.
    second->Return();
    EXPECT_EQ(Kernel().GetPool().BlocksInUse(kBufferPoolTag), blocksBefore);
    // A pool freed with everything back frees at once.
    ASSERT_EQ(pool.AllocateTransfers(2, 100, 8, 2), STATUS_SUCCESS);
    pool.FreeTransfers();
    EXPECT_EQ(Kernel().GetPool().BlocksInUse(kBufferPoolTag), blocksBefore);
}

TEST_F(IsoTransferPoolTest, AnyFailedPartLeavesThePoolEmpty)
{
    platform::ModuleScope scope(driverObject->PlatformModule);
    IsoTransferPool pool;
    struct Case {
        const char* what;
        std::function<void()> inject;
    } cases[] = {
        {"array", [&] { Kernel().GetPool().FailAllocations(1, kBufferPoolTag); }},
        {"data block", [&] { Kernel().GetPool().FailAllocations(1, kBufferPoolTag, 1); }},
        {"the room for an abandoned pool", [&] { Kernel().GetPool().FailAllocations(1, kBufferPoolTag, 2); }},
        {"an URB buffer", [&] { Kernel().GetPool().FailAllocations(1, kBufferPoolTag, 4); }},
        {"a request packet", [&] { Kernel().FailNext(platform::Kernel::Resource::Irp); }},
        {"a descriptor", [&] { Kernel().FailNext(platform::Kernel::Resource::Mdl); }},
    };
    size_t blocksBefore = Kernel().GetPool().BlocksInUse(kBufferPoolTag);
    for (const Case& c : cases) {
        c.inject();
        EXPECT_EQ(pool.AllocateTransfers(4, 512, 8, 2), static_cast<NTSTATUS>(0xE0000002)) << c.what;
        EXPECT_EQ(pool.TransferCount(), 0u) << c.what;
        EXPECT_EQ(pool.GetTransfer(), nullptr) << c.what;
        EXPECT_EQ(Kernel().GetPool().BlocksInUse(kBufferPoolTag), blocksBefore) << c.what;
        Kernel().GetPool().ClearFailures();
    }
    // A transfer too large to describe is refused before anything is allocated.
    EXPECT_EQ(pool.AllocateTransfers(2, 0x10000, 0x10000, 2), static_cast<NTSTATUS>(0xE0000002));
}

}  // namespace
