/*
** The step runner and the loader: how proc_end comes back to the host from any depth
** (also through host frames that called back into the module), what a step that
** returns without an end code ends with, how a module image is checked, and the exit
** status of a program.
*/
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "support/test_host.h"
#include "zyn/core/host_core.h"
#include "abi/image_info.h"

namespace {

using zyn::test::TestHost;

/* --- ending the procedure through host frames ------------------------------------ */

int g_destroyed = 0;
// Counts destructor runs, which makes the unwinding of host frames visible to the test.
struct Tracked {
    ~Tracked() { ++g_destroyed; }
};

// The argument points to the end code. It is read before proc_end starts to unwind, while the
// frame that owns it still exists.
void module_callback(void *arg) { zyn::current_ctx()->svc->proc_end(*static_cast<int *>(arg), 0); }

/* A routine-table entry the way the parser writes one: host frames with objects to
   destroy, calling back into the module. */
void host_entry_calling_back(int code)
{
    zyn::guard_service([&] {
        Tracked outer;
        std::string text(100, 'x');
        Tracked inner;
        // The address of the parameter stays valid here because the parameter belongs to the
        // function around the guard, not to the frames being unwound. The line after this one is
        // reached only if the callback came back normally.
        zyn::call_module_guarded(module_callback, &code);
        ADD_FAILURE() << "the callback ended the procedure";
    });
}

TEST(StepRunner, ProcEndInsideAHostCallbackUnwindsHostFrames)
{
    TestHost h;
    // The counter is global, so it is reset here to count only this step's objects.
    g_destroyed = 0;
    // The code 1016 travels through call_module_guarded to module_callback, which passes it to
    // proc_end; run_in_step then returns it.
    int code = h.run_in_step([] { host_entry_calling_back(1016); });
    EXPECT_EQ(code, 1016);
    EXPECT_EQ(g_destroyed, 2) << "host objects between the guard and the callback are destroyed";
}

TEST(StepRunner, CallbackThatReturnsLeavesTheHostRunning)
{
    TestHost h;
    int code = h.run_in_step([] {
        int calls = 0;
        // A lambda without captures converts to the plain function pointer the call takes, so the
        // counter has to travel through the void pointer.
        zyn::call_module_guarded([](void *n) { ++*static_cast<int *>(n); }, &calls);
        EXPECT_EQ(calls, 1);
    });
    // run_in_step gives -1 when its body finishes without a call to proc_end.
    EXPECT_EQ(code, -1);
}

/* --- fake modules ------------------------------------------------------------------ */

void returns_without_end() {}
void ends_with_4() { zyn::current_ctx()->svc->proc_end(4, 0); }

// The image keeps a pointer to this descriptor, and sessions read both after make_image has
// returned, so they are globals.
module_desc g_desc;
image_info g_image;

// Builds an image the loader accepts, with the given function as the procedure entry. Both globals
// are rewritten in full, so damage left by an earlier test or case is gone. The descriptor list
// points into the image's own array.
void make_image(void (*proc)())
{
    g_desc = module_desc{{0x00, 0x00, 0xFF, 0xFF}, 1024, 1024, {'z', 'y', 'n', 'c', 'a', 'r', 't', 'r'}, 0, proc, {}};
    std::memset(&g_image, 0, sizeof g_image);
    std::memcpy(g_image.marker, IMAGE_MARKER, IMAGE_MARKER_LEN);
    g_image.magic = IMAGE_MAGIC;
    g_image.kind = IMAGE_KIND;
    g_image.descs[0] = &g_desc;
    g_image.desc_list = g_image.descs;
}

// Hands out the global image and ignores its arguments, so a test must call make_image before
// use_module.
void *fake_mcn_main(host_ctx *, void *) { return &g_image; }

TEST(StepRunner, ProcedureThatReturnsEndsWith1012)
{
    make_image(returns_without_end);
    // Declared before the session, so it is destroyed after it and the session's log pointer stays
    // valid throughout.
    std::ostringstream log;
    zyn::Session s;
    s.set_log(&log);
    s.use_module(fake_mcn_main);
    auto r = s.run_program("proc cartrec; run;");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].procedure, "CARTREC");
    EXPECT_EQ(r[0].end_code, 1012);
    EXPECT_EQ(log.str(), "ERROR: The procedure returned without an end code.\nNOTE: CARTREC ended with code 1012.\n");
}

TEST(StepRunner, EveryStepGetsFreshPoolsAndItsNote)
{
    make_image(ends_with_4);
    std::ostringstream log;
    zyn::Session s;
    s.set_log(&log);
    s.use_module(fake_mcn_main);
    auto r = s.run_program("proc cartrec; run;");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].end_code, 4);
    EXPECT_EQ(log.str(), "NOTE: CARTREC ended with code 4.\n");
    // The session still exists at this point, so a count of zero shows that the pools went with
    // the step, not with the session.
    EXPECT_EQ(zyn::live_pool_count(), 0u);
    EXPECT_EQ(zyn::Session::exit_status(r), 1);
}

