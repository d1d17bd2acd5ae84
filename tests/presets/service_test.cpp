/*
 * Tests the preset store, a Service that keeps presets in an SQLite table of id, name, settings
 * text and creation time. The StoreTest fixture, built with the file name presets.db, supplies the
 * service as store, a raw database handle through rawDb and a fresh service on the same file
 * through openStore. Most tests act through the service and then check either what list returns or
 * the raw rows, so they see both what the service shows and what it actually stored. Settings
 * travel as JSON made by encodeSettings and read by decodeSettings. Rows whose settings or columns
 * cannot be read are left out of list, and no error is reported for them. The free tests cover the
 * JSON helpers and the messages openIn gives when its folder or file is unusable.
 */
#include "presets/service.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/sqlite.hpp"
#include "store_fixture.hpp"
#include "testdata.hpp"

using namespace marrowfen;
using marrowfen::converter::Settings;
using marrowfen::presets::Preset;
using marrowfen::presets::Service;
using marrowfen::testing::TempDir;

namespace {

// Sets fields in the format, metadata, resize, naming and watermark groups away from their
// defaults. A round trip that drops or swaps any of them therefore shows up as a difference. The
// opacity 0.35 also makes the number writer handle a fraction. Most tests use this as the body of
// a preset.
Settings webpSettings() {
    Settings s;
    s.OutputFormat = "webp";
    s.Quality = 82;
    s.Lossless = false;
    s.Metadata = "none";
    s.ExactDecode = true;
    s.ResizeMode = "width";
    s.ResizeWidth = 1920;
    s.OutputDir = "/home/u/Pictures/out";
    s.NamingPattern = "{name}_{n}";
    s.NamingSuffix = "-web";
    s.WatermarkEnabled = true;
    s.WatermarkPath = "/home/u/logo.png";
    s.WatermarkOpacity = 0.35;
    s.WatermarkPositionH = "right";
    s.WatermarkPositionV = "bottom";
    s.WatermarkScale = 20;
    s.WatermarkPadding = 16;
    return s;
}

// Wall-clock milliseconds since the Unix epoch, the same unit that Preset::CreatedAt holds, so
// readings taken before and after a create bracket its creation time.
std::int64_t nowMillis() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

class PresetsStore : public marrowfen::testing::StoreTest<Service> {
  protected:
    PresetsStore() : StoreTest("presets.db") {}

    // Counts rows straight from the table and bypasses list. Rows that list hides are still
    // counted, and so a refused write shows up as an unchanged count. Returns -1 if the query
    // cannot be prepared.
    std::int64_t rowCount() {
        auto db = rawDb();
        auto q = db.prepare("SELECT count(*) FROM presets");
        // step yields a result holding whether a row came back. value_or(false) treats an error in
        // stepping the same as no row.
        EXPECT_TRUE(q && q->step().value_or(false));
        return q ? q->columnInt64(0) : -1;
    }

    // Checks two levels of failure. The outer result fails when the call itself fails, for example
    // on a closed database. The inner error field carries a problem found while reading. Both are
    // flagged here, so a test can compare only the presets. On failure the result is an empty list
    // and the test goes on.
    std::vector<Preset> list() {
        auto l = store->list();
        EXPECT_TRUE(l.has_value()) << l.error().message();
        if (!l) return {};
        EXPECT_FALSE(l->error.has_value());
        return l->presets;
    }

    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const auto& p : list()) out.push_back(p.Name);
        return out;
    }

    // The default argument is evaluated afresh on each call, so every preset gets its own copy of
    // webpSettings().
    Preset create(const std::string& name, const Settings& s = webpSettings()) {
        auto p = store->create(name, s);
        EXPECT_TRUE(p.has_value()) << p.error().message();
        // Preset{} keeps the test running after a failed create. The EXPECT above has already
        // marked the failure.
        return p.value_or(Preset{});
    }

    // Writes a row with bound parameters straight into the table. This lets a test plant ids,
    // creation times and settings text that create would never produce. A failed ASSERT here
    // returns only from this helper, not from the calling test.
    void insertRaw(const std::string& id, const std::string& name, const std::string& settings,
                   std::int64_t createdAt) {
        auto db = rawDb();
        auto ins =
            db.prepare("INSERT INTO presets(id, name, settings, created_at) VALUES(?,?,?,?)");
        ASSERT_TRUE(ins.has_value());
        ASSERT_TRUE(ins->bind(1, id).has_value());
        ASSERT_TRUE(ins->bind(2, name).has_value());
        ASSERT_TRUE(ins->bind(3, settings).has_value());
        ASSERT_TRUE(ins->bind(4, createdAt).has_value());
        ASSERT_TRUE(ins->run().has_value());
    }
};

}  // namespace

