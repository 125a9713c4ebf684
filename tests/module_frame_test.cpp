/*
** The procedure frame as the host sees it: what the built library exports and imports,
** the byte layout of the image information and module descriptor read through the
** loaded library, and the end of a run (end codes, work pool, missing registration).
*/
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <sstream>

#include "support/test_host.h"
#include "zyn/core/host_core.h"
#include "abi/image_info.h"
#include "zyncartr/entry/proc_main.h"

namespace {

using zyn::test::TestHost;

std::set<std::string> dynamic_symbols(const std::string &which)
{
    std::string cmd = "nm -D " + which + " " + zyn::test::module_library_path() + " 2>&1";
    std::unique_ptr<FILE, int (*)(FILE *)> p(popen(cmd.c_str(), "r"), pclose);
    std::set<std::string> names;
    char line[512];
    while (p && fgets(line, sizeof line, p.get()) != nullptr) {
        std::istringstream in(line);
        std::string word, last;
        while (in >> word) last = word;
        if (!last.empty()) names.insert(last);
    }
    return names;
}

TEST(ModuleLibrary, ExportsOnlyMcnMainAndImportsOnlyMemoryRoutines)
{
    if (ZYN_SANITIZED) GTEST_SKIP() << "the sanitizer run-time adds symbols";
    EXPECT_EQ(dynamic_symbols("--defined-only"), std::set<std::string>{"mcn_main"});
    std::set<std::string> allowed{"memcmp", "memcpy", "memmove", "memset"};
    for (const std::string &s : dynamic_symbols("--undefined-only"))
        EXPECT_TRUE(allowed.count(s)) << "unexpected import " << s;
}

/* Reads the blocks through the library loaded as the host loads it. */
TEST(ModuleLibrary, ImageInformationAndDescriptorLayout)
{
    void *lib = dlopen(zyn::test::module_library_path().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    /* called through its own type: the block is then read byte by byte */
    auto entry = reinterpret_cast<image_info *(*)(host_ctx *, void *)>(dlsym(lib, "mcn_main"));
    ASSERT_NE(entry, nullptr);
    host_ctx ctx{};
    int handle = 0;
    const image_info *block = entry(&ctx, &handle);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(entry(&ctx, &handle), block) << "a second call returns the same block";
    const uint8_t *img = reinterpret_cast<const uint8_t *>(block);

    EXPECT_EQ(std::memcmp(img, "ZYN_Image_Information=", 22), 0);
    EXPECT_EQ(img[22], 0);
    EXPECT_EQ(img[23], 0);
    uint32_t magic, kind;
    std::memcpy(&magic, img + 24, 4);
    std::memcpy(&kind, img + 28, 4);
    EXPECT_EQ(magic, 0xB0BDEBEDu);
    EXPECT_EQ(kind, 8u);
    EXPECT_EQ(std::strlen(reinterpret_cast<const char *>(img + 58)), 11u) << "build date Mmm dd yyyy";

    const uint8_t *list;
    std::memcpy(&list, img + 88, 8);
    EXPECT_EQ(list, img + 112) << "descriptor list inside the block";
    const uint8_t *desc, *end;
    std::memcpy(&desc, img + 112, 8);
    std::memcpy(&end, img + 120, 8);
    ASSERT_NE(desc, nullptr);
    EXPECT_EQ(end, nullptr) << "one descriptor, then null";

    const uint8_t head[4] = {0x00, 0x00, 0xFF, 0xFF};
    EXPECT_EQ(std::memcmp(desc, head, 4), 0);
    uint32_t a, b, zero;
    std::memcpy(&a, desc + 4, 4);
    std::memcpy(&b, desc + 8, 4);
    std::memcpy(&zero, desc + 20, 4);
    EXPECT_EQ(a, 1024u);
    EXPECT_EQ(b, 1024u);
    EXPECT_EQ(std::memcmp(desc + 12, "zyncartr", 8), 0);
    EXPECT_EQ(zero, 0u) << "8 name characters, no terminator, then 4 zero bytes";
    void *proc;
    std::memcpy(&proc, desc + 24, 8);
    EXPECT_NE(proc, nullptr);

    /* The extension: the second host value says it follows, and it leads to the loaded
       rule set's entries, which start with their size and version. */
    uint32_t ext;
    std::memcpy(&ext, desc + 36, 4);
    EXPECT_EQ(ext, 1u);
    const uint8_t *loaded;
    std::memcpy(&loaded, desc + 48, 8);
    ASSERT_NE(loaded, nullptr);
    uint32_t size, version;
    std::memcpy(&size, loaded, 4);
    std::memcpy(&version, loaded + 4, 4);
    EXPECT_EQ(size, 80u);
    EXPECT_EQ(version, 1u);
    dlclose(lib);
}

/* The end of a run: the code reaches the host unchanged, before the run is registered
   and after. */
TEST(RunEnd, EndCodesReachTheHost)
{
    for (int32_t c : {0, 4, 1008, 1012, 1016, 3000}) {
        for (bool registered : {false, true}) {
            TestHost h;
            int code = h.run_in_step([&] {
                install_run_end(nullptr);
                if (registered) {
                    rule_set *rs = static_cast<rule_set *>(
                        zyn::current_ctx()->svc->pool_alloc(zyn::step_pool(), sizeof(rule_set), POOL_FLAGS_TASK_ZERO));
                    begin_run(rs);
                }
                end_run(c);
            });
            EXPECT_EQ(code, c) << "end_run(" << c << ")" << (registered ? " after begin_run" : "");
            EXPECT_EQ(h.log(), "");
        }
    }
}

/* The work pool is destroyed when the run has one; a null pool is left alone. */
host_pool *g_destroyed;
int g_destroy_calls;
void record_destroy(host_pool *p)
{
    ++g_destroy_calls;
    g_destroyed = p;
}

TEST(RunEnd, DestroysTheWorkPoolOnlyWhenPresent)
{
    for (bool with_pool : {true, false}) {
        zyn::test::ScopedServices svc;
        svc->pool_destroy = record_destroy;
        g_destroyed = nullptr;
        g_destroy_calls = 0;
        host_pool *work = nullptr;
        TestHost h;
        int code = h.run_in_step([&] {
            const host_services *s = zyn::current_ctx()->svc;
            rule_set *rs = static_cast<rule_set *>(
                s->pool_alloc(zyn::step_pool(), sizeof(rule_set), POOL_FLAGS_TASK_ZERO));
            if (with_pool) s->pool_create(&rs->pool, 1048576, 1048576, 0x4000, 1);
            work = rs->pool;
            begin_run(rs);
            end_run(0);
        });
        EXPECT_EQ(code, 0);
        EXPECT_EQ(g_destroy_calls, with_pool ? 1 : 0);
        EXPECT_EQ(g_destroyed, work);
    }
}

/* The registration lost (the host kept nothing): the host's status becomes the end code,
   unless a code is pending. */
int32_t forget_put(host_task *, int32_t, const char *, int32_t, void *) { return 0; }

TEST(RunEnd, MissingRegistrationReportsCleanupFailure)
{
    zyn::test::ScopedServices svc;
    svc->task_put_named = forget_put;
    TestHost h;
    rule_set rs{};
    int code = h.run_in_step([&] {
        begin_run(&rs);
        end_run(0);
    });
    EXPECT_TRUE(host_failed(code));
    EXPECT_FALSE(host_is_eod(code));
    /* the status's text was written while the step ran and went with the step */
    EXPECT_EQ(h.log(), "ERROR: Task environment holds no object named 'CARTRWRK'.\nERROR: Cleanup failed.\n");
    EXPECT_EQ(zyn::status_text(code), "Host status " + std::to_string(code) + ".");

    EXPECT_EQ(h.run_in_step([&] {
        begin_run(&rs);
        end_run(1008);
    }),
              1008);
    EXPECT_NE(h.log().find("ERROR: Cleanup failed."), std::string::npos);
}

/* The run records cannot be allocated: 1016 from the first allocation of the run. */
TEST(ProcMain, RunRecordAllocationFailureEndsWith1016)
{
    for (const char *n : {"1", "2"}) {
        TestHost h;
        auto r = h.run("proc cartrec data=a out=b;\nrun;\n", {{"FAILALLOC", n}});
        ASSERT_EQ(r.steps.size(), 1u);
        EXPECT_EQ(r.steps[0].end_code, 1016) << "FAILALLOC=" << n << "\n" << r.log;
        EXPECT_NE(r.log.find("NOTE: CARTREC ended with code 1016."), std::string::npos) << r.log;
    }
}

}  // namespace
