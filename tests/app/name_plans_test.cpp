// The name plan kept between the page's questions: which changes it takes, and
// that a row's name is the one the whole list's plan gives it.
#include <gtest/gtest.h>

#include "app/name_plans.hpp"
#include "testdata.hpp"

namespace marrowfen::app {
namespace {

using converter::ImageFile;
using converter::Settings;
using marrowfen::testing::TempDir;

// Builds a row whose ID and Name are the id and whose path is the id plus ".jpg" under dir; "b"
// becomes <dir>/b.jpg.
ImageFile row(const TempDir& dir, const std::string& id) {
    ImageFile file;
    file.ID = id;
    file.Path = (dir.path() / (id + ".jpg")).string();
    file.Name = id;
    return file;
}

// Keeps the order of outputs, so comparisons also check row order.
std::vector<std::string> ids(const NamesInView& names) {
    std::vector<std::string> out;
    for (const auto& p : names.outputs) out.push_back(p.id);
    return out;
}

TEST(NamePlans, TakesAChangeOnlyToTheListItWasMadeTo) {
    TempDir dir;
    Settings settings;
    settings.OutputFormat = "png";
    const std::vector<std::string> all = {"a", "b", "c", "d"};
    struct Case {
        const char* label;
        std::string session;
        std::int64_t base;
        NamedRowsChange change;
        bool stale;
        std::vector<std::string> held;  // the rows named afterwards
    };
    // Each case starts from session "s" at revision 1 holding a and b. The change's first number
    // is the revision it makes and its second the position from which held rows are replaced.
    // Position 3 is past the two held rows and so is stale, while position 0 is taken whatever
    // session and base came before.
    const std::vector<Case> cases = {
        {"a row added at the end", "s", 1, {2, 2, {row(dir, "c")}}, false, {"a", "b", "c"}},
        {"the list from its start, whatever was held", "t", 9, {1, 0, {row(dir, "d")}}, false,
         {"d"}},
        {"rows removed from the second on", "s", 1, {2, 1, {}}, false, {"a"}},
        {"made to an older revision", "s", 0, {2, 2, {row(dir, "c")}}, true, {"a", "b"}},
        {"made by another page", "t", 1, {2, 2, {row(dir, "c")}}, true, {"a", "b"}},
        {"from beyond the list's end", "s", 1, {2, 3, {row(dir, "c")}}, true, {"a", "b"}},
    };
    for (const Case& c : cases) {
        // Every photo-fact lookup answers defaults, so names depend only on rows and settings.
        NamePlans plans([](const std::string&, unsigned) { return converter::PhotoFacts{}; });
        const NamedRowsChange first{1, 0, {row(dir, "a"), row(dir, "b")}};
        ASSERT_FALSE(plans.namesInView("s", 0, first, settings, {}).stale);
        const NamesInView changed = plans.namesInView(c.session, c.base, c.change, settings, all);
        EXPECT_EQ(changed.stale, c.stale) << c.label;
        // After a stale change the seeded plan must still stand, so it is read back under "s" at
        // revision 1. Otherwise it is read under the change's own session and revision.
        const std::string session = c.stale ? "s" : c.session;
        const std::int64_t revision = c.stale ? 1 : c.change.revision;
        const NamesInView after = plans.namesInView(session, revision, std::nullopt, settings, all);
        EXPECT_FALSE(after.stale) << c.label;
        EXPECT_EQ(ids(after), c.held) << c.label;
        // Asking one revision past the current one is stale, so the stored revision is exactly the
        // one the change carried.
        EXPECT_TRUE(plans.namesInView(session, revision + 1, std::nullopt, settings, all).stale)
            << c.label;
    }
}

// A row asked for alone is numbered by the rows before it, and a change of
// settings plans again while asking for other rows reuses the plan.
TEST(NamePlans, ARowsNameIsTheOneTheWholeListsPlanGivesIt) {
    TempDir dir;
    NamePlans plans([](const std::string&, unsigned) { return converter::PhotoFacts{}; });
    Settings same;
    same.OutputFormat = "png";
    same.NamingPattern = "same";
    std::vector<ImageFile> rows;
    for (const char* id : {"a", "b", "c"}) rows.push_back(row(dir, id));
    // The whole list is planned directly to compare against what NamePlans gives when only one row
    // is asked for.
    const auto plan = converter::planOutputNames(rows, same);
    ASSERT_TRUE(plan);
    const NamesInView third =
        plans.namesInView("s", 0, NamedRowsChange{1, 0, rows}, same, {"c"});
    ASSERT_EQ(third.outputs.size(), 1u);
    // Only "c" was asked for, yet its entry, collision flag included, equals position 2 of the
    // whole-list plan.
    EXPECT_EQ(third.outputs[0], (*plan)[2]);
    EXPECT_TRUE(third.outputs[0].collides);

    Settings byName = same;
    byName.NamingPattern = "{name}";
    byName.Variants = {{.Suffix = "-s"}, {.Suffix = "-m", .OutputFormat = "webp"}};
    // No change arrives and revision 1 is the one the previous call made; only the settings
    // differ. Each of the two variants gives b its own suffix, and the second variant's webp
    // replaces png.
    const NamesInView variants = plans.namesInView("s", 1, std::nullopt, byName, {"b"});
    ASSERT_EQ(variants.outputs.size(), 2u);
    EXPECT_EQ(variants.outputs[0].output, (dir.path() / "b-s.png").string());
    EXPECT_EQ(variants.outputs[1].output, (dir.path() / "b-m.webp").string());
    EXPECT_EQ(variants.outputs[1].variant, 1);
}

}  // namespace
}  // namespace marrowfen::app