TEST_F(PresetsStore, EmptyTableListsEmpty) {
    auto l = store->list();
    ASSERT_TRUE(l.has_value());
    EXPECT_TRUE(l->presets.empty());
    EXPECT_FALSE(l->error.has_value());
}

TEST_F(PresetsStore, CreateBuildsAndStoresTheRecord) {
    std::int64_t before = nowMillis();
    Preset p = create("  Web export  ");
    std::int64_t after = nowMillis();

    // Matches a version 4 UUID in lower-case hex: the third group starts with 4, and the fourth
    // group starts with 8, 9, a or b.
    EXPECT_TRUE(std::regex_match(
        p.ID, std::regex("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")))
        << p.ID;
    EXPECT_EQ(p.Name, "  Web export  ") << "names are kept as given";
    EXPECT_EQ(p.Settings, webpSettings());
    // The creation time must lie between the two clock readings taken around create.
    EXPECT_GE(p.CreatedAt, before);
    EXPECT_LE(p.CreatedAt, after);
    EXPECT_EQ(list(), std::vector<Preset>{p});
}

TEST_F(PresetsStore, PresetsSavedWithTheStripSwitchReadItAsAMetadataLevel) {
    // Rows written before the metadata levels, as they were stored.
    insertRaw("old-strip", "Stripped", R"({"outputFormat":"jpg","stripMetadata":true})", 1);
    insertRaw("old-keep", "Kept", R"({"outputFormat":"jpg","stripMetadata":false})", 2);
    const auto presets = list();
    ASSERT_EQ(presets.size(), 2u);
    // The row stored with stripMetadata true reads as Metadata "none".
    EXPECT_EQ(presets[0].Settings.Metadata, "none");
    EXPECT_EQ(presets[1].Settings.Metadata, "");  // the zero value: everything kept
    // Saved again, a preset holds the level and no strip switch.
    auto text = presets::encodeSettings(presets[0].Settings);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find(R"("metadata":"none")"), std::string::npos) << *text;
    EXPECT_EQ(text->find("stripMetadata"), std::string::npos) << *text;
}

TEST_F(PresetsStore, ListsInCreationOrderAndUpdateKeepsThePlace) {
    Preset a = create("A");
    Preset b = create("B");
    Preset c = create("C");
    EXPECT_EQ(names(), (std::vector<std::string>{"A", "B", "C"}));

    // A Quality of 0 also checks that a zero value survives the update instead of being taken for
    // a missing field.
    Settings changed = webpSettings();
    changed.OutputFormat = "png";
    changed.Quality = 0;
    ASSERT_TRUE(store->update(a.ID, "A renamed", changed).has_value());
    auto all = list();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].ID, a.ID);
    EXPECT_EQ(all[0].Name, "A renamed");
    EXPECT_EQ(all[0].Settings, changed);
    // update leaves created_at alone, and that is why the preset keeps its first place in the
    // list.
    EXPECT_EQ(all[0].CreatedAt, a.CreatedAt);
    EXPECT_EQ(all[1], b);
    EXPECT_EQ(all[2], c);
}

TEST_F(PresetsStore, OrderFollowsCreationTimeNotInsertion) {
    // Stored in the order 3000, 1000, 2000, so a list in storage order would start with "late".
    insertRaw("11111111-1111-4111-8111-111111111111", "late", "{}", 3000);
    insertRaw("22222222-2222-4222-8222-222222222222", "early", "{}", 1000);
    insertRaw("33333333-3333-4333-8333-333333333333", "middle", "{}", 2000);
    // Equal times keep the order of storing, whatever the ids.
    insertRaw("cccccccc-cccc-4ccc-8ccc-cccccccccccc", "tie 1", "{}", 2500);
    insertRaw("bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb", "tie 2", "{}", 2500);
    insertRaw("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa", "tie 3", "{}", 2500);
    EXPECT_EQ(names(),
              (std::vector<std::string>{"early", "middle", "tie 1", "tie 2", "tie 3", "late"}));
}

