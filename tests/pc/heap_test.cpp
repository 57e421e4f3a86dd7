/*
 * Pins down where Heap places blocks and how it counts free bytes, then the byte order and
 * wrapping of Memory. Release takes the size again along with the address, so callers must keep
 * both. Expected addresses depend on the order of the calls before them.
 */
#include <gtest/gtest.h>

#include "pc/memory.h"

namespace pc {
namespace {

constexpr uint32_t kBase = 0x10000;

TEST(HeapTest, HoldsExactlyWhatItsSizeAllows) {
  struct Case {
    uint32_t heap_bytes;
    bool both_fit;
  };
  // 79999 rounds down to 79984, one paragraph short of 64000 + 16000; 80015 rounds down to exactly
  // 80000.
  for (Case c : {Case{80000, true}, Case{79999, false}, Case{80015, true}}) {
    SCOPED_TRACE(c.heap_bytes);
    Heap heap(kBase, c.heap_bytes);
    auto page = heap.Allocate(64000);
    ASSERT_TRUE(page);
    EXPECT_EQ(*page, kBase);
    auto pic = heap.Allocate(16000);
    EXPECT_EQ(pic.has_value(), c.both_fit);
    if (pic) {
      EXPECT_EQ(*pic, kBase + 64000);
    }
  }
}

TEST(HeapTest, RoundsToParagraphsAndFirstFitReusesReleasedBlocks) {
  Heap heap(kBase, 1000);
  EXPECT_EQ(heap.LargestFreeBlock(), 992u);  // whole paragraphs only
  auto a = heap.Allocate(1);
  auto b = heap.Allocate(100);
  auto c = heap.Allocate(16);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(*a, kBase);
  EXPECT_EQ(*b, kBase + 16);
  EXPECT_EQ(*c, kBase + 16 + 112);
  heap.Release(*b, 100);
  // The free bytes are b's 112-byte hole plus the 848-byte tail.
  EXPECT_EQ(heap.FreeBytes(), 992u - 16 - 16);
  auto d = heap.Allocate(50);  // first fit: into b's hole
  EXPECT_EQ(*d, kBase + 16);
  heap.Release(*a, 1);
  heap.Release(*d, 50);
  // c goes last because it separates the hole from the tail, so its release must merge on both
  // sides.
  heap.Release(*c, 16);
  EXPECT_EQ(heap.LargestFreeBlock(), 992u);  // neighbours merged again
}

TEST(HeapTest, WrongReleasesNeverHandOutMemoryTwiceOrOutside) {
  Heap heap(kBase, 160);
  auto a = heap.Allocate(160);
  ASSERT_TRUE(a);
  heap.Release(*a, 80);
  heap.Release(*a, 80);               // twice
  heap.Release(kBase - 64, 96);       // starts below the region
  heap.Release(kBase + 128, 1000);    // runs past its end
  heap.Release(0x90000, 32);          // wholly outside
  EXPECT_EQ(heap.FreeBytes(), 112u);  // [base, base+80) and [base+128, base+160)
  // Bytes 80 to 127 are still allocated and keep the free ranges apart.
  EXPECT_EQ(heap.LargestFreeBlock(), 80u);
  // Rounding this size up in 32 bits would wrap to 0.
  EXPECT_FALSE(heap.Allocate(0xFFFFFFFFu).has_value());
}

TEST(MemoryTest, WordsAreLittleEndianAndAccessesStayInside) {
  Memory m;
  m.Write16(0x46C, 0x1234);
  EXPECT_EQ(m.Read8(0x46C), 0x34);
  EXPECT_EQ(m.Read8(0x46D), 0x12);
  m.Write16(kAddressSpaceBytes + kGuardBytes - 1, 0xBEEF);  // wraps, never leaves the buffer
  EXPECT_EQ(m.Read8(kAddressSpaceBytes + kGuardBytes - 1), 0xEF);
  EXPECT_EQ(m.Read8(0), 0xBE);
}

}  // namespace
}  // namespace pc
