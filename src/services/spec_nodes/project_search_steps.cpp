#include "services/spec_nodes/project_search_steps.hpp"

#include <array>
#include <string_view>
#include <vector>

#include "db/queries/context_node_keys.hpp"
#include "db/queries/search_entry_batches.hpp"

namespace kestrune::services::spec_nodes {

namespace {

using Stage = SearchStepCursor::Stage;

// The rows of one step, gathered by kind and rewritten together at its end: a statement pair per
// kind, not per row (db/queries/search_entry_batches.hpp).
class StepBudget {
public:
    enum Kind : std::size_t { kProject, kPhase, kTask, kNode };

    explicit StepBudget(std::size_t rows) : left_(rows) {}

    std::size_t left() const { return left_; }

    void add(Kind kind, std::string id) {
        if (left_ > 0) --left_;
        ids_[kind].push_back(std::move(id));
    }

    Result<void> write(db::Connection& held) const {
        for (std::size_t kind = 0; kind < kKinds.size(); ++kind) {
            if (auto written = db::queries::reindex_search_entries(held, kKinds[kind], ids_[kind]); !written) {
                return written;
            }
        }
        return {};
    }

private:
    // In the order of `Kind`.
    static constexpr std::array<std::string_view, 4> kKinds = {"project", "phase", "task", "context_node"};

    std::size_t left_;
    std::array<std::vector<std::string>, kKinds.size()> ids_;
};

// The next phase in plan order gets its own entry, or the phases are at their end.
Result<void> open_next_phase(db::Connection& held, const std::string& project_id, SearchStepCursor& cursor,
                             StepBudget& budget) {
    // A page of none and the one more that says whether another follows: the next phase alone.
    auto next = db::queries::list_phases_page(held, project_id, 0, db::queries::PhasePageStart{cursor.phase, {}});
    if (!next) return fail(next.error());
    if (next->empty()) {
        cursor.stage = Stage::Nodes;
        return {};
    }
    const auto& phase = next->front();
    budget.add(StepBudget::kPhase, phase.id);
    cursor.phase = db::queries::PhasePageKey{phase.phase_order, phase.created_at, phase.id};
    cursor.in_phase = true;
    cursor.after_task.reset();
    return {};
}

// A page of the open phase's tasks in list order; a short page finishes the phase.
Result<void> phase_tasks(db::Connection& held, SearchStepCursor& cursor, StepBudget& budget) {
    const std::size_t asked = budget.left();
    // The page reader gives one row more than its limit.
    auto page = db::queries::list_tasks_page(held, cursor.phase->id, static_cast<std::uint32_t>(asked - 1),
                                             cursor.after_task);
    if (!page) return fail(page.error());
    for (const auto& task : *page) budget.add(StepBudget::kTask, task.id);
    if (page->size() < asked) {
        cursor.in_phase = false;
    } else {
        const auto& last = page->back();
        cursor.after_task = db::queries::TaskPageKey{last.task_order, last.created_at, last.id};
    }
    return {};
}

// A page of the project's context nodes; a short page is the end.
Result<void> context_nodes(db::Connection& held, std::string_view project_id, SearchStepCursor& cursor,
                           StepBudget& budget) {
    const std::size_t asked = budget.left();
    auto page = db::queries::context_node_keys_after(held, project_id, cursor.node_rowid, asked);
    if (!page) return fail(page.error());
    for (const auto& node : *page) budget.add(StepBudget::kNode, node.id);
    if (page->size() < asked) {
        cursor.stage = Stage::Done;
    } else {
        cursor.node_rowid = page->back().rowid;
    }
    return {};
}

}  // namespace

Result<SearchStepCursor> reindex_project_search_step(db::Connection& held, const std::string& project_id,
                                                     SearchStepCursor from, std::size_t rows) {
    SearchStepCursor cursor = std::move(from);
    StepBudget budget(rows);
    while (budget.left() > 0 && !cursor.done()) {
        Result<void> moved;
        switch (cursor.stage) {
            case Stage::Project:
                budget.add(StepBudget::kProject, project_id);
                cursor.stage = Stage::Phases;
                break;
            case Stage::Phases:
                moved = cursor.in_phase ? phase_tasks(held, cursor, budget)
                                        : open_next_phase(held, project_id, cursor, budget);
                break;
            case Stage::Nodes:
                moved = context_nodes(held, project_id, cursor, budget);
                break;
            case Stage::Done:
                break;
        }
        if (!moved) return fail(moved.error());
    }
    if (auto written = budget.write(held); !written) return fail(written.error());
    return cursor;
}

}  // namespace kestrune::services::spec_nodes
