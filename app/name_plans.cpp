/*
 * Keeps the page's queue rows, patched by tail changes tagged with a session and revision, and
 * caches the output-name plan computed from them under one settings text. A question first applies
 * or checks the change; if the list no longer matches, it answers stale. It then checks that each
 * output setting yields a Namer, plans again only when the settings text differs, and picks the
 * asked rows' outputs through an index of each id's first slot.
 */
#include "app/name_plans.hpp"

#include "converter/naming.hpp"
#include "converter/variants.hpp"

namespace marrowfen::app {

// A change from 0 replaces the whole list and is accepted from any session; a later start must
// continue exactly the held session and revision. Example: 10 rows held, from 7 with 2 files,
// leaves 9 rows. Any accepted change invalidates the plan.
bool NamePlans::apply(const std::string& session, std::int64_t base,
                      const NamedRowsChange& change) {
    // A start beyond the held end would leave a gap in the list.
    if (change.from < 0 || static_cast<std::uint64_t>(change.from) > rows_.size()) return false;
    if (change.from > 0 && (session != session_ || base != revision_)) return false;
    rows_.resize(static_cast<std::size_t>(change.from));
    rows_.insert(rows_.end(), change.files.begin(), change.files.end());
    session_ = session;
    revision_ = change.revision;
    planned_ = false;
    return true;
}

NamesInView NamePlans::namesInView(const std::string& session, std::int64_t base,
                                   const std::optional<NamedRowsChange>& change,
                                   const converter::Settings& settings,
                                   const std::vector<std::string>& ids) {
    std::lock_guard lock(mutex_);
    NamesInView answer;
    // Without a change, the page's base must be exactly the revision held.
    const bool held = change ? apply(session, base, *change)
                             : session == session_ && base == revision_;
    if (!held) {
        answer.stale = true;
        return answer;
    }
    // Settings a run refuses are told even when no row is asked for, so the
    // naming panel says so while the list is still being sent.
    for (const converter::Settings& output : converter::outputSettings(settings)) {
        if (auto namer = converter::Namer::make(output); !namer) {
            answer.error = namer.error().message();
            return answer;
        }
    }
    if (ids.empty()) return answer;

    const std::string settingsText = converter::toJson(settings).dump();
    // The settings are compared as their JSON text, so equal settings reuse the plan across
    // scrolls.
    if (!planned_ || settingsText != plannedSettings_) {
        auto plan = converter::planOutputNames(rows_, settings, facts_);
        if (!plan) {
            answer.error = plan.error().message();
            return answer;
        }
        plan_ = std::move(*plan);
        plannedSettings_ = settingsText;
        firstOutput_.clear();
        firstOutput_.reserve(rows_.size());
        // Walking backwards leaves each id mapped to its smallest slot, that is, its first output.
        for (std::size_t slot = plan_.size(); slot-- > 0;) firstOutput_[plan_[slot].id] = slot;
        planned_ = true;
    }
    for (const std::string& id : ids) {
        const auto it = firstOutput_.find(id);
        if (it == firstOutput_.end()) continue;
        // Relies on each row's outputs being adjacent in the plan.
        for (std::size_t slot = it->second; slot < plan_.size() && plan_[slot].id == id; ++slot)
            answer.outputs.push_back(plan_[slot]);
    }
    return answer;
}

}  // namespace marrowfen::app
