// What a render takes must be given back: worlds, checkouts, handles (and their locks), suites. A
// render that keeps something reports it and fails; the host takes it back for the next render.
#include "tests/host/probe.h"

namespace {

using probe::Services;

// One render body and the exact leak lines the host must report after it, in the order given; an
// empty list means the render must pass.
struct Case {
    const char* what;
    std::function<void(const Services&)> body;
    std::vector<std::string> leaks;
};

// Leaves the 64-byte handle locked; a caller that neither unlocks nor disposes it gets both "1
// handle" and "1 locked handle" reported.
PF_Handle NewLocked(const Services& sv, void** memory = nullptr)
{
    PF_Handle h = sv.u()->host_new_handle(64);
    void* m = sv.u()->host_lock_handle(h);
    if (memory != nullptr) {
        *memory = m;
    }
    return h;
}

TEST(Accounting, ARenderThatKeepsSomethingReportsItAndFails)
{
    // The first case takes and gives back one of each kind and expects nothing; each later case
    // keeps or misgives one thing. The expected lines show that the host counts by kind ("2
    // worlds", not two lines) and names a suite by its name.
    const Case cases[] = {
        {"nothing kept",
         [](const Services& sv) {
             PF_EffectWorld w;
             sv.u()->new_world(sv.ref(), 4, 4, 0, &w);
             sv.u()->dispose_world(sv.ref(), &w);
             PF_Handle h = NewLocked(sv);
             sv.u()->host_unlock_handle(h);
             sv.u()->host_dispose_handle(h);
             PF_ParamDef layer;
             // Parameter 1 is the layer that the script declares below; checking it in with the
             // same def gives the checkout back.
             sv.in->inter.checkout_param(sv.ref(), 1, 0, 100, 3000, &layer);
             sv.in->inter.checkin_param(sv.ref(), &layer);
             const void* suite;
             sv.in->pica_basicP->AcquireSuite(kPFANSISuite, 1, &suite);
             sv.in->pica_basicP->ReleaseSuite(kPFANSISuite, 1);
         },
         {}},
        {"a world",
         [](const Services& sv) {
             PF_EffectWorld w;
             sv.u()->new_world(sv.ref(), 4, 4, 0, &w);
         },
         {"1 world"}},
        {"two worlds",
         [](const Services& sv) {
             PF_EffectWorld a, b;
             sv.u()->new_world(sv.ref(), 4, 4, 0, &a);
             sv.u()->new_world(sv.ref(), 2, 2, PF_NewWorldFlag_DEEP_PIXELS, &b);
         },
         {"2 worlds"}},
        {"a handle", [](const Services& sv) { sv.u()->host_new_handle(10); }, {"1 handle"}},
        {"a locked handle", [](const Services& sv) { NewLocked(sv); }, {"1 handle", "1 locked handle"}},
        {"a handle disposed while locked",
         [](const Services& sv) { sv.u()->host_dispose_handle(NewLocked(sv)); },
         {"1 handle disposed while locked"}},
        {"a checkout",
         [](const Services& sv) {
             PF_ParamDef layer;
             sv.in->inter.checkout_param(sv.ref(), 1, 0, 100, 3000, &layer);
         },
         {"1 checkout"}},
        {"a suite",
         [](const Services& sv) {
             const void* suite;
             sv.in->pica_basicP->AcquireSuite(kPFANSISuite, 1, &suite);
         },
         {"1 suite PF ANSI Suite"}},
        {"a world the host did not give",
         [](const Services& sv) {
             // This world points at an Image's own pixels, so new_world never gave it;
             // dispose_world refuses it, and the render also reports the refusal.
             host::Image own(2, 2, false);
             PF_EffectWorld w = own.World();
             EXPECT_EQ(sv.u()->dispose_world(sv.ref(), &w), PF_Err_BAD_CALLBACK_PARAM);
         },
         {"dispose_world of a world new_world did not give"}},
        {"a world disposed twice",
         [](const Services& sv) {
             PF_EffectWorld w;
             sv.u()->new_world(sv.ref(), 4, 4, 0, &w);
             // Both copies share one data pointer, so the second dispose is reported with the same
             // line as a world the host never gave.
             PF_EffectWorld copy = w;
             sv.u()->dispose_world(sv.ref(), &w);
             sv.u()->dispose_world(sv.ref(), &copy);
         },
         {"dispose_world of a world new_world did not give"}},
        {"a handle the host did not give",
         [](const Services& sv) {
             void* memory = nullptr;
             sv.u()->host_dispose_handle(&memory);
             // Only the non-null unknown handle is reported, since the expected list has one line;
             // null is taken quietly.
             sv.u()->host_dispose_handle(nullptr); // like free(NULL)
         },
         {"host_dispose_handle of an unknown handle"}},
        {"a suite released but not acquired",
         [](const Services& sv) { sv.in->pica_basicP->ReleaseSuite(kPFWorldTransformSuite, 1); },
         {"ReleaseSuite of PF World Transform Suite that was not acquired"}},
    };
    for (const Case& c : cases) {
        probe::Script script;
        // The one layer parameter gives checkout_param an index 1 to check out.
        PF_ParamDef layer = probe::Def(PF_Param_LAYER, "Layer", 1);
        layer.u.ld.dephault = -1;
        script.params = probe::Params({layer});
        // The render lambda captures this by reference: the first render runs the case's body, and
        // after it is cleared the second render runs nothing and must come back clean.
        bool leak = true;
        script.render = probe::Render([&](const Services& sv) {
            if (leak) {
                c.body(sv);
            }
            return PF_Err_NONE;
        });
        probe::Probe p(script);
        host::RenderResult r = test::RenderStill(p.fx(), host::Image(3, 3, false));
        EXPECT_EQ(r.err, PF_Err_NONE) << c.what;
        EXPECT_EQ(r.leaks, c.leaks) << c.what;
        // ok() is false whenever something leaked, even though err stayed NONE, so a leak alone
        // fails the render.
        EXPECT_EQ(r.ok(), c.leaks.empty()) << c.what;
        // The host took everything back: the next render starts clean.
        leak = false;
        r = test::RenderStill(p.fx(), host::Image(3, 3, false));
        EXPECT_TRUE(r.ok()) << c.what << ": " << test::Describe(r);
    }
}

TEST(Accounting, SetupCommandsThatKeepSomethingLeaveAWarning)
{
    probe::Script script;
    // Parameter setup keeps an 8-byte handle; the effect is still built, and the host reports the
    // handle as a warning instead of failing.
    script.params = [](PF_InData* in, PF_OutData* out) {
        in->utils->host_new_handle(8);
        out->num_params = 1;
        return PF_Err_NONE;
    };
    probe::Probe p(script);
    ASSERT_EQ(p->warnings().size(), 1u);
    EXPECT_EQ(p->warnings()[0], "parameter setup left 1 handle");
}

TEST(Handles, SixtyFourBitSizesLockingAndFaults)
{
    host::Host h(2);
    // With recording on, h.Calls() lists each service call with its arguments; the end of the test
    // reads the sizes from it.
    h.Record(true);
    auto r = probe::WithServices(
        host::Image(1, 1, false),
        [&](const Services& sv) {
            PF_UtilCallbacks* u = sv.u();
            // A zero-size handle is still a real handle that can be locked, not null.
            PF_Handle zero = u->host_new_handle(0);
            ASSERT_NE(zero, nullptr);
            EXPECT_NE(u->host_lock_handle(zero), nullptr);
            u->host_unlock_handle(zero);
            u->host_dispose_handle(zero);

            // 3 << 20 is 3 MiB; the first and last bytes read zero before anything is written.
            const uint64_t size = 3u << 20;
            PF_Handle big = u->host_new_handle(size);
            ASSERT_NE(big, nullptr);
            uint8_t* m = static_cast<uint8_t*>(u->host_lock_handle(big));
            ASSERT_NE(m, nullptr);
            EXPECT_EQ(*big, m); // the handle holds its memory
            EXPECT_EQ(m[0] + m[size - 1], 0);
            std::memset(m, 0xAB, size);
            u->host_unlock_handle(big);
            u->host_unlock_handle(big); // unlocking an unlocked handle does nothing
            u->host_dispose_handle(big);

            // An impossible size yields null, not a failed render; the call is still recorded with
            // its size.
            EXPECT_EQ(u->host_new_handle(uint64_t{1} << 62), nullptr); // more than the machine has

            // Counting starts here: of the two 16-byte requests that follow, the first succeeds
            // and the second, the 2nd call, fails.
            h.FailNth(host::Service::kNewHandle, 2, PF_Err_OUT_OF_MEMORY);
            PF_Handle first = u->host_new_handle(16);
            EXPECT_NE(first, nullptr);
            EXPECT_EQ(u->host_new_handle(16), nullptr);
            // Only the next lock fails; the one after it succeeds, so a single unlock balances it
            // and the render stays clean.
            h.FailNth(host::Service::kLockHandle, 1, PF_Err_OUT_OF_MEMORY);
            EXPECT_EQ(u->host_lock_handle(first), nullptr);
            EXPECT_NE(u->host_lock_handle(first), nullptr);
            u->host_unlock_handle(first);
            u->host_dispose_handle(first);
        },
        h);
    EXPECT_TRUE(r.ok()) << test::Describe(r);
    std::vector<int64_t> sizes;
    for (const host::HostCall& c : h.Calls()) {
        if (c.service == "host_new_handle") {
            sizes.push_back(c.args.at(0));
        }
    }
    // Every request appears in call order, including the refused 1 << 62 and the failed 16.
    EXPECT_EQ(sizes, (std::vector<int64_t>{0, 3 << 20, int64_t{1} << 62, 16, 16}));
}

TEST(Worlds, NewWorldsAreTransparentBlackAtTheAskedDepth)
{
    host::Host h(2);
    auto r = probe::WithServices(
        host::Image(1, 1, false),
        [&](const Services& sv) {
            PF_UtilCallbacks* u = sv.u();
            // The flags are 0 for an 8-bit world and DEEP_PIXELS for a 16-bit one.
            for (int32_t flags : {0, static_cast<int>(PF_NewWorldFlag_DEEP_PIXELS)}) {
                PF_EffectWorld w;
                ASSERT_EQ(u->new_world(sv.ref(), 5, 3, flags, &w), PF_Err_NONE);
                EXPECT_EQ(w.world_flags & PF_WorldFlag_DEEP, flags != 0 ? 1 : 0);
                EXPECT_EQ(w.width, 5);
                EXPECT_EQ(w.height, 3);
                // Rows may be padded, so only the first width pixels of each row are checked: 4
                // bytes a pixel at 8 bits, 8 at 16 bits.
                EXPECT_GE(w.rowbytes, 5 * (flags != 0 ? 8 : 4));
                EXPECT_EQ(w.extent_hint.right, 5);
                EXPECT_EQ(w.extent_hint.bottom, 3);
                for (int32_t y = 0; y < 3; ++y) {
                    const uint8_t* row = reinterpret_cast<const uint8_t*>(w.data) + y * w.rowbytes;
                    for (int32_t i = 0; i < 5 * (flags != 0 ? 8 : 4); ++i) {
                        ASSERT_EQ(row[i], 0);
                    }
                }
                EXPECT_EQ(u->dispose_world(sv.ref(), &w), PF_Err_NONE);
                EXPECT_EQ(w.data, nullptr);
            }
            PF_EffectWorld w;
            // A zero width or a negative height is refused.
            EXPECT_EQ(u->new_world(sv.ref(), 0, 3, 0, &w), PF_Err_BAD_CALLBACK_PARAM);
            EXPECT_EQ(u->new_world(sv.ref(), 3, -1, 0, &w), PF_Err_BAD_CALLBACK_PARAM);
            h.FailNth(host::Service::kNewWorld, 1, PF_Err_OUT_OF_MEMORY);
            // A non-null pointer is planted so that the check below shows a failed new_world
            // clears data instead of leaving it.
            w.data = reinterpret_cast<PF_Pixel*>(&w);
            EXPECT_EQ(u->new_world(sv.ref(), 4, 4, 0, &w), PF_Err_OUT_OF_MEMORY);
            EXPECT_EQ(w.data, nullptr);
        },
        h);
    EXPECT_TRUE(r.ok()) << test::Describe(r);
}

} // namespace
