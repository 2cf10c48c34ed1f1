// The products of a pattern-only mirror, built from what the relay library
// reports it holds: each product keeps only its components of class 3
// (patterns) and 22 (manager components). A product left without any is
// passed with no component list, so the library mirrors all of it.
#pragma once

#include "udlrelay/UdlRelay.h"

#include <cstddef>
#include <vector>

namespace ZRAgent {

class CPatternOnlyProducts
{
public:
    // Throws std::bad_alloc when the copies cannot be made.
    explicit CPatternOnlyProducts(const UDLRELAY_EntityList& held);
    CPatternOnlyProducts(const CPatternOnlyProducts&) = delete;
    CPatternOnlyProducts& operator=(const CPatternOnlyProducts&) = delete;

    const UDLRELAY_Product* Products() const { return m_products.data(); }
    size_t Count() const { return m_products.size(); }
    // True when product `i` is mirrored whole.
    bool IsWhole(size_t i) const { return m_products[i].components == nullptr; }

    static bool IsPatternClass(int productClass) { return productClass == 3 || productClass == 22; }

private:
    std::vector<UDLRELAY_Product> m_products;
    std::vector<std::vector<UDLRELAY_ComponentItem>> m_components;
};

} // namespace ZRAgent
