/*
** The host's pools and task environment as a module uses them: zero-filled and plain
** allocations, returning memory, destroying pools, the end-of-step release, the fault
** injection settings, the available-memory query and named registration.
*/
#include <cstring>

#include "support/test_host.h"
#include "zyn/core/host_core.h"

namespace {

using zyn::test::TestHost;

// Both helpers look up the current context at each call, so they belong inside the body of a step.
const host_services *svc() { return zyn::current_ctx()->svc; }
host_task *task() { return zyn::current_ctx()->task; }

TEST(Pools, AllocateFreeDestroyAndReleaseAtStepEnd)
{
    TestHost h;
    host_pool *work = nullptr;
    int code = h.run_in_step([&] {
        // The zero flag is what promises cleared memory; the work flag used further down is not
        // checked for it.
        void *z = svc()->pool_alloc(zyn::step_pool(), 4096, POOL_FLAGS_TASK_ZERO);
        ASSERT_NE(z, nullptr);
        const uint8_t zeros[4096] = {};
        EXPECT_EQ(std::memcmp(z, zeros, sizeof zeros), 0);

        ASSERT_EQ(svc()->pool_create(&work, 1048576, 1048576, 0x4000, 1), 0);
        void *a = svc()->pool_alloc(work, 100, POOL_FLAGS_WORK);
        void *b = svc()->pool_alloc_block(work, 1 << 20, POOL_FLAGS_WORK);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        // Writes the block to its last byte, so one that is shorter than requested can show up as
        // a memory error.
        std::memset(b, 0xAB, 1 << 20);
        svc()->pool_free(work, a, 100, 0);
        // A negative size is refused with null, while a size of 0 still gives a pointer, so null
        // can be read as failure.
        EXPECT_EQ(svc()->pool_alloc(work, -1, POOL_FLAGS_WORK), nullptr);
        EXPECT_NE(svc()->pool_alloc(work, 0, POOL_FLAGS_WORK), nullptr);
        // Block b was never returned; destroying the pool releases it too. The handle is used
        // afterwards only to show that the host recognises it as dead.
        svc()->pool_destroy(work);
        EXPECT_FALSE(zyn::pool_is_live(work));
        EXPECT_EQ(svc()->pool_alloc(work, 8, POOL_FLAGS_WORK), nullptr) << "a destroyed pool hands out nothing";

        host_pool *left = nullptr;
        ASSERT_EQ(svc()->pool_create_in_task(&left, 33554432, 33554432, 0x4004, task()), 0);
        ASSERT_NE(svc()->pool_alloc_block(left, 2 << 20, POOL_FLAGS_WORK), nullptr);
        // This pool is left undestroyed on purpose, and its handle is carried out of the body so
        // that the release at step end can be checked.
        work = left;
    });
    EXPECT_EQ(code, -1);
    EXPECT_EQ(h.log(), "");
    EXPECT_FALSE(zyn::pool_is_live(work)) << "pools left at step end are released";
    // The count also covers pools for which the test holds no handle.
    EXPECT_EQ(zyn::live_pool_count(), 0u);
}

TEST(Pools, MisuseIsReportedNotFatal)
{
    TestHost h;
    h.run_in_step([] {
        host_pool *p = zyn::step_pool();
        void *a = svc()->pool_alloc(p, 16, POOL_FLAGS_TASK);
        svc()->pool_free(p, a, 16, 0);
        // Returning the same memory twice is the misuse. The log is compared whole below, so the
        // first return must be silent and this one must give exactly one line.
        svc()->pool_free(p, a, 16, 0);
        host_pool *other = nullptr;
        // Without a task the pool cannot be created, and the handle must stay null. This failure
        // is given only as a status and adds nothing to the log.
        EXPECT_NE(svc()->pool_create_in_task(&other, 1, 1, 0x4004, nullptr), 0);
        EXPECT_EQ(other, nullptr);
    });
    EXPECT_EQ(h.log(), "ERROR: Memory was returned to a pool that did not hand it out.\n");
}

/* FAILALLOC=N fails exactly the N-th module request of the step, counting pool_alloc,
   pool_alloc_block and pool_create over all pools. */
TEST(Pools, FailAllocCountsEveryRequestOfTheStep)
{
    // Each round takes a new host and refuses a different one of four requests. With N=2 the
    // results are true, false, true, true: the refusal hits once and later requests succeed again.
    for (int n = 1; n <= 4; ++n) {
        TestHost h;
        bool ok[4];
        h.run_in_step([&] {
            host_pool *p = nullptr;
            ok[0] = svc()->pool_alloc(zyn::step_pool(), 8, POOL_FLAGS_TASK) != nullptr;
            ok[1] = svc()->pool_create(&p, 1, 1, 0, 1) == 0;
            if (!ok[1]) {
                EXPECT_EQ(p, nullptr);
            }
            // When the creation was the refused request there is no pool, so the step's own pool
            // serves the third request and the numbering stays the same in every round.
            if (p == nullptr) p = zyn::step_pool();
            ok[2] = svc()->pool_alloc_block(p, 1 << 20, POOL_FLAGS_WORK) != nullptr;
            ok[3] = svc()->pool_create_in_task(&p, 1, 1, 0, task()) == 0;
        },
        {{"FAILALLOC", std::to_string(n)}});
        for (int i = 0; i < 4; ++i) EXPECT_EQ(ok[i], i + 1 != n) << "FAILALLOC=" << n << " request " << i + 1;
    }
}

TEST(Pools, BlockMaxRefusesLargerBlocks)
{
    TestHost h;
    h.run_in_step([] {
        host_pool *p = zyn::step_pool();
        EXPECT_NE(svc()->pool_alloc_block(p, 1000000, POOL_FLAGS_WORK), nullptr);
        // The limit is inclusive: a block of exactly 1000000 bytes is granted, one byte more is
        // not.
        EXPECT_EQ(svc()->pool_alloc_block(p, 1000001, POOL_FLAGS_WORK), nullptr);
        EXPECT_NE(svc()->pool_alloc(p, 2000000, POOL_FLAGS_WORK), nullptr) << "only blocks are limited";
    },
    {{"BLOCKMAX", "1000000"}});
}

TEST(Pools, MemAvailFromSettingOrSystem)
{
    TestHost h;
    // Starts at -1 so that a query that succeeds without storing a value fails the check for more
    // than 0.
    int64_t kb = -1;
    h.run_in_step([&] { EXPECT_EQ(svc()->mem_avail_kb(&kb, 0), 0); });
    EXPECT_GT(kb, 0);
    h.run_in_step([&] { EXPECT_EQ(svc()->mem_avail_kb(&kb, 0), 0); }, {{"MEMAVAIL_KB", "40960"}});
    EXPECT_EQ(kb, 40960);
    // A value that is no number is refused when it is set, before any step runs.
    EXPECT_THROW(h.run_in_step([] {}, {{"memavail_kb", "lots"}}), std::runtime_error);
}

TEST(TaskEnvironment, NamedRegistration)
{
    TestHost h;
    h.run_in_step([] {
        int a = 1, b = 2;
        void *out = &a;
        // Kind 1 stores and kind 2 fetches; the 8 is the length of the name. Only the address is
        // registered, so the object must outlive its use.
        EXPECT_EQ(svc()->task_put_named(task(), 1, "CARTRWRK", 8, &a), 0);
        EXPECT_EQ(svc()->task_put_named(task(), 1, "CARTRWRK", 8, &b), 0) << "a second put replaces";
        EXPECT_EQ(svc()->task_get_named(task(), 2, "CARTRWRK", 8, &out, 0), 0);
        EXPECT_EQ(out, &b);

        int32_t st = svc()->task_get_named(task(), 2, "OTHERWRK", 8, &out, 0);
        EXPECT_TRUE(host_failed(st));
        // The variable still held the address of b from the fetch before, so null here means that
        // a failed fetch clears it.
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(zyn::status_text(st), "Task environment holds no object named 'OTHERWRK'.");

        EXPECT_NE(svc()->task_get_named(task(), 1, "CARTRWRK", 8, &out, 0), 0) << "kind 1 does not fetch";
        EXPECT_NE(svc()->task_put_named(task(), 2, "CARTRWRK", 8, &a), 0) << "kind 2 does not store";
        // The length given is 11, and a name that long is refused rather than cut.
        EXPECT_NE(svc()->task_put_named(task(), 1, "TOOLONGNAME", 11, &a), 0);
        EXPECT_NE(svc()->task_put_named(nullptr, 1, "CARTRWRK", 8, &a), 0);
    });
    /* Registrations end with the step. */
    h.run_in_step([] {
        void *out = nullptr;
        // The addresses stored above belonged to locals of the first body, which are gone by now;
        // a registration that outlived its step would hand out a dangling pointer.
        EXPECT_NE(svc()->task_get_named(task(), 2, "CARTRWRK", 8, &out, 0), 0);
    });
}

}  // namespace
