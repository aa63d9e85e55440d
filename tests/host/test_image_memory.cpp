// Image memory kept from frame to frame: blocks come back to the next image of about their size, and
// what the host promises about a new image's contents holds on a block that held another picture.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "tests/host/probe.h"

namespace {

using probe::Services;

// Sizes over the smallest kept block (a megabyte), so that every image here goes through the cache;
// the second of each pair is smaller and fits the first's block. Odd widths leave bytes past each row.
struct SizePair {
    int32_t w1, h1, w2, h2;
    bool deep;
};
constexpr SizePair kSizes[] = {
    {701, 600, 661, 557, false},
    {513, 300, 477, 299, true},
};

bool AllBytes(const uint8_t* p, size_t n, uint8_t v)
{
    for (size_t i = 0; i < n; ++i) {
        if (p[i] != v) {
            return false;
        }
    }
    return true;
}

// The bytes past each row's pixels.
bool PaddingIsZero(const host::Image& image)
{
    const size_t used = static_cast<size_t>(image.width()) * (image.deep() ? 8 : 4);
    for (int32_t y = 0; y < image.height(); ++y) {
        if (!AllBytes(image.data() + static_cast<size_t>(y) * image.rowbytes() + used, image.rowbytes() - used, 0)) {
            return false;
        }
    }
    return true;
}

TEST(ImageMemory, ABlockComesBackClearedOrUnfilledWithClearPadding)
{
    host::Image::ReleaseKeptBlocks();
    for (const SizePair& s : kSizes) {
        const uint8_t* first = nullptr;
        {
            host::Image big(s.w1, s.h1, s.deep);
            ASSERT_TRUE(AllBytes(big.data(), big.size(), 0));
            std::memset(big.data(), 0xAB, big.size());
            first = big.data();
        }
        EXPECT_EQ(host::Image::KeptBlocks(), 1u);
        {
            // The smaller image takes the same block and still reads transparent black.
            host::Image smaller(s.w2, s.h2, s.deep);
            EXPECT_EQ(smaller.data(), first);
            EXPECT_TRUE(AllBytes(smaller.data(), smaller.size(), 0));
            EXPECT_EQ(host::Image::KeptBlocks(), 0u);
            std::memset(smaller.data(), 0xCD, smaller.size());
        }
        {
            const host::Image unfilled = host::Image::Unfilled(s.w2, s.h2, s.deep);
            EXPECT_EQ(unfilled.data(), first);
            EXPECT_TRUE(PaddingIsZero(unfilled));
            // A copy is its own block, with the same pixels.
            const host::Image copy = unfilled;
            EXPECT_NE(copy.data(), unfilled.data());
            EXPECT_TRUE(copy == unfilled);
        }
        // A small image does not pin a block over twice its size.
        const size_t kept = host::Image::KeptBlocks();
        {
            host::Image small(s.w1 / 3, s.h1 / 3, s.deep);
            EXPECT_NE(small.data(), first);
            EXPECT_EQ(host::Image::KeptBlocks(), kept);
        }
        host::Image::ReleaseKeptBlocks();
        EXPECT_EQ(host::Image::KeptBlocks(), 0u);
        EXPECT_EQ(host::Image::KeptBytes(), 0u);
    }
}

// Rows a reader decoded in a work block are taken as they are: no copy, the pixels follow the image
// through moves, a copy is an ordinary block, and the rows' block is kept with the copy's when the
// images go, as any image's is.
TEST(ImageMemory, HandedOverRowsAreAdoptedAndKept)
{
    host::Image::ReleaseKeptBlocks();
    for (const SizePair& s : kSizes) {
        const size_t bytes = static_cast<size_t>(host::Image::ByteSize(s.w1, s.h1, s.deep));
        host::WorkBlock rows(bytes);
        std::vector<uint8_t> expected(bytes);
        for (size_t i = 0; i < bytes; ++i) {
            rows.data()[i] = expected[i] = static_cast<uint8_t>(i * 7 + 3);
        }
        // What the image clears past each row's pixels.
        host::Image reference(s.w1, s.h1, s.deep);
        std::memcpy(reference.data(), expected.data(), bytes);
        const size_t used = static_cast<size_t>(s.w1) * (s.deep ? 8 : 4);
        for (int32_t y = 0; y < s.h1; ++y) {
            std::memset(expected.data() + static_cast<size_t>(y) * reference.rowbytes() + used, 0,
                        static_cast<size_t>(reference.rowbytes()) - used);
        }
        reference = host::Image();
        host::Image::ReleaseKeptBlocks();
        const uint8_t* where = rows.data();
        {
            host::Image adopted(s.w1, s.h1, s.deep, std::move(rows));
            EXPECT_EQ(rows.data(), nullptr);
            EXPECT_EQ(adopted.data(), where);
            EXPECT_EQ(adopted.byteSize(), bytes);
            host::Image moved = std::move(adopted);
            EXPECT_EQ(moved.data(), where);
            EXPECT_TRUE(adopted.empty());
            host::Image assigned;
            assigned = std::move(moved);
            ASSERT_EQ(assigned.data(), where);
            EXPECT_EQ(std::memcmp(assigned.data(), expected.data(), bytes), 0);
            const host::Image copy = assigned;
            EXPECT_NE(copy.data(), where);
            EXPECT_TRUE(copy == assigned);
        }
        EXPECT_EQ(host::Image::KeptBlocks(), 2u);
        host::Image::ReleaseKeptBlocks();
    }
    EXPECT_THROW(host::Image(3, 2, false, host::WorkBlock(10)), std::length_error);
}

// A render that scribbles over its output and over a new world, then a render that touches neither:
// the second is handed blocks the first used, cleared (or in the request's colour) as promised.
TEST(ImageMemory, RendersOnReusedMemoryGetClearedOutputsAndWorlds)
{
    host::Host h(4);
    for (const SizePair& s : kSizes) {
        host::Image::ReleaseKeptBlocks();
        const host::Image card1 = test::Card(s.w1, s.h1, s.deep), card2 = test::Card(s.w2, s.h2, s.deep);
        bool scribble = true;
        const void *inputData = nullptr, *outputData = nullptr, *worldData = nullptr;
        bool worldClear = false;
        probe::Script script;
        script.render = probe::Render([&](const Services& sv) {
            inputData = sv.input()->data;
            outputData = sv.output->data;
            PF_EffectWorld w;
            const int32_t flags = s.deep ? PF_NewWorldFlag_DEEP_PIXELS : 0;
            if (const PF_Err err = sv.u()->new_world(sv.ref(), sv.output->width, sv.output->height, flags, &w)) {
                return err;
            }
            worldData = w.data;
            worldClear = true;
            const size_t used = static_cast<size_t>(w.width) * (s.deep ? 8 : 4);
            for (int32_t y = 0; y < w.height; ++y) {
                uint8_t* row = reinterpret_cast<uint8_t*>(w.data) + static_cast<size_t>(y) * w.rowbytes;
                worldClear = worldClear && AllBytes(row, used, 0);
                if (scribble) {
                    std::memset(row, 0x5A, used);
                    std::memset(reinterpret_cast<char*>(sv.output->data) + static_cast<size_t>(y) * sv.output->rowbytes,
                                0x77, used);
                }
            }
            return sv.u()->dispose_world(sv.ref(), &w);
        });
        probe::Probe p(script, h);

        {
            const host::RenderResult dirty = test::RenderStill(p.fx(), card1);
            ASSERT_TRUE(dirty.ok()) << test::Describe(dirty);
            EXPECT_TRUE(worldClear);
        } // the output's block goes back
        const std::set<const void*> used{inputData, outputData, worldData};
        ASSERT_EQ(used.size(), 3u);

        scribble = false;
        const host::RenderResult clean = test::RenderStill(p.fx(), card2);
        ASSERT_TRUE(clean.ok()) << test::Describe(clean);
        EXPECT_EQ(used.count(outputData), 1u);
        EXPECT_EQ(used.count(worldData), 1u);
        EXPECT_TRUE(worldClear);
        EXPECT_TRUE(clean.output == host::Image(s.w2, s.h2, s.deep));
        EXPECT_TRUE(PaddingIsZero(clean.output));

        // The request's colour reaches every pixel too.
        host::RenderRequest request;
        request.outputFill = PF_Pixel16{32768, 100, 200, 32768};
        const host::RenderResult filled = test::RenderStill(p.fx(), card2, request);
        ASSERT_TRUE(filled.ok()) << test::Describe(filled);
        host::Image expected(s.w2, s.h2, s.deep);
        if (s.deep) {
            expected.Fill16(*request.outputFill);
        } else {
            expected.Fill8(host::To8(*request.outputFill));
        }
        EXPECT_TRUE(test::SameImage(filled.output, expected));
    }
}

// An effect that leaves part of its output alone gives the same picture on fresh memory and on blocks
// that held other pictures, on one thread and on several.
TEST(ImageMemory, ARenderOnReusedMemoryEqualsOneOnFreshMemory)
{
    for (int threads : {1, 4}) {
        host::Host h(threads);
        for (const SizePair& s : kSizes) {
            host::Image::ReleaseKeptBlocks();
            const host::Image card = test::Card(s.w1, s.h1, s.deep);
            const host::Image other = test::TranslucentCard(s.w1, s.h1, s.deep);
            probe::Script script;
            // Copies the input's left half: the right half stays as handed out.
            script.render = probe::Render([](const Services& sv) {
                PF_Rect half{0, 0, static_cast<int16_t>(sv.output->height), static_cast<int16_t>(sv.output->width / 2)};
                return sv.u()->copy(sv.ref(), sv.input(), sv.output, &half, &half);
            });
            probe::Probe p(script, h);
            const host::RenderResult first = test::RenderStill(p.fx(), card);
            ASSERT_TRUE(first.ok()) << test::Describe(first);
            for (int k = 0; k < 3; ++k) {
                const host::RenderResult between = test::RenderStill(p.fx(), other);
                ASSERT_TRUE(between.ok()) << test::Describe(between);
            }
            const host::RenderResult again = test::RenderStill(p.fx(), card);
            ASSERT_TRUE(again.ok()) << test::Describe(again);
            EXPECT_TRUE(test::SameImage(again.output, first.output));
        }
    }
}

// The pages this process holds in memory.
uint64_t ResidentBytes()
{
    unsigned long long size = 0, resident = 0;
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) {
        return 0;
    }
    const int read = std::fscanf(statm, "%llu %llu", &size, &resident);
    std::fclose(statm);
    return read == 2 ? resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE)) : 0;
}