TEST_F(PresetsStore, DuplicateAppendsCopyAndGoesLast) {
    Preset portrait = create("Portrait");
    create("Other");

    // The copy gets a new id, the name with " Copy" added and a creation time no earlier than the
    // original. It therefore sorts after "Other".
    auto copy = store->duplicate(portrait.ID);
    ASSERT_TRUE(copy.has_value()) << copy.error().message();
    EXPECT_EQ(copy->Name, "Portrait Copy");
    EXPECT_EQ(copy->Settings, portrait.Settings);
    EXPECT_NE(copy->ID, portrait.ID);
    // GE rather than GT, because both creates can fall in the same millisecond.
    EXPECT_GE(copy->CreatedAt, portrait.CreatedAt);

    auto copy2 = store->duplicate(copy->ID);
    ASSERT_TRUE(copy2.has_value());
    // The suffix is added once per copy, so a copy of a copy carries it twice.
    EXPECT_EQ(copy2->Name, "Portrait Copy Copy");

    auto all = list();
    ASSERT_EQ(all.size(), 4u);
    // Positions 0 and 1 hold Portrait and Other, so the two copies land at 2 and 3.
    EXPECT_EQ(all[2], *copy);
    EXPECT_EQ(all[3], *copy2);
    std::set<std::string> ids;
    for (const auto& p : all) ids.insert(p.ID);
    EXPECT_EQ(ids.size(), 4u);
}

TEST_F(PresetsStore, DuplicateRefusesWhatItCannotCopy) {
    insertRaw("bad-json", "Broken", "{not json", 1);
    // The three ids cover a well-formed id with no row, an empty id, and a row whose settings text
    // is not JSON.
    for (const char* id : {"00000000-0000-4000-8000-000000000000", "", "bad-json"}) {
        auto copy = store->duplicate(id);
        EXPECT_FALSE(copy.has_value()) << id;
    }
    // The one row counted is the planted bad-json row.
    EXPECT_EQ(rowCount(), 1) << "nothing was stored";
}

TEST_F(PresetsStore, UnknownIdsChangeNothing) {
    Preset a = create("A");
    // An update or remove that matches no row still succeeds.
    EXPECT_TRUE(store->update("no-such-id", "X", Settings{}).has_value());
    EXPECT_TRUE(store->remove("no-such-id").has_value());
    // The quoted text is matched as an ordinary id value, so no row is removed.
    EXPECT_TRUE(store->remove("' OR 1=1 --").has_value());
    EXPECT_EQ(list(), std::vector<Preset>{a});
}

TEST_F(PresetsStore, DeleteRemovesOnlyThatPreset) {
    Preset a = create("Same");
    Preset b = create("Same");  // names need not be unique
    EXPECT_EQ(names(), (std::vector<std::string>{"Same", "Same"}));
    ASSERT_TRUE(store->remove(a.ID).has_value());
    EXPECT_EQ(list(), std::vector<Preset>{b});
}

TEST_F(PresetsStore, DamagedRowsAreHiddenButKept) {
    Preset good1 = create("good 1");
    struct Damage {
        const char* why;
        const char* settings;
    };
    const Damage damaged[] = {
        {"not JSON", "{\"outputFormat\": \"jpeg\""},
        {"empty text", ""},
        {"not an object", "[1,2,3]"},
        {"wrong type in a field", R"({"outputFormat":"jpeg","quality":"high"})"},
        {"trailing garbage", R"({"outputFormat":"jpeg"} x)"},
    };
    int n = 0;
    // Each damaged row is given created_at good1+1. If any of them were shown, it would sit
    // between the two good presets.
    for (const Damage& d : damaged)
        insertRaw("damaged-" + std::to_string(n++), d.why, d.settings, good1.CreatedAt + 1);
    {
        auto db = rawDb();
        // A creation time that is no number makes the row unreadable too.
        ASSERT_TRUE(db.exec("INSERT INTO presets VALUES('bad-time', 'bad time', '{}', 'soon')")
                        .has_value());
        // 9.5 cannot become an integer without loss, so SQLite keeps it as a real number.
        ASSERT_TRUE(
            db.exec("INSERT INTO presets VALUES('frac-time', 'frac', '{}', 9.5)").has_value());
        // SQLite allows NULL in a primary key that is not INTEGER PRIMARY KEY, so this row can be
        // stored.
        ASSERT_TRUE(db.exec("INSERT INTO presets VALUES(NULL, 'no id', '{}', 5)").has_value());
    }
    Preset good2 = create("good 2");

    auto l = store->list();
    ASSERT_TRUE(l.has_value());
    EXPECT_FALSE(l->error.has_value());
    EXPECT_EQ(l->presets, (std::vector<Preset>{good1, good2}));
    // 2 good rows plus 5 damaged rows plus 3 executed inserts gives 10 rows, all still in the
    // table.
    EXPECT_EQ(rowCount(), 2 + static_cast<std::int64_t>(std::size(damaged)) + 3);
}

