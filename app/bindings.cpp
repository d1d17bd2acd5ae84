/*
 * Connects method names sent by the page to App calls. A static table lists each method with its
 * typed parameters and an adapter; call finds the row, readArgs checks the JSON argument array
 * against the declared Kinds and decodes it into Values, the adapter calls App, and an overload of
 * wire turns the answer into ordered JSON. Lookup and decoding failures come back as errors that
 * name the method, the argument number and the parameter. decodeArguments runs the same lookup and
 * decoding without calling App, isQuickCall sorts the names into short and long calls, and
 * methodNames lists the table.
 */
#include "app/bindings.hpp"

#include "base/path_text.hpp"

#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <map>
#include <new>
#include <optional>
#include <variant>

namespace marrowfen::app {

namespace {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// Path and PathList are texts the page holds in the escaped form of pathToText;
// they reach the methods as the bytes they stand for.
enum class Kind { Text, Path, Integer, Boolean, TextList, PathList, ImageFiles, Settings, IssueReport };

// readArgs counts required parameters only up to the first optional one and fills each missing
// argument with the bool false. An optional parameter must therefore be Boolean and must come
// last.
struct Param {
    const char* name;
    Kind kind;
    // An optional parameter is a switch that came to a method later: callers
    // written before it leave it out (only at the end of the list), and it is
    // then false.
    bool optional = false;
};

using Value = std::variant<std::string, std::int64_t, bool, std::vector<std::string>,
                           std::vector<ImageFile>, Settings, IssueReportRequest>;

// The decoded arguments of one call; each already has the type its parameter
// declares, so the adapters cannot meet a wrong one.
class Args {
public:
    // Values are stored by position: index i is parameter i of the binding.
    explicit Args(std::vector<Value> values) : values_(std::move(values)) {}
    // Each accessor uses std::get, which throws on a wrong alternative. readValue returns a string
    // for both Text and Path, so text() serves both kinds.
    const std::string& text(std::size_t i) const { return std::get<std::string>(values_[i]); }
    std::int64_t integer(std::size_t i) const { return std::get<std::int64_t>(values_[i]); }
    bool flag(std::size_t i) const { return std::get<bool>(values_[i]); }
    const std::vector<std::string>& texts(std::size_t i) const {
        return std::get<std::vector<std::string>>(values_[i]);
    }
    const std::vector<ImageFile>& files(std::size_t i) const {
        return std::get<std::vector<ImageFile>>(values_[i]);
    }
    const Settings& settings(std::size_t i) const { return std::get<Settings>(values_[i]); }
    const IssueReportRequest& report(std::size_t i) const {
        return std::get<IssueReportRequest>(values_[i]);
    }

private:
    std::vector<Value> values_;
};

using Adapter = Expected<ordered_json> (*)(App&, const Args&);

// One row of the table: the method name the page sends, its parameters in order, and the function
// that calls App.
struct Binding {
    const char* name;
    std::vector<Param> params;
    Adapter adapter;
};

// ---- results to JSON ----

ordered_json wire(const std::string& s) { return s; }
ordered_json wire(const ImageFile& f) { return converter::toJson(f); }
ordered_json wire(const Result& r) { return converter::toJson(r); }
// The output path is sent in the escaped pathToText form the page holds, not as raw bytes.
ordered_json wire(const converter::PlannedOutput& p) {
    ordered_json out = ordered_json::object();
    out["id"] = p.id;
    out["output"] = pathToText(p.output);
    out["collides"] = p.collides;
    out["exists"] = p.exists;
    out["replaces"] = p.replaces;
    out["variant"] = p.variant;
    return out;
}

// {"stale", "outputs"}: see NamesInView.
ordered_json wire(const NamesInView& names) {
    // Each output is turned into JSON by the PlannedOutput overload above.
    ordered_json outputs = ordered_json::array();
    for (const auto& output : names.outputs) outputs.push_back(wire(output));
    ordered_json out = ordered_json::object();
    out["stale"] = names.stale;
    // The error text is escaped with pathToText, as the refusal and undo messages are.
    out["error"] = pathToText(names.error);
    out["outputs"] = std::move(outputs);
    return out;
}

// Whether the originals may be renamed: {"allowed", "reason", "message"}.
ordered_json wire(const std::optional<converter::MoveRefusal>& refusal) {
    ordered_json out = ordered_json::object();
    // allowed is true exactly when there is no refusal, and reason and message are then empty.
    out["allowed"] = !refusal;
    out["reason"] = refusal ? refusal->reason : std::string();
    out["message"] = refusal ? pathToText(refusal->message) : std::string();
    return out;
}

// refused lists each move that was not undone, with both paths and the message escaped for the
// page.
ordered_json wire(const converter::UndoReport& r) {
    ordered_json out = ordered_json::object();
    out["nothingToUndo"] = r.nothingToUndo;
    out["restored"] = r.restored;
    out["unchanged"] = r.unchanged;
    ordered_json refused = ordered_json::array();
    for (const auto& one : r.refused) {
        ordered_json item = ordered_json::object();
        item["from"] = pathToText(one.from);
        item["to"] = pathToText(one.to);
        item["reason"] = one.reason;
        item["message"] = pathToText(one.message);
        refused.push_back(std::move(item));
    }
    out["refused"] = std::move(refused);
    return out;
}

ordered_json wire(const Preset& p) { return presets::toJson(p); }
ordered_json wire(const VersionInfo& v) { return online::toJson(v); }
ordered_json wire(const AppEnvironment& e) { return online::toJson(e); }
ordered_json wire(const ProductInfo& p) {
    ordered_json out = ordered_json::object();
    out["version"] = p.Version;
    out["productPageUrl"] = p.ProductPageUrl;
    return out;
}

// ordered_json keeps insertion order, so the keys reach the page in the map's sorted order.
ordered_json wire(const std::map<std::string, std::string>& m) {
    ordered_json out = ordered_json::object();
    for (const auto& [k, v] : m) out[k] = v;
    return out;
}

// Each element goes through the matching wire overload, so a vector of records becomes an array of
// objects.
template <typename T>
ordered_json wire(const std::vector<T>& items) {
    ordered_json out = ordered_json::array();
    for (const auto& item : items) out.push_back(wire(item));
    return out;
}

// An empty optional becomes JSON null, which is what the page gets for a cancelled dialog or a
// failed store query.
template <typename T>
ordered_json wire(const std::optional<T>& value) {
    return value ? wire(*value) : ordered_json(nullptr);
}

// A failure is passed on as an error instead of being encoded, so the page gets a rejected call.
template <typename T>
Expected<ordered_json> wire(const Expected<T>& outcome) {
    if (!outcome) return fail(outcome.error());
    return wire(*outcome);
}

// A successful void result answers null, the same as kNothing.
Expected<ordered_json> wire(const Expected<void>& outcome) {
    if (!outcome) return fail(outcome.error());
    return ordered_json(nullptr);
}

// The answer of methods that return nothing.
const ordered_json kNothing = nullptr;

// ---- the table ----

const std::vector<Binding>& table() {
    using K = Kind;
    // Built once, on the first lookup. findBinding scans it in order and takes the first name that
    // matches.
    static const std::vector<Binding> rows = {
        {"SelectFiles", {{"recursive", K::Boolean, true}},
         [](App& app, const Args& a) -> Expected<ordered_json> {
             // The flag is false when the page left out the optional argument.
             return wire(app.SelectFiles(a.flag(0)));
         }},
        {"AddFilesByPath", {{"paths", K::PathList}, {"recursive", K::Boolean, true}},
         [](App& app, const Args& a) -> Expected<ordered_json> {
             // PathList entries have already been turned back into raw path bytes by pathFromText.
             return wire(app.AddFilesByPath(a.texts(0), a.flag(1)));
         }},
        {"ConvertImages", {{"files", K::ImageFiles}, {"settings", K::Settings}},
         [](App& app, const Args& a) -> Expected<ordered_json> {
             return wire(app.ConvertImages(a.files(0), a.settings(1)));
         }},
        {"CancelConversion", {},
         [](App& app, const Args&) -> Expected<ordered_json> {
             app.CancelConversion();
             return kNothing;
         }},
        {"CancelThumbnails", {{"ids", K::TextList}},
         [](App& app, const Args& a) -> Expected<ordered_json> {
             app.CancelThumbnails(a.texts(0));
             return kNothing;
         }},
        {"SelectWatermarkFile", {},
         [](App& app, const Args&) -> Expected<ordered_json> {
             // The dialog's raw path is escaped for the page with pathToText.
             return pathToText(app.SelectWatermarkFile());
         }},
        {"PickOutputDir", {},
         [](App& app, const Args&) -> Expected<ordered_json> {
             return pathToText(app.PickOutputDir());
         }},
        {"OpenInFinder", {{"path", K::Path}},
         [](App& app, const Args& a) -> Expected<ordered_json> {
             // A Path argument arrives already decoded from its escaped form.
             app.OpenInFinder(a.text(0));
             return kNothing;
         }},
        {"PreviewOutputName",
         {{"name", K::Text},
          {"pattern", K::Text},
          {"prefix", K::Text},
          {"suffix", K::Text},
          {"find", K::Text},
          {"replace", K::Text},
          {"index", K::Integer}},
         [](App& app, const Args& a) -> Expected<ordered_json> {
             return wire(app.PreviewOutputName(a.text(0), a.text(1), a.text(2), a.text(3),
                                               a.text(4), a.text(5), a.integer(6)));
         }},
        {"PreviewOutputNames", {{"files", K::ImageFiles}, {"settings", K::Settings}},
         [](App& app, const Args& a) -> Expected<ordered_json> {
             return wire(app.PreviewOutputNames(a.files(0), a.settings(1)));
         }},
        // `from` -1: the rows are as last sent, and `base` is the revision held.
        {"OutputNamesInView",
         {{"session", K::Text},
          {"base", K::Integer},
          {"revision", K::Integer},
          {"from", K::Integer},
          {"files", K::ImageFiles},
          {"settings", K::Settings},
          {"ids", K::TextList}},
         [](App& app, const Args& a) -> Expected<ordered_json> {
             // Any negative from leaves change empty, and revision and files are then ignored.
             // They are still required and decoded, because only trailing Booleans may be left
             // out.
             std::optional<NamedRowsChange> change;
             if (a.integer(3) >= 0)
                 change = NamedRowsChange{a.integer(2), a.integer(3), a.files(4)};
             return wire(app.OutputNamesInView(a.text(0), a.integer(1), change, a.settings(5),
                                               a.texts(6)));
         }},
        {"CanMoveOriginals", {{"files", K::ImageFiles}, {"settings", K::Settings}},
         [](App& app, const Args& a) -> Expected<ordered_json> {
             return wire(app.CanMoveOriginals(a.files(0), a.settings(1)));
         }},
        {"UndoLastRename", {},
         [](App& app, const Args&) -> Expected<ordered_json> {
             return wire(app.UndoLastRename());
         }},
        {"GetPreview", {{"path", K::Path}},
         [](App& app, const Args& a) -> Expected<ordered_json> {
             return wire(app.GetPreview(a.text(0)));
         }},
        {"GetWritableFormats", {},
         [](App& app, const Args&) -> Expected<ordered_json> {
             return wire(app.GetWritableFormats());
         }},
        {"GetSetting", {{"key", K::Text}},
         [](App& app, const Args& a) -> Expected<ordered_json> {
             return wire(app.GetSetting(a.text(0)));
         }},
        {"SetSetting", {{"key", K::Text}, {"value", K::Text}},
         [](App& app, const Args& a) -> Expected<ordered_json> {
             return wire(app.SetSetting(a.text(0), a.text(1)));
         }},
        {"GetAllSettings", {},
         [](App& app, const Args&) -> Expected<ordered_json> {
             return wire(app.GetAllSettings());
         }},
        {"GetPresets", {},
         [](App& app, const Args&) -> Expected<ordered_json> { return wire(app.GetPresets()); }},
        {"SavePreset", {{"name", K::Text}, {"settings", K::Settings}},
         [](App& app, const Args& a) -> Expected<ordered_json> {
             return wire(app.SavePreset(a.text(0), a.settings(1)));
         }},
        {"UpdatePreset", {{"id", K::Text}, {"name", K::Text}, {"settings", K::Settings}},
         [](App& app, const Args& a) -> Expected<ordered_json> {
             app.UpdatePreset(a.text(0), a.text(1), a.settings(2));
             return kNothing;
         }},
        {"DuplicatePreset", {{"id", K::Text}},
         [](App& app, const Args& a) -> Expected<ordered_json> {
             return wire(app.DuplicatePreset(a.text(0)));
         }},
        {"DeletePreset", {{"id", K::Text}},
         [](App& app, const Args& a) -> Expected<ordered_json> {
             app.DeletePreset(a.text(0));
             return kNothing;
         }},
        {"GetVersionInfo", {},
         [](App& app, const Args&) -> Expected<ordered_json> {
             return wire(app.GetVersionInfo());
         }},
        {"CheckForUpdate", {},
         [](App& app, const Args&) -> Expected<ordered_json> {
             return wire(app.CheckForUpdate());
         }},
        {"GetAppEnvironment", {},
         [](App& app, const Args&) -> Expected<ordered_json> {
             return wire(app.GetAppEnvironment());
         }},
        {"ReportIssue", {{"request", K::IssueReport}},
         [](App& app, const Args& a) -> Expected<ordered_json> {
             return wire(app.ReportIssue(a.report(0)));
         }},
        {"GetProductInfo", {},
         [](App& app, const Args&) -> Expected<ordered_json> {
             return wire(app.GetProductInfo());
         }},
        {"NotifyRunEnded", {{"title", K::Text}, {"body", K::Text}},
         [](App& app, const Args& a) -> Expected<ordered_json> {
             app.NotifyRunEnded(a.text(0), a.text(1));
             return kNothing;
         }},
    };
    return rows;
}

// ---- arguments from JSON ----

Expected<std::int64_t> readInteger(const json& v) {
    // Example: 2^63 arrives unsigned, is larger than INT64_MAX, and is refused. A value up to
    // INT64_MAX is cast unchanged.
    if (v.is_number_unsigned()) {
        if (v.get<std::uint64_t>() >
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return fail("must be an integer in the 64-bit range");
        return static_cast<std::int64_t>(v.get<std::uint64_t>());
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    if (v.is_number_float()) {
        // JavaScript has one number type: 3.0 is still the integer 3, 3.5 is not.
        double d = v.get<double>();
        // The 9.2e18 bound lies below 2^63, about 9.22e18, so the cast can never overflow. For
        // example, 3.0 gives 3, while 3.5, NaN and 1e19 fall through to the failure.
        if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9.2e18)
            return static_cast<std::int64_t>(d);
    }
    return fail("must be an integer");
}

template <typename Record, typename Read>
Expected<Record> readRecord(const json& v, Read read) {
    if (!v.is_object()) return fail("must be an object");
    return read(v);
}

// Produces the Value alternative that the Args accessor for the same Kind will ask for.
Expected<Value> readValue(const json& v, Kind kind) {
    switch (kind) {
        case Kind::Text:
            if (!v.is_string()) return fail("must be a text");
            return v.get<std::string>();
        case Kind::Path:
            if (!v.is_string()) return fail("must be a text");
            // get_ref reads the string in place, and pathFromText turns the escaped text back into
            // raw path bytes.
            return pathFromText(v.get_ref<const std::string&>());
        case Kind::Integer:
            return readInteger(v);
        case Kind::Boolean:
            if (!v.is_boolean()) return fail("must be true or false");
            // The bool alternative is named explicitly instead of being chosen by the variant's
            // converting constructor, which also holds an int64_t alternative.
            return Value(std::in_place_type<bool>, v.get<bool>());
        case Kind::TextList:
        case Kind::PathList: {
            if (!v.is_array()) return fail("must be a list of texts");
            std::vector<std::string> out;
            out.reserve(v.size());
            for (std::size_t i = 0; i < v.size(); ++i) {
                if (!v[i].is_string())
                    return fail("item " + std::to_string(i + 1) + " must be a text");
                const auto& text = v[i].get_ref<const std::string&>();
                out.push_back(kind == Kind::PathList ? pathFromText(text) : text);
            }
            return out;
        }
        case Kind::ImageFiles: {
            if (!v.is_array()) return fail("must be a list of image files");
            std::vector<ImageFile> out;
            out.reserve(v.size());
            for (std::size_t i = 0; i < v.size(); ++i) {
                auto file = readRecord<ImageFile>(v[i], converter::imageFileFromJson);
                // The record's own error is wrapped with its position, for example "item 3: …".
                if (!file) return fail(Error::wrap("item " + std::to_string(i + 1), file.error()));
                out.push_back(std::move(*file));
            }
            return out;
        }
        case Kind::Settings: {
            auto settings = readRecord<Settings>(v, converter::settingsFromJson);
            if (!settings) return fail(settings.error());
            return std::move(*settings);
        }
        case Kind::IssueReport: {
            auto request = readRecord<IssueReportRequest>(v, online::issueReportRequestFromJson);
            if (!request) return fail(request.error());
            return std::move(*request);
        }
    }
    // Reached only for a Kind value outside the enum, since every case returns.
    return fail("has an unknown kind");
}

// Joins the names with ", ", for example "paths, recursive", for the argument-count message.
std::string parameterList(const std::vector<Param>& params) {
    std::string out;
    for (const auto& p : params) {
        if (!out.empty()) out += ", ";
        out += p.name;
    }
    return out;
}

// Example for AddFilesByPath: required is 1 out of 2, so [] fails with "AddFilesByPath: expects 1
// to 2 arguments (paths, recursive), got 0". GetPreview with [] fails with "expects 1 argument
// (path), got 0".
Expected<Args> readArgs(const Binding& b, const json& args) {
    if (!args.is_array())
        return fail(std::string(b.name) + ": the arguments must be a JSON array");
    std::size_t required = 0;
    while (required < b.params.size() && !b.params[required].optional) ++required;
    if (args.size() < required || args.size() > b.params.size()) {
        std::string expected =
            (required == b.params.size() ? "" : std::to_string(required) + " to ") +
            std::to_string(b.params.size()) +
            (b.params.size() == 1 && required == 1 ? " argument" : " arguments");
        if (!b.params.empty()) expected += " (" + parameterList(b.params) + ")";
        return fail(std::string(b.name) + ": expects " + expected + ", got " +
                    std::to_string(args.size()));
    }
    std::vector<Value> values;
    values.reserve(args.size());
    for (std::size_t i = 0; i < args.size(); ++i) {
        // Arguments are decoded in order and the first bad one stops the call, naming its number
        // and parameter.
        auto value = readValue(args[i], b.params[i].kind);
        if (!value)
            return fail(Error::wrap(std::string(b.name) + ": argument " + std::to_string(i + 1) +
                                        " (" + b.params[i].name + ")",
                                    value.error()));
        values.push_back(std::move(*value));
    }
    // Each left-out trailing parameter becomes false, so Args always holds one value per
    // parameter.
    for (std::size_t i = args.size(); i < b.params.size(); ++i)
        values.emplace_back(std::in_place_type<bool>, false);
    return Args(std::move(values));
}

// A linear scan of the table. An unknown name fails with the name in quotes.
Expected<const Binding*> findBinding(std::string_view method) {
    for (const auto& row : table())
        if (method == row.name) return &row;
    return fail("unknown method \"" + std::string(method) + "\"");
}

}  // namespace

// The lookup runs outside the try, so an unknown method never reaches the exception handlers.
// Decoding and the adapter are both inside it.
Expected<ordered_json> call(App& app, std::string_view method, const json& args) {
    auto found = findBinding(method);
    if (!found) return fail(found.error());
    const Binding* binding = *found;

    try {
        auto decoded = readArgs(*binding, args);
        if (!decoded) return fail(decoded.error());
        // The adapter's Expected is the call's answer: either the encoded JSON or the method's own
        // error.
        return binding->adapter(app, *decoded);
    } catch (const std::exception& e) {
        // The methods report failures as values; this only catches the
        // unforeseen (memory exhaustion and the like), so that it fails the one
        // call rather than the process.
        return fail(std::string(binding->name) + ": " + e.what());
    } catch (...) {
        return fail(std::string(binding->name) + ": unexpected failure");
    }
}

// Runs the lookup and readArgs only, without calling App, and discards the decoded arguments.
Expected<void> decodeArguments(std::string_view method, const json& args) {
    auto binding = findBinding(method);
    if (!binding) return fail(binding.error());
    // Only memory exhaustion is caught: anything else thrown while decoding is a
    // fault of the decoder, and a fuzzer driving this must see it.
    try {
        auto decoded = readArgs(**binding, args);
        if (!decoded) return fail(decoded.error());
        return {};
    } catch (const std::bad_alloc&) {
        return fail(std::string((*binding)->name) + ": out of memory");
    }
}

// Returns true only for names in kQuick. Every other name, including one not in the table, counts
// as not quick.
bool isQuickCall(std::string_view method) {
    // Everything else may take long: intake reads every file's header,
    // conversions and previews decode pictures, dialogs wait for the user, the
    // update check and the issue report for the network.
    static constexpr std::string_view kQuick[] = {
        "CancelConversion", "CancelThumbnails", "OpenInFinder",     "PreviewOutputName",
        "GetWritableFormats", "GetSetting",     "SetSetting",       "GetAllSettings",
        "GetPresets",       "SavePreset",       "UpdatePreset",     "DuplicatePreset",
        "DeletePreset",     "GetVersionInfo",   "GetAppEnvironment", "GetProductInfo",
        "NotifyRunEnded",
    };
    for (std::string_view quick : kQuick)
        if (method == quick) return true;
    return false;
}

// Names come in table order.
std::vector<std::string> methodNames() {
    std::vector<std::string> names;
    for (const auto& row : table()) names.emplace_back(row.name);
    return names;
}

}  // namespace marrowfen::app
