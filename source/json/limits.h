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
// off only above it (bench row access/plugin/citm_catalog, where 8 and 32 were
// both slower: docs/design.md gives the run).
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

// ---- paths ---------------------------------------------------------------

// The walk looks for the end of a segment byte by byte for this many bytes,
// then sixteen bytes a step: most segments are a few bytes, which a loop
// passes sooner than a call to strlen, and a long key sooner sixteen bytes
// at a time (bench rows script_job/plugin/* and lookup/plugin/colliding).
constexpr size_t kInlineSegmentBytes = kSmall ? 2 : 16;
// What a read's walk keeps for the next read (LAST_WALK): the values of its
// first segments, at most this many, and as far as its first this many
// bytes reach. Deeper and longer paths than most scripts give.
constexpr uint32_t kRememberedSegments = kSmall ? 2 : 16;
constexpr uint32_t kRememberedPathBytes = kSmall ? 8 : 128;

// ---- documents and their arena blocks ------------------------------------

// Arena blocks of a body shorter than kMappedBodyBytes stay below the C
// library's threshold for mapping memory from the system, so their pages
// are recycled between parses instead of being faulted in again for every
// body.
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
// A body this long or longer is read into regions the plugin maps itself
// rather than into blocks of the C library's heap: their pages go back to
// the system with the document, wherever the host's own blocks lie and
// whenever the host frees its receive buffer.
constexpr size_t kMappedBodyBytes = kSmall ? 512 : size_t(1) << 20;
// The first region of such a document, in place of kArenaBlockBytes
// blocks; each next one is a quarter larger, up to kLargestRegionBytes. A
// request of more than a sixteenth of the first gets a region of its own.
constexpr size_t kRegionBytes = kSmall ? 4096 : size_t(2) << 20;
constexpr size_t kLargestRegionBytes = kSmall ? 64 * 4096 : size_t(64) << 20;
constexpr size_t kOwnRegionBytes = kRegionBytes / 16;

// ---- memory kept for the next body ----------------------------------------

// Standard blocks of small documents kept allocated when their document goes
// (2 MiB of them), so that the next body does not fault their pages in again
// after the C library trimmed its heap.
constexpr size_t kPooledBlocks = kSmall ? 2 : 32;
// Regions of large documents kept when their document goes, for the next
// large body: at most this many bytes in at most kReserveEntries pieces.
// Given back by the frames that follow kReserveIdleMilliseconds without a
// document taking from or giving to the reserve, at most
// kReserveGivenPerFrame bytes a frame, down to kReserveKeptBytes, which
// stays for the ordinary bodies of a megabyte or two.
constexpr size_t kReserveBytes = kSmall ? 3 * 4096 : size_t(256) << 20;
constexpr size_t kReserveEntries = kSmall ? 2 : 256;
constexpr size_t kReserveKeptBytes = kSmall ? 4096 : size_t(4) << 20;
constexpr unsigned kReserveIdleMilliseconds = kSmall ? 0 : 2000;
constexpr size_t kReserveGivenPerFrame = kSmall ? 4096 : size_t(8) << 20;

// ---- the reader ----------------------------------------------------------

// A container whose run of values on the reader's stack reaches this many
// moves the run into a long run of the arena, which becomes its storage when
// it closes: a long array is then neither held twice, on the stack and in
// the arena, nor the reason the stack doubles.
constexpr size_t kLongRunValues = kSmall ? 6 : 65536;
// Inside an array, the integers of at most this many digits that follow
// each other are read in one loop (INTEGER_RUN); a longer literal goes
// through the number scan. At most nine, so that the value and its sign fit
// 32 bits.
constexpr size_t kShortIntegerDigits = kSmall ? 2 : 8;
// A string's text of up to this many bytes is copied by the reader's own
// moves (STRING_COPY), a longer one by memcpy.
constexpr size_t kInlineCopyBytes = kSmall ? 32 : 256;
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
