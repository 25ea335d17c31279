/*
 * Keeps a per-thread pointer to the running call's context. Scopes nest by saving the previous
 * pointer and restoring it when they end.
 */
#include "platform/rest/call_context.h"

namespace scrivana::rest {

namespace {

thread_local const TCallContext* Current = nullptr;

} // namespace

const TCallContext* CurrentCall() {
  return Current;
}

TCallScope::TCallScope(const TCallContext& context) : FPrevious(Current) {
  Current = &context;
}

TCallScope::~TCallScope() {
  Current = FPrevious;
}

} // namespace scrivana::rest
