#include "core/load_context.h"

#include "core/memory_budget.h"

namespace lumora {

namespace {

// The one piece of thread state of a load: the context in use (null: the default) and the
// accounting of the load in progress under it. Plain pointers, so that a thread ending (the
// host's, after the plugin has gone) runs no code of ours.
struct ThreadLoad {
    const LoadContext* context = nullptr;
    LoadBudget* budget = nullptr;
};
thread_local ThreadLoad t_load;

const LoadContext& defaultLoadContext() {
    static const LoadContext context;
    return context;
}

}  // namespace

uint64_t LoadContext::budgetLimit() const { return budgetBytes != 0 ? budgetBytes : memoryBudgetBytes(); }

const LoadContext& currentLoadContext() { return t_load.context ? *t_load.context : defaultLoadContext(); }

LoadContextInUse::LoadContextInUse(const LoadContext& context)
    : outerContext_(t_load.context), outerBudget_(t_load.budget) {
    t_load.context = &context;
    t_load.budget = nullptr;
}

LoadContextInUse::~LoadContextInUse() {
    t_load.context = outerContext_;
    t_load.budget = outerBudget_;
}

LoadBudget* loadBudgetInProgress() { return t_load.budget; }

LoadBudget* exchangeLoadBudgetInProgress(LoadBudget* budget) {
    LoadBudget* outer = t_load.budget;
    t_load.budget = budget;
    return outer;
}

}  // namespace lumora
