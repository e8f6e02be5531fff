// The clock shared by the pause rules and summon: monotonic seconds,
// replaceable in tests (testing::SetRulesClock in rules.h).
// Threads: any.
#pragma once

namespace bh::sync::rules_detail {

double Now();

}  // namespace bh::sync::rules_detail