// A big image's block goes back to the system once it is no longer kept, and the blocks of the rest
// of the process (an effect's own buffers) are served by the C library as they would be without the
// host: a block freed there stays for the next one of its size, rather than being mapped afresh and
// faulted in page by page every render.
TEST(ImageMemory, BigBlocksGoBackToTheSystemWithoutChangingHowTheProcessAllocates)
{
#if defined(__SANITIZE_ADDRESS__) || !defined(__GLIBC__)
    GTEST_SKIP() << "the C library's own allocator and /proc are what this looks at";
#else
    host::Image::ReleaseKeptBlocks();
    constexpr uint64_t kImageBytes = uint64_t{3000} * 2000 * 4;
    const uint64_t before = ResidentBytes();
    {
        host::Image image(3000, 2000, false);
        std::memset(image.data(), 0x5A, image.size());
        ASSERT_GE(ResidentBytes(), before + kImageBytes * 9 / 10);
    }
    host::Image::ReleaseKeptBlocks();
    EXPECT_LT(ResidentBytes(), before + kImageBytes / 10);

    constexpr size_t kBuffer = size_t{3} << 20;
    void* first = std::malloc(kBuffer);
    ASSERT_NE(first, nullptr);
    std::memset(first, 1, kBuffer);
    std::free(first);
    const size_t mapped = mallinfo2().hblks;
    void* second = std::malloc(kBuffer);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(mallinfo2().hblks, mapped) << "a buffer of 3 MiB freed and asked for again was mapped afresh";
    std::free(second);
#endif
}

} // namespace
