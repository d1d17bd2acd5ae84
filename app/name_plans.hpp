#pragma once
// The name plan the queue list shows, kept in the backend between questions.
//
// A queue of a hundred thousand rows cannot cross the bridge at every keystroke
// of a naming pattern, nor can its names come back. So the page sends its rows
// once, and then only what changed at the end of the list (rows removed in the
// middle resend the list from there); a change of settings sends the settings
// alone, and the page asks for the names of the rows it draws. The whole plan is
// still worked out, since a row's number depends on every row before it, but
// once per rows and settings: asking again for other rows (a scroll) reuses it.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/error.hpp"
#include "converter/name_plan.hpp"
#include "converter/records.hpp"

namespace marrowfen::app {

// The rows the page changed: the list from `from` on is replaced by `files`,
// which makes revision `revision` of the list.
struct NamedRowsChange {
    std::int64_t revision = 0;
    std::int64_t from = 0;
    std::vector<converter::ImageFile> files;
};

struct NamesInView {
    // The change was made to another list than the one held (the backend or the
    // page restarted, or another page spoke in between): the page sends its
    // whole list again. Nothing else is answered.
    bool stale = false;
    // Why a run would refuse these naming settings (an invalid regular
    // expression), or empty; with it no row is planned, but the change is kept.
    std::string error;
    // The outputs of the asked rows that are in the plan, each row's in their order.
    std::vector<converter::PlannedOutput> outputs;
};

class NamePlans {
public:
    explicit NamePlans(converter::FactsReader facts) : facts_(std::move(facts)) {}

    // Applies `change`, made by the page of `session` to revision `base` of its
    // list, then answers for the rows `ids` by the plan of the held rows under
    // `settings`. A page that starts (or restarts) gives itself a new session
    // text, so its revisions never meet another's; a change from the list's start
    // needs nothing held. A row asked for that is not held is left out.
    NamesInView namesInView(const std::string& session, std::int64_t base,
                            const std::optional<NamedRowsChange>& change,
                            const converter::Settings& settings,
                            const std::vector<std::string>& ids);

private:
    // False when the change was made to another list than the one held.
    bool apply(const std::string& session, std::int64_t base, const NamedRowsChange& change);

    converter::FactsReader facts_;
    std::mutex mutex_;  // one question at a time: each may change the rows
    std::string session_;
    std::int64_t revision_ = 0;
    std::vector<converter::ImageFile> rows_;
    // The plan of rows_ under plannedSettings_, empty until asked for; each row's
    // outputs are plan_[first[id] .. first[id] + perRow).
    bool planned_ = false;
    std::string plannedSettings_;
    std::vector<converter::PlannedOutput> plan_;
    std::unordered_map<std::string, std::size_t> firstOutput_;
};

}  // namespace marrowfen::app
