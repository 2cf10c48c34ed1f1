// The frame of the rule-definition document and the writer passes.
#include "RuleDocument.h"

#include "qvacore/Trace.h"

#include <wx/log.h>

namespace ZRAgent {

namespace {

const char kTrace[] = "Cfg";

void TraceDone(int pass, const CDriverInterface& writer)
{
    QvaCore::LogTrace(kTrace, "WriteRulesHaveLock() - done state %d processing for %.32s", pass,
                      writer.GetDriverName());
}

} // namespace

bool WriteRuleDocument(const ZRRpc::CSecurityConfiguration& config, wxSecureTextOutputStream& out,
                       CDriverInterface* const writers[RULE_WRITER_COUNT], const CHostInterfaces& interfaces,
                       int& count)
{
    bool result = true;

    out << "<fset>";
    out.EndLine();
    for (int slot = 0; slot < RULE_WRITER_COUNT; ++slot) {
        CDriverInterface* writer = writers[slot];
        if (writer == nullptr) {
            wxLogError("CConfigUpdateThread::WriteRulesHaveLock() - no driver object in slot %d!", slot);
            continue;
        }
        QvaCore::LogTrace(kTrace, "WriteRulesHaveLock() - calling PreUpdate() for %.32s", writer->GetDriverName());
        writer->PreUpdate(config, out);
        TraceDone(0, *writer);
    }

    for (int slot = 0; slot < RULE_WRITER_COUNT; ++slot) {
        CDriverInterface* writer = writers[slot];
        if (writer == nullptr)
            continue;
        QvaCore::LogTrace(kTrace, "WriteRulesHaveLock() - calling Update() for %.32s", writer->GetDriverName());
        if (writer->Update(config, interfaces, out))
            ++count;
        else
            result = false;
        TraceDone(1, *writer);
    }

    out << "</fset>";
    out.EndLine();
    for (int slot = 0; slot < RULE_WRITER_COUNT; ++slot) {
        CDriverInterface* writer = writers[slot];
        if (writer == nullptr)
            continue;
        QvaCore::LogTrace(kTrace, "WriteRulesHaveLock() - calling PostUpdateCleanup() for %.32s",
                          writer->GetDriverName());
        if (!writer->PostUpdateCleanup())
            result = false;
        TraceDone(2, *writer);
    }
    return result && out.IsOk();
}

} // namespace ZRAgent
