// Render memory over a host whose handle services record every call and fail where a test says: each
// handle and each lock is tested, nothing empty reaches the host, a locked handle is unlocked before it is
// disposed of, and every path gives back all it took.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "framework/render_memory.h"

namespace {

// The fake host: handles are numbered blocks; `failNew` and `failLock` make the n-th call (1-based)
// come back empty.
struct FakeHost {
    std::vector<std::string> calls;
    std::vector<uint64_t> sizes;
    int failNew = 0, failLock = 0;
    int news = 0, locks = 0;
    bool emptyHandedToHost = false;
    int live = 0;   // handles not yet disposed of
    int locked = 0; // handles locked and not yet unlocked
    std::vector<void*> storage;
};

FakeHost* host = nullptr;

struct Handle {
    void* memory;
    bool locked;
    std::string name;
};

PF_Handle NewHandle(uint64_t size)
{
    host->sizes.push_back(size);
    host->calls.push_back("new " + std::to_string(host->news + 1));
    if (++host->news == host->failNew) {
        return nullptr;
    }
    // A small block stands in for any size: the tests only write a few bytes.
    auto* h = new Handle{std::calloc(64, 1), false, std::to_string(host->news)};
    host->live++;
    return reinterpret_cast<PF_Handle>(h);
}

void* LockHandle(PF_Handle handle)
{
    if (handle == nullptr) {
        host->emptyHandedToHost = true;
        return nullptr;
    }
    auto* h = reinterpret_cast<Handle*>(handle);
    host->calls.push_back("lock " + h->name);
    if (++host->locks == host->failLock) {
        return nullptr;
    }
    h->locked = true;
    host->locked++;
    return h->memory;
}

void UnlockHandle(PF_Handle handle)
{
    if (handle == nullptr) {
        host->emptyHandedToHost = true;
        return;
    }
    auto* h = reinterpret_cast<Handle*>(handle);
    host->calls.push_back("unlock " + h->name);
    EXPECT_TRUE(h->locked) << "unlocking handle " << h->name << ", which is not locked";
    h->locked = false;
    host->locked--;
}

void DisposeHandle(PF_Handle handle)
{
    if (handle == nullptr) {
        host->emptyHandedToHost = true;
        return;
    }
    auto* h = reinterpret_cast<Handle*>(handle);
    host->calls.push_back("dispose " + h->name);
    EXPECT_FALSE(h->locked) << "disposing of handle " << h->name << " while it is locked";
    std::free(h->memory);
    delete h;
    host->live--;
}

class RenderMemoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        host = &fake;
        utils.host_new_handle = NewHandle;
        utils.host_lock_handle = LockHandle;
        utils.host_unlock_handle = UnlockHandle;
        utils.host_dispose_handle = DisposeHandle;
        inData.utils = &utils;
    }
    void TearDown() override
    {
        EXPECT_FALSE(fake.emptyHandedToHost);
        EXPECT_EQ(fake.live, 0) << "handles left";
        EXPECT_EQ(fake.locked, 0) << "locks left";
        host = nullptr;
    }

    FakeHost fake;
    PF_UtilCallbacks utils{};
    PF_InData inData{};
};

TEST_F(RenderMemoryTest, TakesEveryHandleThenLocksEachAndGivesThemBackInOrder)
{
    RenderMemory memory;
    ASSERT_EQ(TakeRenderMemory(&inData, {100, 200, 300}, memory), PF_Err_NONE);
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"new 1", "new 2", "new 3", "lock 1", "lock 2", "lock 3"}));
    EXPECT_EQ(fake.sizes, (std::vector<uint64_t>{100, 200, 300}));
    ASSERT_EQ(memory.count, 3);
    for (int k = 0; k < 3; ++k) {
        ASSERT_NE(memory.blocks[k], nullptr);
        static_cast<char*>(memory.blocks[k])[0] = 1; // usable while locked
    }
    fake.calls.clear();
    GiveBackRenderMemory(memory);
    EXPECT_EQ(fake.calls,
              (std::vector<std::string>{"unlock 1", "dispose 1", "unlock 2", "dispose 2", "unlock 3", "dispose 3"}));
    EXPECT_EQ(memory.count, 0);
    fake.calls.clear();
    GiveBackRenderMemory(memory); // a second give-back hands the host nothing
    EXPECT_TRUE(fake.calls.empty());
}

