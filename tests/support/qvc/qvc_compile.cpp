#include "qvc_compile.h"

#include "process.h"
#include "tempdir.h"
#include "files.h"

#include <fstream>

namespace qva::test {

Compiled CompileRules(const std::string &document)
{
    Compiled out;
    TempDir dir("qvc-rules-");
    const std::string doc = dir.file("rules.xml"), image = dir.file("rules.bin");
    std::ofstream(doc, std::ios::binary) << document;
    out.rc = Run({QVA_TEST_QVC_BIN, "-r", "-c", doc, "-o", image}, dir.file("qvc.log"));
    out.messages = ReadFile(dir.file("qvc.log"));
    if (out.rc == 0) {
        std::string bytes = ReadFile(image);
        out.image.assign(bytes.begin(), bytes.end());
    }
    return out;
}

std::string RuleDocument(const std::string &body)
{
    return "<fset>\n<SystemSetting name='agentPort' value='4118'/>\n" + body + "</fset>\n";
}

} // namespace qva::test
