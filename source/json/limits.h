// Every size threshold of the JSON core, each with its normal value and the
// tiny one of the small-limits build (VELMORA_SMALL_LIMITS), where a document
// of a few dozen values crosses them all. No threshold changes a result: each
// decides only where a value is kept or which path finds it. Tests that need
// a size beyond one derive it from here.
//
// The hard limits beside them (the longest string, the members an index can
// hold, the members writes can give an object) are sizes past which the
// reader or a write refuses; they are the same in every build, but for the
// number of live documents, which the small build lowers so that a test can
// fill the store.
#pragma once

#include <cstddef>
#include <cstdint>

namespace json {
namespace limits {

#if VELMORA_SMALL_LIMITS
constexpr bool kSmall = true;
#else
constexpr bool kSmall = false;
#endif

// ---- objects and their index ---------------------------------------------

// Objects of up to this many members are scanned from their last member; a
// larger one carries a header and is found through a hash index, which pays
// off only above it (bench rows access/plugin/twitter and citm_catalog, where
// 8 and 32 were both slower).
constexpr uint32_t kScannedMembers = kSmall ? 2 : 16;
// A bucket chain this long is still cheaper to walk than a tree.
constexpr uint32_t kChainLimit = kSmall ? 1 : 16;
// Members per bucket: one, so that chains stay short on ordinary keys. The
// small build crowds the buckets so that trees, with rotations both ways,
// grow from a few dozen keys.
constexpr uint32_t kMembersPerBucket = kSmall ? 8 : 1;
// The room an object first gets when a write adds to it; it doubles from there.
constexpr uint32_t kFirstGrownCapacity = kSmall ? 1 : 4;

// Hard: an index holds fewer than 2^28 members (each takes 32 bytes of a
// 32-bit address space), so its trees are at most 1.44 * 28 levels deep.
constexpr uint32_t kIndexedMembersLimit = uint32_t(1) << 28;
// Hard: writes give an object at most 2^26 members. Its room doubles: 2^26
// members take 2 GiB, half the address space, and the next doubling, 2^27
// members of 32 bytes, is 4 GiB, a size that wraps around a 32-bit size_t.
constexpr uint32_t kWrittenMembersLimit = uint32_t(1) << 26;

// ---- documents and their arena blocks ------------------------------------

// Arena blocks stay below the C library's threshold for mapping memory from
// the system, so their pages are recycled between parses instead of being
// faulted in again for every body.
constexpr size_t kArenaBlockBytes = kSmall ? 256 : size_t(64) << 10;
// A request larger than this gets a block of its own rather than abandoning
// the free tail of the current block.
constexpr size_t kOwnBlockBytes = kArenaBlockBytes / 16;
// The first block of a body shorter than a block: few bodies need more arena
// than one and a half times their length, plus this for the smallest ones.
constexpr size_t kFirstBlockExtraBytes = kSmall ? 16 : 256;
// Once the tree is built, the last block moves into an allocation of the
// size it uses unless what it did not use is at most this many bytes or
// under 1/kUnusedShareKept of what it used: a move then saves too little.
// The small build moves it whenever a byte is unused.
constexpr size_t kUnusedBytesKept = kSmall ? 0 : 64;
constexpr size_t kUnusedShareKept = kSmall ? SIZE_MAX : 32;
// A document that took this many bytes from the C library has it hand the
// free pages of its heap back to the system when the document goes,
// released or refused: glibc keeps freed blocks below the top of its heap,
// which the host's later blocks pin, so one huge body would leave the
// server that large for good. A smaller document leaves its pages for the
// next body, which then does not fault them in again, and walks no heap
// to give them back. Of the bench's bodies only [0,0,...] of 10 MB and more
// takes this much (rows frame/size/flat_zeros/10000000 and up).
constexpr size_t kTrimAfterBytes = kSmall ? 4096 : size_t(64) << 20;

// ---- the reader ----------------------------------------------------------

// A container whose run of values on the reader's stack reaches this many
// moves the run into a long run of the arena, which becomes its storage when
// it closes: a long array is then neither held twice, on the stack and in
// the arena, nor the reason the stack doubles.
constexpr size_t kLongRunValues = kSmall ? 6 : 65536;
// The reader's scratch stacks (values, open containers) start with room for
// this many entries and double.
constexpr size_t kScratchFirstCapacity = kSmall ? 2 : 64;
// Scratch kept between parses; larger stacks are given back so that one huge
// body does not pin its peak for the life of the server.
constexpr size_t kScratchKeptBytes = kSmall ? 64 : size_t(1) << 20;
// Hard: a string's length and the byte after it fit a value's 32-bit length.
constexpr size_t kLongestString = UINT32_MAX - 1;

// ---- the store -----------------------------------------------------------

// Hard: handles run from 1 to this, the largest positive int but one. The
// small build makes a full store cheap to reach; no test but the one for a
// full store keeps that many documents alive.
constexpr int32_t kLargestHandle = kSmall ? 1024 : 2147483646;

}  // namespace limits
}  // namespace json
