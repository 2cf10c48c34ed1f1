// Fuzz target of platform/rpc's XML reader: ParseXml on arbitrary bytes
// and, for a document it accepts, the record base reading the tree and
// writing it back. What a record writes must parse again and read back
// into an equal record (a record writes back what it read).
#include "qvacore/Bytes.h"
#include "rpc/XMLObject.h"
#include "rpc/XmlTree.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using QvaCore::XmlNode;
using QvaCore::XMLObject;

namespace {

void check(bool ok)
{
    if (!ok)
        abort();
}

// A record of the root's element name read from the tree, or null.
std::unique_ptr<XMLObject> Read(const XmlNode& root)
{
    auto obj = std::make_unique<XMLObject>(QvaCore::FromUtf8(root.name));
    return obj->FromNode(root) ? std::move(obj) : nullptr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QvaCore::XmlLimits limits;
    limits.maxBytes = 1u << 20;
    limits.maxDepth = 64;
    XmlNode root;
    std::string error;
    if (!QvaCore::ParseXml(reinterpret_cast<const char*>(data), size, root, error, limits)) {
        check(!error.empty() && root.name.empty());
        return 0;
    }
    std::unique_ptr<XMLObject> obj = Read(root);
    check(obj != nullptr);
    std::string written = obj->ToXMLBytes();
    XmlNode again;
    check(QvaCore::ParseXml(written.data(), written.size(), again, error, limits));
    std::unique_ptr<XMLObject> back = Read(again);
    check(back != nullptr && back->Equals(*obj));
    check(back->ToXMLBytes() == written);
    return 0;
}
