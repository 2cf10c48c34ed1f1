// The rule text of a payload-filter record.
#include "rpc/FilterTexts.h"

#include "rpc/XMLObject.h"

namespace ZRRpc {

void CPayloadFilter::EraseRules(QvaCore::XMLObject& filter)
{
    filter.SetNull("ruleText");
}

} // namespace ZRRpc