TEST_F(PresetsStore, OlderOrForeignSettingsTextsLoad) {
    // The unknown key "futureKey" is ignored, and the keys that are absent take their zero values.
    insertRaw("old", "Old version", R"({"outputFormat":"png","quality":90,"futureKey":[1]})", 7);
    // The JSON text null reads as default Settings instead of being rejected.
    insertRaw("null", "Null settings", "null", 8);
    {
        // Numeric text in created_at becomes a number by the column's type.
        auto db = rawDb();
        ASSERT_TRUE(
            db.exec("INSERT INTO presets VALUES('text-time', 'Text time', '{}', '9')").has_value());
    }
    auto all = list();
    ASSERT_EQ(all.size(), 3u);
    // The list is ordered by creation time 7, 8, 9, so the text-time row comes last.
    EXPECT_EQ(all[2].CreatedAt, 9);
    Settings expected;
    expected.OutputFormat = "png";
    expected.Quality = 90;
    EXPECT_EQ(all[0].Settings, expected);
    EXPECT_EQ(all[0].CreatedAt, 7);
    EXPECT_EQ(all[1].Settings, Settings{});
}

TEST_F(PresetsStore, SettingsColumnIsCompactJsonInFieldOrder) {
    Settings s = webpSettings();
    // With opacity 1, the expected text below can show a whole number with no trailing ".0".
    s.WatermarkOpacity = 1;  // a whole number is written without a fraction
    Preset p = create("Exact", s);

    auto db = rawDb();
    auto q = db.prepare("SELECT id, name, settings, created_at FROM presets");
    ASSERT_TRUE(q && q->step().value_or(false));
    EXPECT_EQ(q->columnText(0), p.ID);
    EXPECT_EQ(q->columnText(1), "Exact");
    // Every field is written, including those left at their defaults, with no spaces and in the
    // struct's field order. An empty variant list appears as [].
    EXPECT_EQ(
        q->columnText(2),
        R"({"outputFormat":"webp","quality":82,"lossless":false,"progressive":false,)"
        R"("metadata":"none","maxSizeKb":0,"keepWideColour":false,)"
        R"("resizeMode":"width","resizeWidth":1920,"resizeHeight":0,)"
        R"("exactDecode":true,)"
        R"("outputDir":"/home/u/Pictures/out","namingPattern":"{name}_{n}","namingPrefix":"",)"
        R"("namingSuffix":"-web","findText":"","replaceText":"","findRegex":false,)"
        R"("namingCase":"","namingSpaces":"","overwrite":false,"moveOriginals":false,)"
        R"("watermarkEnabled":true,"watermarkPath":"/home/u/logo.png","watermarkOpacity":1,)"
        R"("watermarkPositionH":"right","watermarkPositionV":"bottom","watermarkScale":20,)"
        R"("watermarkPadding":16,"neverLarger":false,"variants":[]})");
    // The creation time is stored with INTEGER type, not as text or a real number.
    EXPECT_EQ(q->columnType(3), sqlite::Statement::Type::Integer);
    EXPECT_EQ(q->columnInt64(3), p.CreatedAt);
}

// Each value is written in its shortest decimal form that reads back to the same double. For
// example, 0.1 is written as "0.1" and not with its full binary expansion. Decoding must then give
// back exactly the value that went in.
TEST(PresetsEncoding, NumbersInShortestForm) {
    struct Case {
        double opacity;
        const char* written;
    };
    for (const Case& c : {Case{0, "0"}, Case{1, "1"}, Case{0.5, "0.5"}, Case{0.1, "0.1"},
                          Case{0.35, "0.35"}, Case{0.3333333333333333, "0.3333333333333333"}}) {
        Settings s;
        s.WatermarkOpacity = c.opacity;
        auto text = presets::encodeSettings(s);
        ASSERT_TRUE(text.has_value());
        // The trailing comma in the search shows that the number ends there and has no further
        // digits.
        EXPECT_NE(text->find(std::string("\"watermarkOpacity\":") + c.written + ","),
                  std::string::npos)
            << *text;
        auto back = presets::decodeSettings(*text);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->WatermarkOpacity, c.opacity);
    }
}

