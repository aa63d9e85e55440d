// Labels that an effect changes when a supervised pop-up or checkbox is set: each names its parameter
// whatever the order of the settings, and one that two parameters can show names neither.
#include "tests/nimbra/nimbra_test.h"

#include "tests/host/probe.h"
#include "tools/nimbra/cli.h"
#include "tools/nimbra/values.h"

namespace nimbra_test {
namespace {

// QM Shapecast's "Polygon Sides" reads "Star Points" once "Shape" is Star: either label, set before or
// after the shape, gives the same star, and not the one of the default count.
TEST(ChangingLabels, EitherLabelInEitherOrderRendersTheSameBytes)
{
    TempDir dir;
    WriteImage(dir / "in.png", Pattern8(32, 24));
    const auto render = [&](const std::vector<std::string>& settings) {
        std::vector<std::string> args = {"render", "shapecast", "-i", dir / "in.png", "-o", dir / "out.png"};
        for (const std::string& s : settings) {
            args.push_back("-p");
            args.push_back(s);
        }
        const RunResult r = RunNimbra(dir, args);
        EXPECT_EQ(r.status, 0) << r.err;
        return ReadText(dir / "out.png");
    };
    const std::string star = render({"Shape=Star", "Polygon Sides=7"});
    ASSERT_FALSE(star.empty());
    EXPECT_FALSE(render({"Shape=Star"}) == star) << "the count was not set";
    const std::vector<std::vector<std::string>> orders = {{"Polygon Sides=7", "Shape=Star"},
                                                          {"Shape=Star", "Star Points=7"},
                                                          {"Star Points=7", "Shape=Star"},
                                                          {"star points=7", "shape=star"}};
    for (const std::vector<std::string>& settings : orders) {
        SCOPED_TRACE(settings[0] + ", " + settings[1]);
        EXPECT_TRUE(render(settings) == star);
    }
}

// A checkbox that renames "Size" to "Width", which another parameter already shows: "Width" names both
// and is refused with the way to name each; "Size" still names its own.
TEST(ChangingLabels, ALabelTwoParametersCanShowIsRefused)
{
    enum { kLinked = 1, kSize, kWidth };
    PF_ParamDef linked = probe::Def(PF_Param_CHECKBOX, "Linked", 1);
    linked.flags = PF_ParamFlag_SUPERVISE;
    PF_ParamDef size = probe::Def(PF_Param_SLIDER, "Size", 2);
    PF_ParamDef width = probe::Def(PF_Param_SLIDER, "Width", 3);
    probe::Script script;
    script.params = probe::Params({linked, size, width});
    script.changed = [](PF_InData* in, PF_OutData*, PF_ParamDef** params, PF_UserChangedParamExtra*) -> PF_Err {
        const void* suite = nullptr;
        if (params[kLinked]->u.bd.value &&
            in->pica_basicP->AcquireSuite(kPFParamUtilsSuite, kPFParamUtilsSuiteVersion1, &suite) == PF_Err_NONE) {
            PF_ParamDef def = *params[kSize];
            std::strcpy(def.name, "Width");
            static_cast<const PF_ParamUtilsSuite1*>(suite)->PF_UpdateParamUI(in->effect_ref, kSize, &def);
            in->pica_basicP->ReleaseSuite(kPFParamUtilsSuite, kPFParamUtilsSuiteVersion1);
        }
        return PF_Err_NONE;
    };
    probe::Probe fx(script);
    probe::internal::Pending() = &script; // the scratch instances the labels are learnt on run it too
    const nimbra::Labels labels(fx.fx());
    probe::internal::Pending() = nullptr;

    ASSERT_EQ(labels.others().size(), 1u);
    EXPECT_EQ(labels.others()[0].index, kSize);
    EXPECT_EQ(labels.others()[0].label, "Width");
    EXPECT_EQ(labels.others()[0].when, (std::vector<std::pair<int, std::string>>{{kLinked, "on"}}));
    EXPECT_EQ(nimbra::ResolveLabel(labels, "size"), kSize);
    EXPECT_EQ(fx->params()[kSize].name(), "Size") << "learning the labels changed the effect";
    try {
        nimbra::ResolveLabel(labels, "Width");
        ADD_FAILURE() << "\"Width\" was taken";
    } catch (const nimbra::Failure& failure) {
        EXPECT_EQ(failure.message,
                  "the label \"Width\" is shared by parameters #2 and #3; name one as \"#INDEX=value\"");
    }
}

} // namespace
} // namespace nimbra_test
