// The plain integer tiles, and the choice of path.
#include "codec/SlotTiles.h"

#include "codec/CodecClient.h"
#include "codec/PacketQuadlets.h"
#include "codec/SlotTileEdges.h"

namespace quel_usb {

namespace {

// Starts the edge loop at block 0, so the leftover routine handles all `count` blocks; a count of
// 0 writes nothing.
template <ULONG Width>
void CaptureScalarTile(ULONG* const* blocks, ULONG count, ULONG slot, LONG* const* runs)
{
    CaptureTileEdge<Width>(blocks, 0, count, slot, runs);
}

template <ULONG Width>
void PlaybackScalarTile(const LONG* const* runs, ULONG count, ULONG slot, ULONG* const* blocks)
{
    PlaybackTileEdge<Width>(runs, 0, count, slot, blocks);
}

// One running address, no multiplication: a store and an add a block.
void ListBlocksScalar(const PacketBlocks* packets, ULONG packetCount, ULONG dbs, ULONG** out)
{
    // Counted in quadlets, since `at` is a ULONG pointer: a dbs of 10 moves it 40 bytes.
    const SIZE_T stride = dbs;
    for (ULONG p = 0; p < packetCount; ++p) {
        ULONG* at = packets[p].first;
#pragma GCC unroll 8
        // `out` runs on across packets: counts of 2 and 3 fill entries 0-1 and 2-4. A packet with
        // no blocks adds nothing, and no slack entries are written.
        for (ULONG left = packets[p].count; left > 0; --left, at += stride)
            *out++ = at;
    }
}

// The initializers are positional and must follow the field order of SlotTiles; in the last two
// arrays, width w sits at index w - 1.
constexpr SlotTiles kScalarTiles = {
    CodecPath::kScalar,
    {&CaptureScalarTile<kNarrowTile>, &CaptureScalarTile<kWideTile>},
    {&PlaybackScalarTile<kNarrowTile>, &PlaybackScalarTile<kWideTile>},
    {&CaptureScalarTile<1>, &CaptureScalarTile<2>, &CaptureScalarTile<3>},
    {&PlaybackScalarTile<1>, &PlaybackScalarTile<2>, &PlaybackScalarTile<3>},
    &ListBlocksScalar,
};

bool ProcessorSupports(CodecPath path)
{
#if defined(__i386__) || defined(__x86_64__)
    // The initializer of gActiveSlotTiles gets here during static initialization, so the data that
    // __builtin_cpu_supports reads is set up first.
    __builtin_cpu_init();
    switch (path) {
    case CodecPath::kScalar:
        return true;
    case CodecPath::kSsse3:
        return __builtin_cpu_supports("ssse3");
    case CodecPath::kAvx2:
        return __builtin_cpu_supports("avx2");
    }
    return false;
#else
    return path == CodecPath::kScalar;
#endif
}

// Chosen when the driver's image is loaded; the codec only reads it.
const SlotTiles* gActiveSlotTiles = &SlotTilesOfPath(BestCodecPath());

}  // namespace

// Does not ask the processor: a caller that will run the routines must check support first. A
// value outside the enumerators gets the scalar table.
const SlotTiles& SlotTilesOfPath(CodecPath path)
{
    switch (path) {
    case CodecPath::kAvx2:
        return Avx2SlotTiles();
    case CodecPath::kSsse3:
        return Ssse3SlotTiles();
    case CodecPath::kScalar:
        break;
    }
    return kScalarTiles;
}

const SlotTiles& ScalarSlotTiles()
{
    return kScalarTiles;
}

CodecPath BestCodecPath()
{
    // Widest first: processors with AVX2 also have SSSE3, so the reverse order would never pick
    // AVX2.
    if (ProcessorSupports(CodecPath::kAvx2))
        return CodecPath::kAvx2;
    if (ProcessorSupports(CodecPath::kSsse3))
        return CodecPath::kSsse3;
    return CodecPath::kScalar;
}

bool ProcessorHasCodecPath(CodecPath path)
{
    return ProcessorSupports(path);
}

// The tables are constant, so a reference already held keeps its routines after a later
// SelectCodecPath.
const SlotTiles& ActiveSlotTiles()
{
    return *gActiveSlotTiles;
}

CodecPath ActiveCodecPath()
{
    return gActiveSlotTiles->path;
}

bool SelectCodecPath(CodecPath path)
{
    // Tested before the pointer changes, so a refused path leaves the current table in use.
    if (!ProcessorSupports(path))
        return false;
    gActiveSlotTiles = &SlotTilesOfPath(path);
    return true;
}

const char* CodecPathName(CodecPath path)
{
    switch (path) {
    case CodecPath::kAvx2:
        return "avx2";
    case CodecPath::kSsse3:
        return "ssse3";
    case CodecPath::kScalar:
        break;
    }
    return "scalar";
}

}  // namespace quel_usb