// NaN has no JSON form, so both create and update fail. The later list shows "OK" alone and still
// under its old name.
TEST_F(PresetsStore, UnencodableSettingsAreRefusedAndNothingStored) {
    Settings nan = webpSettings();
    nan.WatermarkOpacity = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(store->create("Unstorable", nan).has_value());
    Preset ok = create("OK");
    EXPECT_FALSE(store->update(ok.ID, "renamed", nan).has_value());
    EXPECT_EQ(list(), std::vector<Preset>{ok});
}

// The bytes 0xE9, 0xFF and 0xFE are not valid UTF-8. They must come back exactly as given, neither
// replaced nor escaped.
TEST_F(PresetsStore, AnOutputFolderThatIsNotUtf8IsKeptByteForByte) {
    Settings latin = webpSettings();
    latin.OutputDir = "/home/u/d\xe9st\xff\xfe";
    auto p = store->create("Latin-1 folder", latin);
    ASSERT_TRUE(p.has_value()) << p.error().message();
    const auto all = list();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].Settings.OutputDir, latin.OutputDir);
}

TEST_F(PresetsStore, SchemaIsStoredAsWritten) {
    auto db = rawDb();
    auto q = db.prepare("SELECT sql FROM sqlite_master");
    ASSERT_TRUE(q.has_value());
    ASSERT_TRUE(q->step().value());
    // The table's text is compared exactly, including the tabs and newlines, as it was written.
    EXPECT_EQ(q->columnText(0),
              "CREATE TABLE presets (\n"
              "\t\tid         TEXT    PRIMARY KEY,\n"
              "\t\tname       TEXT    NOT NULL,\n"
              "\t\tsettings   TEXT    NOT NULL,\n"
              "\t\tcreated_at INTEGER NOT NULL\n"
              "\t)");
    // The primary key's automatic index is the only other object.
    ASSERT_TRUE(q->step().value());
    // SQLite stores NULL as the sql of an automatic index, and columnText returns nullopt for it.
    EXPECT_EQ(q->columnText(0), std::nullopt);
    EXPECT_FALSE(q->step().value());
}

TEST_F(PresetsStore, VariantsRoundTripThroughCreateUpdateAndReopening) {
    Settings with = webpSettings();
    with.Variants = {{"-2560", "jpg", 90, "fit", 2560, 2560},
                     {"-1280", "webp", 80, "fit", 1280, 1280},
                     {"-thumb", "", 0, "maxWidth", 400, 0}};
    Preset many = create("Three sizes", with);
    Preset none = create("One output");
    ASSERT_EQ(list(), (std::vector<Preset>{many, none}));
    EXPECT_TRUE(list()[1].Settings.Variants.empty());

    // Reordered and shortened, as the page's list does it.
    Settings fewer = with;
    // The variants are now the third and then the first, so the check covers both order and
    // length.
    fewer.Variants = {with.Variants[2], with.Variants[0]};
    ASSERT_TRUE(store->update(many.ID, "Two sizes", fewer).has_value());
    // After close, openStore reads the file again, so the final checks see what was written to
    // disk.
    ASSERT_TRUE(store->close().has_value());
    store = openStore();
    ASSERT_TRUE(store);
    auto all = list();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].Settings, fewer);
    EXPECT_EQ(all[1].Settings, none.Settings);
}

TEST_F(PresetsStore, PresetsSurviveReopening) {
    Preset a = create("Kept");
    // Once closed, the service refuses calls with "database is closed". The file is kept, as the
    // reopened list shows.
    ASSERT_TRUE(store->close().has_value());
    auto l = store->list();
    ASSERT_FALSE(l.has_value());
    EXPECT_EQ(l.error().message(), "database is closed");

    store = openStore();
    ASSERT_TRUE(store);
    EXPECT_EQ(list(), std::vector<Preset>{a});
}