TEST(Loader, RejectsMalformedImagesWithOneLine)
{
    // Each case damages one field of a good image and names a fragment of the message that must
    // follow.
    struct Case {
        void (*spoil)();
        const char *message;
    };
    // The marker text quoted in the message has 22 characters, at indexes 0 to 21. Index 22 lies
    // just past it, so that case shows the comparison reaches beyond the visible text.
    const Case cases[] = {
        {[] { g_image.marker[3] = 'X'; }, "has no 'ZYN_Image_Information=' marker"},
        {[] { g_image.marker[22] = '!'; }, "has no 'ZYN_Image_Information=' marker"},
        {[] { g_image.magic = 0xDEADBEEF; }, "magic number 0xDEADBEEF, not 0xB0BDEBED"},
        {[] { g_image.kind = 7; }, "of kind 7, not 8"},
        {[] { g_image.desc_list = nullptr; }, "lists no module descriptor"},
        {[] { g_image.descs[0] = nullptr; }, "lists no module descriptor"},
        {[] { g_desc.head[2] = 0; }, "does not start with 00 00 FF FF"},
        {[] { std::memcpy(g_desc.name, "zynother", 8); }, "named 'zynother', not 'zyncartr'"},
        {[] { g_desc.proc_main = nullptr; }, "has no procedure entry"},
    };
    for (const Case &c : cases) {
        // The image must be rebuilt before each spoil; otherwise the damage of the previous case
        // would remain and could be reported instead.
        make_image(returns_without_end);
        c.spoil();
        zyn::Session s;
        try {
            s.use_module(fake_mcn_main);
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const std::runtime_error &e) {
            std::string m = e.what();
            EXPECT_NE(m.find(c.message), std::string::npos) << m;
            // The message has to fit on a single line, so it may hold no line break.
            EXPECT_EQ(m.find('\n'), std::string::npos);
        }
    }
    zyn::Session s;
    // A null image is refused with the same exception type. The explicit return type is needed,
    // since a lambda returning nullptr would otherwise not match the expected function pointer.
    EXPECT_THROW(s.use_module([](host_ctx *, void *) -> void * { return nullptr; }), std::runtime_error);
}

TEST(Loader, LoadsTheBuiltLibraryAndRejectsOtherFiles)
{
    TestHost h;
    h.write_file("not_a_library.so", "text");
    zyn::Session s;
    EXPECT_THROW(s.load_module(h.path("not_a_library.so")), std::runtime_error);
    EXPECT_THROW(s.load_module(h.path("missing.so")), std::runtime_error);
    /* The loaded module runs the same frame as the linked one. */
    auto r = h.run_with_library("proc cartrec data=a out=b;\nrun;\n", {{"FAILALLOC", "1"}});
    ASSERT_EQ(r.steps.size(), 1u);
    // FAILALLOC=1 refuses an allocation, so the step ends with 1016 although this test never
    // writes data set a.
    EXPECT_EQ(r.steps[0].end_code, 1016) << r.log;
    EXPECT_EQ(r.exit_status, 2);
}

TEST(Session, ExitStatusFromTheWorstEndCode)
{
    using R = std::vector<zyn::StepResult>;
    struct Case {
        R results;
        int expected;
    };
    // The highest code decides, wherever it stands in the list: 3000 followed by 4 still gives 2.
    // Code 4 alone raises the status to 1, codes from 1008 up give 2 here, and a program without
    // steps gives 0.
    const Case cases[] = {
        {{}, 0},
        {{{"CARTREC", 0}, {"CARTREC", 0}}, 0},
        {{{"CARTREC", 0}, {"CARTREC", 4}}, 1},
        {{{"CARTREC", 4}, {"CARTREC", 1008}}, 2},
        {{{"CARTREC", 3000}, {"CARTREC", 4}}, 2},
        {{{"CARTREC", 1016}}, 2},
    };
    for (const Case &c : cases) EXPECT_EQ(zyn::Session::exit_status(c.results), c.expected);
}

TEST(Session, LibraryFolderMustExist)
{
    TestHost h;
    zyn::Session s;
    EXPECT_NO_THROW(s.assign_library("mine", h.dir().string()));
    try {
        s.assign_library("mine", h.path("nowhere"));
        ADD_FAILURE();
    } catch (const std::runtime_error &e) {
        // The library was assigned as "mine", but the message shows its name in upper case.
        EXPECT_NE(std::string(e.what()).find("library MINE: folder"), std::string::npos) << e.what();
    }
}

}  // namespace
