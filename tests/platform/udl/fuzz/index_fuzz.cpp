// The update index reader on arbitrary bytes: it must refuse or accept
// without reading out of bounds, and whatever it accepts holds only safe
// paths and versions.
#include "UdlIndex.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qvudl::Index index;
    if (qvudl::ParseIndex(reinterpret_cast<const char*>(data), size, index) != qvudl::IndexError::None)
        return 0;
    for (const qvudl::IndexComponent& c : index.components) {
        if (!qvudl::IsSafeVersion(c.version))
            abort();
        for (const qvudl::IndexFile& f : c.files)
            if (!qvudl::IsSafeRelativePath(f.path) || f.size > qvudl::kMaxFileBytes)
                abort();
    }
    return 0;
}
