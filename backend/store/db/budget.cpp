/*
 * Keeps a current budget per thread: a BudgetScope sets it and restores the previous one, so
 * scopes nest, and a Section falls back to it unless exempt.
 */
#include "backend/store/db/budget.h"

#include "backend/store/db/pg_error.h"

namespace kivo::store {

namespace {

thread_local Budget* t_budget = nullptr;

}  // namespace

BudgetScope::BudgetScope(Budget& budget) : previous_(t_budget) { t_budget = &budget; }
BudgetScope::~BudgetScope() { t_budget = previous_; }

Section::Section(bool exempt, Budget* budget) : budget_(exempt ? nullptr : budget ? budget : t_budget) {}

Error spent() { return timed_out("the request's time for the database ran out", false); }

}  // namespace kivo::store
