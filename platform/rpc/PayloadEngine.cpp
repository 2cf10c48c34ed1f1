// The declaration of the payload-filter settings record.
#include "rpc/PayloadEngine.h"

namespace ZRRpc {

namespace {

const QvaCore::AttributeSpec kPayloadSettingAttributes[] = {
    {"SSLSessionTime", QvaCore::AttributeKind::Duration},
    {"urepBlockMode", QvaCore::AttributeKind::Int32},
    {"debugMode", QvaCore::AttributeKind::Flag},
};

} // namespace

const QvaCore::RecordSpec CPayloadFilterSetting::s_Spec = {
    "PayloadFilterSetting", kPayloadSettingAttributes,
    sizeof kPayloadSettingAttributes / sizeof kPayloadSettingAttributes[0], nullptr};

} // namespace ZRRpc
