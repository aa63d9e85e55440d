// iterate and iterate16: which pixels are visited and with what input, areas, errors, progress,
// cancellation, the fault hook, and the same picture on one thread and on many.
#include <atomic>
#include <thread>

#include "tests/host/probe.h"

namespace {

using probe::Services;

// Records how often the callback reached each pixel. The counters are atomic because iterate may
// call the callback from several threads at once.
struct Visits {
    int32_t width, height;
    // Holds width * height counters, indexed row-major as y * width + x.
    std::vector<std::atomic<int>> count;
    Visits(int32_t w, int32_t h) : width(w), height(h), count(static_cast<size_t>(w * h)) { }
    int at(int32_t x, int32_t y) const { return count[static_cast<size_t>(y * width + x)].load(); }
    int total() const
    {
        int n = 0;
        for (const auto& c : count) {
            n += c.load();
        }
        return n;
    }
};

// One callback serves both depths through the template. A coordinate outside the destination
// returns 999 rather than indexing past count, so a stray visit shows up as the pass's error.
template <class Pixel>
PF_Err CountAndCopy(void* refcon, int32_t x, int32_t y, Pixel* in, Pixel* out)
{
    Visits& v = *static_cast<Visits*>(refcon);
    if (x < 0 || y < 0 || x >= v.width || y >= v.height) {
        return 999; // never a pixel outside the destination
    }
    v.count[static_cast<size_t>(y * v.width + x)]++;
    *out = *in;
    return PF_Err_NONE;
}

// Gives each pixel distinct channels kept within 0..32768 by the % 32769. For example, (2,3) gives
// {32766, 600, 750, 6}.
PF_Pixel16 Pattern(int32_t x, int32_t y)
{
    return PF_Pixel16{static_cast<uint16_t>(32768 - x), static_cast<uint16_t>(x * 300 % 32769),
                      static_cast<uint16_t>(y * 250 % 32769), static_cast<uint16_t>((x * y) % 32769)};
}

TEST(Iterate, VisitsEveryPixelOnceWithTheSourcePixel)
{
    host::Host h(4);
    for (bool deep : {false, true}) {
        const host::Image input = test::MakeImage(100, 37, deep, Pattern);
        Visits visits(100, 37);
        auto r = probe::WithServices(
            input,
            [&](const Services& sv) {
                // The two numbers after sv.in are the progress range. Deep worlds go through
                // iterate16 and 8-bit worlds through iterate, as the refusal test below requires.
                const PF_Err err = deep ? sv.u()->iterate16(sv.in, 0, 37, sv.input(), nullptr, &visits,
                                                            CountAndCopy<PF_Pixel16>, sv.output)
                                        : sv.u()->iterate(sv.in, 0, 37, sv.input(), nullptr, &visits,
                                                          CountAndCopy<PF_Pixel>, sv.output);
                EXPECT_EQ(err, PF_Err_NONE);
            },
            h);
        ASSERT_TRUE(r.ok()) << test::Describe(r);
        // Because each callback copies its input to its output, an output equal to the input shows
        // that every call got the source pixel at its own position.
        EXPECT_TRUE(test::SameImage(r.output, input));
        for (int32_t y = 0; y < 37; ++y) {
            for (int32_t x = 0; x < 100; ++x) {
                ASSERT_EQ(visits.at(x, y), 1) << x << "," << y;
            }
        }
    }
}

TEST(Iterate, AnAreaVisitsOnlyItsPixelsWithinTheDestination)
{
    // Holds the area handed to iterate and the box expected after clipping to the 8x6 destination.
    // A box of 0,0,0,0 means no pixel at all.
    struct Case {
        PF_Rect area; // top, left, bottom, right
        int32_t top, left, bottom, right;
    };
    // The second case clips to rows 0..1 and columns 0..7, so 16 visits. A bottom equal to top, a
    // bottom above top, and an area wholly outside the destination each visit nothing.
    const Case cases[] = {
        {{1, 2, 4, 5}, 1, 2, 4, 5},     {{-3, -3, 2, 100}, 0, 0, 2, 8}, {{2, 2, 2, 5}, 0, 0, 0, 0}, // empty
        {{4, 4, 1, 1}, 0, 0, 0, 0},                                                                 // inverted
        {{50, 50, 60, 60}, 0, 0, 0, 0},                                                             // outside
    };
    host::Host h(3);
    for (const Case& c : cases) {
        Visits visits(8, 6);
        auto r = probe::WithServices(
            test::MakeImage(8, 6, false, Pattern),
            [&](const Services& sv) {
                EXPECT_EQ(sv.u()->iterate(sv.in, 0, 6, sv.input(), &c.area, &visits, CountAndCopy<PF_Pixel>, sv.output),
                          PF_Err_NONE);
            },
            h);
        ASSERT_TRUE(r.ok()) << test::Describe(r);
        for (int32_t y = 0; y < 6; ++y) {
            for (int32_t x = 0; x < 8; ++x) {
                const bool inside = y >= c.top && y < c.bottom && x >= c.left && x < c.right;
                EXPECT_EQ(visits.at(x, y), inside ? 1 : 0) << x << "," << y;
            }
        }
    }
}

TEST(Iterate, SourcePixelsBeyondTheSourceAreTransparentBlack)
{
    const host::Image input = test::MakeImage(8, 6, true, Pattern);
    auto r = probe::WithServices(input, [&](const Services& sv) {
        // The source is 5x3 while the destination is 8x6, so most callbacks read positions that
        // the source does not have.
        host::Image small = test::MakeImage(5, 3, true, Pattern);
        PF_EffectWorld sw = small.World();
        PF_EffectWorld temp;
        ASSERT_EQ(sv.u()->new_world(sv.ref(), 8, 6, PF_NewWorldFlag_DEEP_PIXELS, &temp), PF_Err_NONE);
        Visits visits(8, 6);
        EXPECT_EQ(sv.u()->iterate16(sv.in, 0, 6, &sw, nullptr, &visits, CountAndCopy<PF_Pixel16>, &temp), PF_Err_NONE);
        for (int32_t y = 0; y < 6; ++y) {
            const PF_Pixel16* row =
                reinterpret_cast<const PF_Pixel16*>(reinterpret_cast<const char*>(temp.data) + y * temp.rowbytes);
            for (int32_t x = 0; x < 8; ++x) {
                // Inside the source's 5x3 corner the copied pixel must match. Everywhere else the
                // input must have been transparent black; only alpha and red are compared.
                const PF_Pixel16 want = x < 5 && y < 3 ? small.At16(x, y) : PF_Pixel16{0, 0, 0, 0};
                EXPECT_EQ(row[x].alpha, want.alpha) << x << "," << y;
                EXPECT_EQ(row[x].red, want.red) << x << "," << y;
            }
        }
        // No source at all: every input pixel is transparent black.
        Visits again(8, 6);
        // With a null source every one of the 8 * 6 = 48 pixels is still visited, each with a
        // transparent black input. The output stays all zero, as the comparison after the render
        // checks.
        EXPECT_EQ(sv.u()->iterate16(sv.in, 0, 6, nullptr, nullptr, &again, CountAndCopy<PF_Pixel16>, sv.output),
                  PF_Err_NONE);
        EXPECT_EQ(again.total(), 48);
        EXPECT_EQ(sv.u()->dispose_world(sv.ref(), &temp), PF_Err_NONE);
    });
    ASSERT_TRUE(r.ok()) << test::Describe(r);
    EXPECT_TRUE(test::SameImage(r.output, host::Image(8, 6, true)));
}

TEST(Iterate, RefusesMismatchedOrMissingWorlds)
{
    auto r = probe::WithServices(test::MakeImage(4, 4, false, Pattern), [&](const Services& sv) {
        Visits v(4, 4);
        host::Image deep(4, 4, true);
        PF_EffectWorld dw = deep.World();
        // Each call here must be refused before any pixel is visited: an 8-bit destination given
        // to iterate16, a deep source given to iterate, a null destination, and a null callback.
        EXPECT_EQ(sv.u()->iterate16(sv.in, 0, 4, sv.input(), nullptr, &v, CountAndCopy<PF_Pixel16>, sv.output),
                  PF_Err_BAD_CALLBACK_PARAM);
        EXPECT_EQ(sv.u()->iterate(sv.in, 0, 4, &dw, nullptr, &v, CountAndCopy<PF_Pixel>, sv.output),
                  PF_Err_BAD_CALLBACK_PARAM);
        EXPECT_EQ(sv.u()->iterate(sv.in, 0, 4, sv.input(), nullptr, &v, CountAndCopy<PF_Pixel>, nullptr),
                  PF_Err_BAD_CALLBACK_PARAM);
        EXPECT_EQ(sv.u()->iterate(sv.in, 0, 4, sv.input(), nullptr, &v, nullptr, sv.output), PF_Err_BAD_CALLBACK_PARAM);
        EXPECT_EQ(v.total(), 0);
    });
    EXPECT_TRUE(r.ok()) << test::Describe(r);
}

struct Failing {
    std::atomic<int> visited{0};
};

// Fails at column 3 of rows 90, 7 and 40, returning 1000 + y so that the error names its row.
PF_Err FailOnSomeRows(void* refcon, int32_t x, int32_t y, PF_Pixel*, PF_Pixel*)
{
    static_cast<Failing*>(refcon)->visited++;
    if (x == 3 && (y == 90 || y == 7 || y == 40)) {
        return 1000 + y;
    }
    return PF_Err_NONE;
}

TEST(Iterate, ReturnsTheFirstErrorInRowOrderWhateverTheThreads)
{
    for (int threads : {1, 2, 8}) {
        host::Host h(threads);
        for (int repeat = 0; repeat < 5; ++repeat) {
            Failing f;
            auto r = probe::WithServices(
                host::Image(64, 128, false),
                [&](const Services& sv) {
                    // Row 7 is first in row order, so 1007 must come back even when another thread
                    // reaches row 40 or 90 sooner.
                    EXPECT_EQ(sv.u()->iterate(sv.in, 0, 128, sv.input(), nullptr, &f, FailOnSomeRows, sv.output), 1007)
                        << threads << " threads";
                },
                h);
            EXPECT_TRUE(r.ok()) << test::Describe(r);
            if (threads == 1) {
                // One thread visits rows 0..6 in full (7 * 64 = 448), then columns 0..3 of row 7,
                // so 452 visits, and begins no pixel after the failure.
                EXPECT_EQ(f.visited.load(), 7 * 64 + 4); // stops at the failing pixel
            }
        }
    }
}

struct Order {
    std::vector<std::pair<int32_t, int32_t>> seen;
};

// Deterministic, depending on the position and the input.
void Mix(int32_t x, int32_t y, const PF_Pixel16* in, PF_Pixel16* out)
{
    out->alpha = in->alpha;
    out->red = static_cast<uint16_t>((in->red * 3 + x * 7 + y * 13) % 32769);
    out->green = static_cast<uint16_t>((in->blue + in->green / 2 + x * y) % 32769);
    out->blue = static_cast<uint16_t>(in->red ^ in->green);
}

// Appends to a plain vector without a lock. It is used only with the one-thread host, where calls
// come one after another.
PF_Err RecordOrder(void* refcon, int32_t x, int32_t y, PF_Pixel16* in, PF_Pixel16* out)
{
    static_cast<Order*>(refcon)->seen.emplace_back(x, y);
    Mix(x, y, in, out);
    return PF_Err_NONE;
}

PF_Err Compute(void*, int32_t x, int32_t y, PF_Pixel16* in, PF_Pixel16* out)
{
    Mix(x, y, in, out);
    return PF_Err_NONE;
}

TEST(Iterate, OneThreadVisitsRowsInOrderAndAllThreadsGiveTheSamePicture)
{
    const host::Image input = test::MakeImage(123, 77, true, Pattern);
    host::Host one(1), all(0);
    Order order;
    auto a = probe::WithServices(
        input,
        [&](const Services& sv) {
            EXPECT_EQ(sv.u()->iterate16(sv.in, 0, 77, sv.input(), nullptr, &order, RecordOrder, sv.output),
                      PF_Err_NONE);
        },
        one);
    ASSERT_TRUE(a.ok()) << test::Describe(a);
    ASSERT_EQ(order.seen.size(), 123u * 77u);
    for (size_t i = 0; i < order.seen.size(); ++i) {
        // Pixel number i must be (i % 123, i / 123): rows from top to bottom, each from left to
        // right.
        ASSERT_EQ(order.seen[i], std::make_pair(static_cast<int32_t>(i % 123), static_cast<int32_t>(i / 123)));
    }
    auto b = probe::WithServices(
        input,
        [&](const Services& sv) {
            // Compute needs no refcon, and Mix depends only on position and input. So the picture
            // from the other host must equal the one-thread picture exactly, whatever the split or
            // order of the work.
            EXPECT_EQ(sv.u()->iterate16(sv.in, 0, 77, sv.input(), nullptr, nullptr, Compute, sv.output), PF_Err_NONE);
        },
        all);
    ASSERT_TRUE(b.ok()) << test::Describe(b);
    EXPECT_TRUE(test::SameImage(a.output, b.output));
}

PF_Err Nothing(void*, int32_t, int32_t, PF_Pixel*, PF_Pixel*) { return PF_Err_NONE; }

TEST(Iterate, ReportsProgressOnTheCallingThread)
{
    for (int threads : {1, 4}) {
        host::Host h(threads);
        std::vector<std::pair<int64_t, int64_t>> reports;
        bool foreign = false;
        std::thread::id caller;
        auto r = probe::WithServices(
            host::Image(64, 300, false),
            [&](const Services& sv) {
                // The thread that calls iterate is recorded, so any progress report arriving on
                // another thread sets foreign.
                caller = std::this_thread::get_id();
                h.SetProgress([&](int64_t done, int64_t total) {
                    foreign |= std::this_thread::get_id() != caller;
                    reports.emplace_back(done, total);
                });
                // The area covers rows 20..219, 200 rows, which matches the progress range 0..200
                // passed next. The last report must therefore be (200, 200).
                const PF_Rect area{20, 0, 220, 64};
                EXPECT_EQ(sv.u()->iterate(sv.in, 0, 200, sv.input(), &area, nullptr, Nothing, sv.output), PF_Err_NONE);
            },
            h);
        ASSERT_TRUE(r.ok()) << test::Describe(r);
        EXPECT_FALSE(foreign);
        // One thread must give at least two reports. With several threads, at least the final one
        // is required.
        ASSERT_GE(reports.size(), threads == 1 ? 2u : 1u);
        EXPECT_EQ(reports.back(), std::make_pair(int64_t{200}, int64_t{200}));
        // Every report keeps the total at 200, and the done count must rise strictly from one
        // report to the next.
        for (size_t i = 1; i < reports.size(); ++i) {
            EXPECT_GT(reports[i].first, reports[i - 1].first);
            EXPECT_EQ(reports[i].second, 200);
        }
    }
}

struct Canceller {
    host::Host* host;
    std::atomic<int> visited{0};
    std::atomic<int> visitedAtCancel{-1}; // the pixels begun once Cancel had returned
};

PF_Err CancelAtFirstPixel(void* refcon, int32_t, int32_t, PF_Pixel*, PF_Pixel*)
{
    Canceller& c = *static_cast<Canceller*>(refcon);
    // The post-increment makes only the very first visit cancel. visitedAtCancel then holds how
    // many pixels had begun by the time Cancel returned.
    if (c.visited++ == 0) {
        c.host->Cancel();
        c.visitedAtCancel = c.visited.load();
    }
    return PF_Err_NONE;
}

TEST(Iterate, CancellationStopsThePassAndLaterPassesUntilCleared)
{
    for (int threads : {1, 4}) {
        host::Host h(threads);
        Canceller c{&h};
        auto r = probe::WithServices(
            host::Image(64, 512, false),
            [&](const Services& sv) {
                EXPECT_EQ(sv.u()->iterate(sv.in, 0, 512, sv.input(), nullptr, &c, CancelAtFirstPixel, sv.output),
                          PF_Interrupt_CANCEL);
                // The pass must stop short of all 64 * 512 pixels.
                EXPECT_LT(c.visited.load(), 64 * 512);
                const int before = c.visited.load();
                // The cancel stays set, so a second pass returns PF_Interrupt_CANCEL without
                // visiting a single pixel.
                EXPECT_EQ(sv.u()->iterate(sv.in, 0, 512, sv.input(), nullptr, &c, CancelAtFirstPixel, sv.output),
                          PF_Interrupt_CANCEL);
                EXPECT_EQ(c.visited.load(), before);
                // Once cleared, a full pass runs. visited is no longer 0, so the callback does not
                // cancel again and all 32768 pixels are visited.
                h.ClearCancel();
                EXPECT_EQ(sv.u()->iterate(sv.in, 0, 512, sv.input(), nullptr, &c, CancelAtFirstPixel, sv.output),
                          PF_Err_NONE);
                EXPECT_EQ(c.visited.load(), before + 64 * 512);
            },
            h);
        EXPECT_TRUE(r.ok()) << test::Describe(r);
        EXPECT_FALSE(h.cancelled());
    }
}

// A cancel is asked for before every pixel, not only every band (bands of slow pixels take seconds, and
// a row of them too): once it is made, the other threads finish the pixel under way and begin no other.
// Bands here are 32 rows of 64.
TEST(Iterate, ACancelEndsThePassAtTheNextPixel)
{
    for (int threads : {1, 4}) {
        SCOPED_TRACE(::testing::Message() << threads << " threads");
        host::Host h(threads);
        Canceller c{&h};
        auto r = probe::WithServices(
            host::Image(64, 512, false),
            [&](const Services& sv) {
                EXPECT_EQ(sv.u()->iterate(sv.in, 0, 512, sv.input(), nullptr, &c, CancelAtFirstPixel, sv.output),
                          PF_Interrupt_CANCEL);
            },
            h);
        EXPECT_TRUE(r.ok()) << test::Describe(r);
        if (threads == 1) {
            // On one thread the pass ends right after the pixel that cancelled: exactly one visit.
            EXPECT_EQ(c.visited.load(), 1);
        } else {
            // Each other thread may finish only the pixel it has under way. So fewer than threads
            // pixels may begin after Cancel returned, however long the bands are.
            EXPECT_LT(c.visited.load() - c.visitedAtCancel.load(), threads);
        }
    }
}

TEST(Iterate, TheFaultHookFailsAPassWithoutVisitingAndRecordsTheCall)
{
    host::Host h(2);
    // Turns on the call log that Calls() reads back after the render.
    h.Record(true);
    auto r = probe::WithServices(
        host::Image(6, 5, false),
        [&](const Services& sv) {
            Visits v(6, 5);
            // Makes the second iterate call return PF_Interrupt_CANCEL without visiting any pixel.
            // The first and third calls run normally.
            h.FailNth(host::Service::kIterate, 2, PF_Interrupt_CANCEL);
            const PF_Rect area{1, 2, 3, 4};
            EXPECT_EQ(sv.u()->iterate(sv.in, 3, 9, sv.input(), &area, &v, CountAndCopy<PF_Pixel>, sv.output),
                      PF_Err_NONE);
            EXPECT_EQ(sv.u()->iterate(sv.in, 0, 5, sv.input(), nullptr, &v, CountAndCopy<PF_Pixel>, sv.output),
                      PF_Interrupt_CANCEL);
            // Only the first pass visited anything: its area {1,2,3,4} covers rows 1..2 and
            // columns 2..3, so 4 pixels. The failed pass added none.
            EXPECT_EQ(v.total(), 4);
            EXPECT_EQ(sv.u()->iterate(sv.in, 0, 5, sv.input(), nullptr, &v, CountAndCopy<PF_Pixel>, sv.output),
                      PF_Err_NONE);
            // The third pass covers the whole 6x5 image, adding 30 visits to the earlier 4.
            EXPECT_EQ(v.total(), 34);
        },
        h);
    EXPECT_TRUE(r.ok()) << test::Describe(r);
    std::vector<host::HostCall> passes;
    for (const host::HostCall& c : h.Calls()) {
        if (c.service == "iterate") {
            passes.push_back(c);
        }
    }
    // The failed pass is logged like the others, so three iterate entries appear.
    ASSERT_EQ(passes.size(), 3u);
    // The first entry begins with its progress range 3, 9 and carries the area's four edges. The
    // area-less pass records zeros in those places.
    EXPECT_EQ(passes[0].args, (std::vector<int64_t>{3, 9, 1, 1, 2, 3, 4, 1}));
    EXPECT_EQ(passes[1].args, (std::vector<int64_t>{0, 5, 0, 0, 0, 0, 0, 1}));
}

} // namespace
