#include "sync/rules/rules.h"

namespace bh::sync {

void RulesInit() {}
void SummonInit() {}

}  // namespace bh::sync
