// The codec's copy of a caller's bytes (which may be a private key) is wiped before it is freed.
// Freed blocks are seen through the sanitizer allocator's free hook, which runs before a block is
// released; without the sanitizer there is no hook and the test does not run.
#include <algorithm>
#include <atomic>

#include "Asn1TestUtil.h"

#if defined(__SANITIZE_ADDRESS__)
#define LORQ_FREE_HOOK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LORQ_FREE_HOOK 1
#endif
#endif

#ifdef LORQ_FREE_HOOK
// The sanitizer run-time's allocator interface (its header comes with clang only).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                              void (*)(const volatile void*));
size_t __sanitizer_get_allocated_size(const volatile void*);
}
#endif

using namespace lorq;
using namespace lorq::asn1test;

namespace {

#ifdef LORQ_FREE_HOOK
const uint8_t Marker[] = {0x5E, 0xC2, 0xE7, 0x4B, 0x1D, 0x9A, 0x33, 0xF0,
                          0x6C, 0x81, 0xA4, 0x27, 0xD8, 0x0E, 0x95, 0x7B};
std::atomic<bool> Armed{false};
std::atomic<int> LargeBlocks{0}, BlocksWithMarker{0};

void OnFree(const volatile void* Ptr) {
  if (!Armed.load() || !Ptr) return;
  const size_t size = __sanitizer_get_allocated_size(Ptr);
  if (size < 4096) return;
  ++LargeBlocks;
  const auto* p = static_cast<const uint8_t*>(const_cast<const void*>(Ptr));
  if (std::search(p, p + size, std::begin(Marker), std::end(Marker)) != p + size)
    ++BlocksWithMarker;
}
void OnMalloc(const volatile void*, size_t) {}

TEST(ASN1Wipe, TheCopyOfTheInputIsWipedBeforeItIsFreed) {
  static const int installed = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);
  ASSERT_NE(installed, 0);
  // One OCTET STRING of 8 KB filled with the marker: the only large block the codec allocates.
  TBytes content;
  while (content.size() < 8192)
    content.insert(content.end(), std::begin(Marker), std::end(Marker));
  const TBytes der = Der(0x04, content);
  for (bool keepStream : {false, true}) {
    LargeBlocks = 0;
    BlocksWithMarker = 0;
    Armed = true;
    {
      TVyASN1Compiler codec;
      ASSERT_TRUE(codec.Load(TVyASN1Kind::akSCTList, der));
      // A reader holding the tree's stream keeps the copy alive until it lets it go.
      std::shared_ptr<TStream> held = keepStream ? codec.TopNode()->GetStream() : nullptr;
      codec.Load(TVyASN1Kind::akSCTList);
    }
    Armed = false;
    EXPECT_GE(LargeBlocks.load(), 1) << "the copy was never freed";
    EXPECT_EQ(BlocksWithMarker.load(), 0) << "freed with the input still in it";
  }
  // A reload refills the copy in place: a shorter input leaves the rest of the old one wiped,
  // and a longer one, for which the storage grows, frees the old storage wiped.
  const TBytes shorter = Der(0x04, TBytes(16, 0x11)), longer = Der(0x04, TBytes(20000, 0x22));
  LargeBlocks = 0;
  BlocksWithMarker = 0;
  Armed = true;
  {
    TVyASN1Compiler codec;
    ASSERT_TRUE(codec.Load(TVyASN1Kind::akSCTList, der));
    ASSERT_TRUE(codec.Load(TVyASN1Kind::akSCTList, shorter));
    EXPECT_EQ(codec.TopNode()->AsBytes(), TBytes(16, 0x11));
    ASSERT_TRUE(codec.Load(TVyASN1Kind::akSCTList, longer));
    EXPECT_EQ(codec.TopNode()->AsBytes().size(), 20000u);
  }
  Armed = false;
  EXPECT_GE(LargeBlocks.load(), 2) << "the storage did not grow";
  EXPECT_EQ(BlocksWithMarker.load(), 0) << "freed with the first input still in it";
}
#else
TEST(ASN1Wipe, TheCopyOfTheInputIsWipedBeforeItIsFreed) {
  GTEST_SKIP() << "needs the sanitizer allocator's free hook (-DLORQ_SANITIZE=ON)";
}
#endif

} // namespace
