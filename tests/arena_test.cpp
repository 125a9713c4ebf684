/*
** The work set-up and the work arena's chunk rules, run inside a step of the test host
** with its pool fault injection (FAILALLOC, BLOCKMAX, MEMAVAIL_KB).
*/
#include <functional>

#include "support/test_host.h"
#include "support/module_run.h"
#include "zyncartr/host/host_binding.h"
#include "zyncartr/memory/work_arena.h"

namespace {

constexpr int64_t MB = 1048576;

class ArenaTest : public ::testing::Test {
protected:
    zyn::test::TestHost host;

    /* Runs the work set-up of a registered run, then body with the run's records. Returns
       the end code, or -1 when body returned. */
    int with_arena(const std::function<void(rule_set &)> &body, const zyn::test::Settings &settings = {})
    {
        return host.run_in_step(
            [&] {
                proc_options opt{};
                opt.no_rhs = 1;
                opt.normalize = 1;
                rule_set rs{};
                start_module_run(&opt, &rs);
                body(rs);
            },
            settings);
    }
};

TEST_F(ArenaTest, WorkSetupMakesTheFirstChunk)
{
    EXPECT_EQ(with_arena([](rule_set &rs) {
                  ASSERT_NE(rs.pool, nullptr);
                  ASSERT_NE(rs.arena, nullptr);
                  ASSERT_NE(rs.dict, nullptr);
                  const work_arena &a = *rs.arena;
                  EXPECT_EQ(a.total, 33554432);
                  EXPECT_EQ(a.chunk_count, 1);
                  EXPECT_EQ(a.capacity, 2147483647);
                  EXPECT_EQ(a.end - a.cur, 33554432);
                  EXPECT_NE(a.on_overflow, nullptr);
                  EXPECT_EQ(rs.no_rhs, 1);
                  EXPECT_EQ(rs.write_unmatched, 0);
                  EXPECT_EQ(rs.dict->arena, rs.arena);
                  EXPECT_EQ(rs.dict->normalize, 1u);
                  EXPECT_EQ(rs.dict->item_count, 0);
                  EXPECT_EQ(rs.dict->root, nullptr);
              }),
              -1);
}

TEST_F(ArenaTest, RequestThatDoesNotFitStartsANewChunk)
{
    with_arena([](rule_set &rs) {
        work_arena *a = rs.arena;
        uint8_t *first = static_cast<uint8_t *>(arena_alloc(a, 8));
        a->cur = a->end - 8;   /* 8 bytes left in the first chunk */
        uint8_t *p = static_cast<uint8_t *>(arena_alloc(a, 16));
        EXPECT_EQ(a->chunk_count, 2);
        EXPECT_EQ(a->total, 2 * 33554432LL);
        EXPECT_EQ(a->end - p, 33554432);   /* at the start of the new chunk */
        EXPECT_EQ(a->cur, p + 16);
        EXPECT_TRUE(p < first || p >= first + 33554432);
        /* The next request continues in the new chunk. */
        EXPECT_EQ(arena_alloc(a, 24), p + 16);
        EXPECT_EQ(a->chunk_count, 2);
    });
}

TEST_F(ArenaTest, LargeRequestGetsAChunkOfItsOwnSize)
{
    with_arena(
        [](rule_set &rs) {
            work_arena *a = rs.arena;
            uint8_t *p = static_cast<uint8_t *>(arena_alloc(a, 40 * MB));
            EXPECT_EQ(a->chunk_count, 2);
            EXPECT_EQ(a->total, 32 * MB + 40 * MB);
            EXPECT_EQ(a->end - p, 40 * MB);
            EXPECT_EQ(a->cur, a->end);
        },
        {{"MEMAVAIL_KB", "4194304"}});
}

TEST_F(ArenaTest, GrowthFollowsAvailableMemory)
{
    struct Case {
        const char *avail_kb;
        int64_t request, want;
    };
    const Case cases[] = {
        {"4194304", 40 * MB, 40 * MB},   /* enough memory: exactly the request     */
        {"61440", 100 * MB, 60 * MB},    /* less available: what there is          */
        {"512", 100 * MB, 0},            /* below 1 MB: no chunk                   */
        {"0", 8, 32 * MB},               /* small requests never ask for memory    */
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.avail_kb << " kB, " << c.request);
        with_arena(
            [&](rule_set &rs) {
                int64_t before = rs.arena->total;
                EXPECT_EQ(arena_grow(rs.arena, c.request), c.want);
                EXPECT_EQ(rs.arena->total, before + c.want);
                EXPECT_EQ(rs.arena->chunk_count, c.want != 0 ? 2 : 1);
            },
            {{"MEMAVAIL_KB", c.avail_kb}});
    }
}

