// Moving the PCM samples of adjacent slots between a list of data blocks (wire words) and one run
// of samples per slot, a tile of slots x blocks at a time: the blocks' quadlets of the slots are
// read as rows, turned into columns, converted (label off and sample left-justified, or the other
// way) and written as spans of the runs. Tiles are 4 or 8 slots wide; runs of 1 to 3 slots (those
// a tile leaves, or a bundle of so few channels) have tiles of their own width.
//
// Three ways of doing it, chosen once by what the processor has: AVX2 (8 x 8 tiles in 256-bit
// registers), SSSE3 (4 x 4 tiles in 128-bit registers) and plain integer code for every other
// processor (and a 32-bit build's processor without SSE). Each vector routine carries its own
// target attribute, so the rest of the driver keeps the build's instruction set. All give the same
// bytes: tests and benchmarks may pick any path the processor has.
//
// Integer work only: no floating-point state is touched.
#pragma once

#include "wdm.h"

namespace quel_usb {

// The widths a tile comes in.
constexpr ULONG kNarrowTile = 4;
constexpr ULONG kWideTile = 8;

enum class CodecPath : ULONG { kScalar, kSsse3, kAvx2 };
constexpr ULONG kCodecPathCount = 3;

// Capture: the samples of slots `slot` .. `slot` + width - 1 of the `count` blocks into
// runs[0] .. runs[width - 1] (sample b of a run from block b).
using CaptureTile = void (*)(ULONG* const* blocks, ULONG count, ULONG slot, LONG* const* runs);
// Playback: runs[0] .. runs[width - 1] into those slots of the `count` blocks as PCM quadlets.
using PlaybackTile = void (*)(const LONG* const* runs, ULONG count, ULONG slot, ULONG* const* blocks);

// Lists the address of every data block of `packetCount` packets of `dbs` quadlets a block, in
// order, from `out` on. Vector paths write whole registers: up to kBlockListSlack entries past
// the last block may be written (and are then overwritten or left unused).
struct PacketBlocks;
using BlockLister = void (*)(const PacketBlocks* packets, ULONG packetCount, ULONG dbs, ULONG** out);
constexpr ULONG kBlockListSlack = 8;

// Runs narrower than a narrow tile (1 to 3 slots) come in these widths.
constexpr ULONG kFewestTile = 1;
constexpr ULONG kFewTileWidths = kNarrowTile - kFewestTile;

struct SlotTiles {
    CodecPath path;
    CaptureTile capture[2];    // narrow, wide
    PlaybackTile playback[2];  // narrow, wide
    // Runs of 1, 2 and 3 slots (index width - 1): the channels left beside the tiles. A capture
    // tile reads no slot past its run's, so a run at the block's end reads nothing past it.
    CaptureTile captureFew[kFewTileWidths];
    PlaybackTile playbackFew[kFewTileWidths];
    BlockLister listBlocks;
};

// The routines in use: the best path of this processor unless another was selected.
const SlotTiles& ActiveSlotTiles();
CodecPath ActiveCodecPath();
// The processor can run the path (the scalar one always).
bool ProcessorHasCodecPath(CodecPath path);
// Uses the path from now on; false, changing nothing, when the processor lacks it. Only while no
// codec runs (at start-up, or a test's or benchmark's set-up).
bool SelectCodecPath(CodecPath path);
// The processor's best path.
CodecPath BestCodecPath();
const char* CodecPathName(CodecPath path);

// The tables of each path (one source each, so each is built with its own target attribute).
const SlotTiles& ScalarSlotTiles();
const SlotTiles& Ssse3SlotTiles();
const SlotTiles& Avx2SlotTiles();
// The table of a path (whether or not the processor has it).
const SlotTiles& SlotTilesOfPath(CodecPath path);

}  // namespace quel_usb