TEST_F(RenderMemoryTest, EachFailingHandleOrLockReturnsOutOfMemoryWithNothingLeft)
{
    const struct {
        int failNew, failLock;
        std::vector<std::string> calls;
    } cases[] = {
        {1, 0, {"new 1"}},
        {2, 0, {"new 1", "new 2", "dispose 1"}},
        {3, 0, {"new 1", "new 2", "new 3", "dispose 1", "dispose 2"}},
        {0, 1, {"new 1", "new 2", "new 3", "lock 1", "dispose 1", "dispose 2", "dispose 3"}},
        {0, 2, {"new 1", "new 2", "new 3", "lock 1", "lock 2", "unlock 1", "dispose 1", "dispose 2", "dispose 3"}},
        {0,
         3,
         {"new 1", "new 2", "new 3", "lock 1", "lock 2", "lock 3", "unlock 1", "dispose 1", "unlock 2", "dispose 2",
          "dispose 3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "new " << c.failNew << " lock " << c.failLock << " failing");
        fake = FakeHost{};
        fake.failNew = c.failNew;
        fake.failLock = c.failLock;
        RenderMemory memory;
        EXPECT_EQ(TakeRenderMemory(&inData, {16, 32, 48}, memory), PF_Err_OUT_OF_MEMORY);
        EXPECT_EQ(fake.calls, c.calls);
        EXPECT_EQ(memory.count, 0);
        EXPECT_EQ(fake.live, 0);
        EXPECT_EQ(fake.locked, 0);
        GiveBackRenderMemory(memory); // harmless after a failure
        EXPECT_EQ(fake.calls, c.calls);
    }
}

TEST_F(RenderMemoryTest, SizesReachTheHostInSixtyFourBits)
{
    RenderMemory memory;
    const uint64_t large = uint64_t{3} << 32; // beyond any 32-bit size
    ASSERT_EQ(TakeRenderMemory(&inData, {large, 0}, memory), PF_Err_NONE);
    EXPECT_EQ(fake.sizes, (std::vector<uint64_t>{large, 0}));
    GiveBackRenderMemory(memory);
}

TEST_F(RenderMemoryTest, MoreBlocksThanARecordHoldsTakeNothing)
{
    RenderMemory memory;
    const uint64_t sizes[kRenderMemoryBlocks + 1] = {};
    EXPECT_EQ(TakeRenderMemory(&inData, std::span<const uint64_t>(sizes), memory), PF_Err_OUT_OF_MEMORY);
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_EQ(TakeRenderMemory(&inData, std::span<const uint64_t>(sizes, kRenderMemoryBlocks), memory), PF_Err_NONE);
    GiveBackRenderMemory(memory);
}

TEST_F(RenderMemoryTest, AContextInRenderMemoryStartsCleared)
{
    struct Context {
        int32_t a;
        double b;
        uint8_t table[40];
    };
    RenderMemory memory;
    ASSERT_EQ(TakeRenderMemory(&inData, {sizeof(Context)}, memory), PF_Err_NONE);
    std::memset(memory.blocks[0], 0xAB, sizeof(Context)); // what a host's memory may hold
    Context& ctx = ContextIn<Context>(memory);
    EXPECT_EQ(static_cast<void*>(&ctx), memory.blocks[0]);
    EXPECT_EQ(ctx.a, 0);
    EXPECT_EQ(ctx.b, 0.0);
    for (uint8_t v : ctx.table) {
        EXPECT_EQ(v, 0);
    }
    GiveBackRenderMemory(memory);
}

// A render's way out: the scoped owner gives every block back whichever path leaves the scope, and a
// failed take leaves nothing for it to give back.
TEST_F(RenderMemoryTest, ScopedMemoryIsGivenBackOnEveryPathOut)
{
    const auto render = [&](bool leaveEarly) -> PF_Err {
        ScopedRenderMemory memory(&inData, {8, 16});
        if (memory.err) {
            return memory.err;
        }
        memory.Block<char>(0)[0] = 1; // usable while the owner lives
        memory.Block<char>(1)[0] = 2;
        if (leaveEarly) {
            return PF_Err_INTERNAL_STRUCT_DAMAGED;
        }
        EXPECT_EQ(fake.live, 2);
        EXPECT_EQ(fake.locked, 2);
        return PF_Err_NONE;
    };
    const std::vector<std::string> wholeRun{"new 1",    "new 2",     "lock 1",   "lock 2",
                                            "unlock 1", "dispose 1", "unlock 2", "dispose 2"};
    EXPECT_EQ(render(false), PF_Err_NONE);
    EXPECT_EQ(fake.calls, wholeRun);
    fake = FakeHost{};
    EXPECT_EQ(render(true), PF_Err_INTERNAL_STRUCT_DAMAGED);
    EXPECT_EQ(fake.calls, wholeRun);
    fake = FakeHost{};
    fake.failLock = 2;
    EXPECT_EQ(render(false), PF_Err_OUT_OF_MEMORY);
    EXPECT_EQ(fake.calls,
              (std::vector<std::string>{"new 1", "new 2", "lock 1", "lock 2", "unlock 1", "dispose 1", "dispose 2"}));
}

// The column and row tables: entries x T's bytes for each axis, columns first, an empty block for a
// negative count; no pointers after a failure, and everything given back either way.
TEST_F(RenderMemoryTest, AxisTablesTakeAColumnAndARowBlock)
{
    struct Case {
        int32_t columns, rows, perEntry;
        std::vector<uint64_t> sizes;
    };
    const Case cases[] = {
        {5, 3, 1, {5 * sizeof(double), 3 * sizeof(double)}},
        {5, 3, 4, {20 * sizeof(double), 12 * sizeof(double)}},
        {-2, 7, 1, {0, 7 * sizeof(double)}},
    };
    for (const Case& c : cases) {
        fake = FakeHost{};
        {
            AxisTables<double> tables(&inData, c.columns, c.rows, c.perEntry);
            ASSERT_EQ(tables.err, PF_Err_NONE);
            EXPECT_EQ(static_cast<void*>(tables.columns), tables.memory.blocks[0]);
            EXPECT_EQ(static_cast<void*>(tables.rows), tables.memory.blocks[1]);
        }
        EXPECT_EQ(fake.sizes, c.sizes) << c.columns << " x " << c.rows << " x " << c.perEntry;
        EXPECT_EQ(fake.live, 0);
    }
    fake = FakeHost{};
    fake.failNew = 2;
    AxisTables<float> failed(&inData, 4, 4);
    EXPECT_EQ(failed.err, PF_Err_OUT_OF_MEMORY);
    EXPECT_EQ(failed.columns, nullptr);
    EXPECT_EQ(failed.rows, nullptr);
    EXPECT_EQ(fake.live, 0);
}

TEST_F(RenderMemoryTest, RenderInHostMemoryHandsAClearedContextAndGivesItBack)
{
    struct Context {
        int32_t a;
        double b;
    };
    int calls = 0;
    EXPECT_EQ(RenderInHostMemory<Context>(&inData,
                                          [&](Context& ctx) {
                                              ++calls;
                                              EXPECT_EQ(ctx.a, 0);
                                              EXPECT_EQ(fake.live, 1);
                                              return PF_Err_BAD_CALLBACK_PARAM;
                                          }),
              PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_EQ(calls, 1);
    fake = FakeHost{};
    fake.failNew = 1;
    EXPECT_EQ(RenderInHostMemory<Context>(&inData, [&](Context&) { return ++calls, PF_Err_NONE; }),
              PF_Err_OUT_OF_MEMORY);
    EXPECT_EQ(calls, 1); // not called without its memory
}

} // namespace