TEST_F(PresetsStore, ConcurrentCallsShareOneHandle) {
    // Eight threads each create 50 presets through one service, 400 in all, and every tenth create
    // is followed by a list. Quality t*100+i is different for every preset, ranging from 0 to 749.
    // This lets the final pass check that each row kept its own settings.
    constexpr int kThreads = 8;
    constexpr int kPerThread = 50;
    std::vector<std::vector<std::string>> made(kThreads);
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                Settings s = webpSettings();
                s.Quality = t * 100 + i;
                auto p = store->create("t" + std::to_string(t) + " #" + std::to_string(i), s);
                if (!p) {
                    ++failures[t];
                    continue;
                }
                made[t].push_back(p->ID);
                // A list that fails while other threads are writing counts as a failure.
                if (i % 10 == 0 && !store->list()) ++failures[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;

    auto all = list();
    ASSERT_EQ(all.size(), std::size_t(kThreads * kPerThread));
    std::map<std::string, Preset> byId;
    for (const auto& p : all) byId[p.ID] = p;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread's presets come back in the order that thread made them.
        std::int64_t lastPos = -1;
        for (int i = 0; i < kPerThread; ++i) {
            ASSERT_TRUE(byId.count(made[t][i]));
            const Preset& p = byId[made[t][i]];
            EXPECT_EQ(p.Name, "t" + std::to_string(t) + " #" + std::to_string(i));
            EXPECT_EQ(p.Settings.Quality, t * 100 + i);
            // Position in the full list. Each thread makes its creates one after another, so their
            // times never go backwards and ties keep storage order. The positions must therefore
            // rise.
            auto pos = std::find_if(all.begin(), all.end(),
                                    [&](const Preset& x) { return x.ID == p.ID; }) -
                       all.begin();
            EXPECT_GT(pos, lastPos);
            lastPos = pos;
        }
    }
}

TEST(PresetJson, FieldOrderAndTolerantReading) {
    Preset p{"0b9f8c3e-2f4a-4c1d-9e7b-5a6d4c3b2a10", "Web", webpSettings(), 1740817800000};
    auto j = presets::toJson(p);
    std::vector<std::string> keys;
    // Keys are collected in iteration order, so the check covers both their order and their names.
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "settings", "createdAt"}));
    EXPECT_EQ(j["createdAt"].get<std::int64_t>(), 1740817800000);

    auto back = presets::presetFromJson(nlohmann::json::parse(j.dump()));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, p);

    // presetFromJson ignores the unknown key "x". Fields that are absent take their zero values,
    // so CreatedAt is 0.
    auto partial = presets::presetFromJson(nlohmann::json::parse(R"({"name":"only","x":1})"));
    ASSERT_TRUE(partial.has_value());
    EXPECT_EQ(partial->Name, "only");
    EXPECT_EQ(partial->CreatedAt, 0);

    // A field of the wrong type fails the whole read, and the message names that field.
    auto wrong = presets::presetFromJson(nlohmann::json::parse(R"({"createdAt":"yesterday"})"));
    ASSERT_FALSE(wrong.has_value());
    EXPECT_NE(wrong.error().message().find("createdAt"), std::string::npos);
}

TEST(PresetsOpen, FailuresSayWhatFailed) {
    TempDir tmp;
    std::ofstream(tmp.file("file")) << "x";
    // The folder cannot be made under a regular file, and the error holds the mkdir path and the
    // system's text.
    auto noFolder = Service::openIn(tmp.path() / "file" / "Marrowfen");
    ASSERT_FALSE(noFolder.has_value());
    EXPECT_EQ(noFolder.error().message(), "mkdir " + tmp.file("file") + ": Not a directory");

    auto dirDb = tmp.path() / "dirdb";
    // A directory named presets.db stands where the database file should be. SQLite cannot open
    // it, and the error surfaces at the table-creation step.
    std::filesystem::create_directories(dirDb / "presets.db");
    auto noFile = Service::openIn(dirDb);
    ASSERT_FALSE(noFile.has_value());
    EXPECT_EQ(noFile.error().message(), "create presets table: unable to open database file");

    auto junk = tmp.path() / "junk";
    std::filesystem::create_directories(junk);
    // 4096 bytes of junk make a file that SQLite recognises as not a database.
    std::ofstream(junk / "presets.db") << std::string(4096, 'j');
    auto noTable = Service::openIn(junk);
    ASSERT_FALSE(noTable.has_value());
    EXPECT_EQ(noTable.error().message(), "create presets table: file is not a database");
}
