#include "PatternOnlyProducts.h"

namespace ZRAgent {

CPatternOnlyProducts::CPatternOnlyProducts(const UDLRELAY_EntityList& held)
    : m_products(held.items != nullptr ? held.count : 0), m_components(m_products.size())
{
    for (size_t i = 0; i < m_products.size(); ++i) {
        const UDLRELAY_EntityItem& item = held.items[i];
        UDLRELAY_Product& product = m_products[i];
        product = item;
        product.zero = 0;
        product.components = nullptr;
        product.componentCount = 0;
        for (uint64_t k = 0; item.components != nullptr && k < item.componentCount; ++k)
            if (IsPatternClass(item.components[k].productClass))
                m_components[i].push_back(item.components[k]);
        if (!m_components[i].empty()) {
            product.components = m_components[i].data();
            product.componentCount = m_components[i].size();
        }
    }
}

} // namespace ZRAgent