TEST_F(ArenaTest, NegativeRequestAsksForTheRemainingCapacity)
{
    with_arena(
        [](rule_set &rs) {
            rs.arena->capacity = rs.arena->total + 50 * MB;
            EXPECT_EQ(arena_grow(rs.arena, -1), 50 * MB);
        },
        {{"MEMAVAIL_KB", "4194304"}});
}

TEST_F(ArenaTest, CapacityBelowOneMegabyteEndsWith1016)
{
    int code = with_arena([](rule_set &rs) {
        rs.arena->capacity = rs.arena->total + MB - 8;
        rs.arena->cur = rs.arena->end;
        arena_alloc(rs.arena, 8);
        ADD_FAILURE() << "arena_alloc came back";
    });
    EXPECT_EQ(code, END_NO_MEMORY);
}

TEST_F(ArenaTest, CapacityCapsTheChunk)
{
    with_arena([](rule_set &rs) {
        rs.arena->capacity = rs.arena->total + 2 * MB;
        EXPECT_EQ(arena_grow(rs.arena, 8), 2 * MB);
        EXPECT_EQ(rs.arena->total, rs.arena->capacity);
    });
}

TEST_F(ArenaTest, RefusedBlocksAreRetriedAtEightyPercent)
{
    struct Case {
        const char *block_max;
        int code;
        int64_t total;
    };
    /* 33554432 -> 26843545 -> 21474836 -> 17179868 -> ... -> 1180589 -> below 1 MB */
    const Case cases[] = {{"33554432", -1, 33554432},
                          {"30000000", -1, 26843545},
                          {"20000000", -1, 17179868},
                          {"1200000", -1, 1180589},
                          {"1180588", END_NO_MEMORY, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.block_max);
        int64_t total = 0;
        int code = with_arena([&](rule_set &rs) { total = rs.arena->total; }, {{"BLOCKMAX", c.block_max}});
        EXPECT_EQ(code, c.code);
        if (c.code == -1) {
            EXPECT_EQ(total, c.total);
        }
    }
}

/* Every request of the set-up failing in turn: the work pool, the two records and the
   arena's pool and first block all end with 1016 and a line saying what was not had. A
   refused first block is retried at 80 %. */
TEST_F(ArenaTest, EachFailureOfTheSetUp)
{
    struct Case {
        int fail_at;
        int code;
    };
    const Case cases[] = {{1, END_NO_MEMORY}, {2, END_NO_MEMORY}, {3, END_NO_MEMORY}, {4, END_NO_MEMORY}, {5, -1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fail_at);
        int64_t total = 0;
        int code = with_arena([&](rule_set &rs) { total = rs.arena->total; },
                              {{"FAILALLOC", std::to_string(c.fail_at)}});
        EXPECT_EQ(code, c.code);
        if (c.code == -1) {
            EXPECT_EQ(total, 26843545);
        }
        if (c.code == END_NO_MEMORY) {
            EXPECT_NE(host.log().find("ERROR: Out of memory: "), std::string::npos) << host.log();
        }
    }
}

TEST_F(ArenaTest, ResetReleasesEveryChunk)
{
    with_arena([](rule_set &rs) {
        work_arena *a = rs.arena;
        arena_reset(a);
        EXPECT_EQ(a->pool, nullptr);
        EXPECT_EQ(a->cur, nullptr);
        EXPECT_EQ(a->end, nullptr);
        EXPECT_EQ(a->total, 0);
        EXPECT_EQ(a->chunk_count, 0);
        EXPECT_EQ(a->capacity, 2147483647);
        EXPECT_NE(a->on_overflow, nullptr);
        EXPECT_EQ(arena_init(a, 8), 33554432);
        EXPECT_EQ(a->chunk_count, 1);
    });
}

}  // namespace
