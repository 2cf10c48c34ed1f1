#include "rpc/UpdateRecords.h"

namespace ZRRpc {

namespace {

const char* const kIdentityNames[] = {"class", "type", "platform", "language", "region", "oem"};

template <typename T> std::vector<T*> ChildrenOf(const QvaCore::XMLObject& parent, const char* element)
{
    std::vector<T*> out;
    for (const auto& c : parent.GetChildren())
        if (c->GetElementName() == element)
            if (T* t = dynamic_cast<T*>(c.get()))
                out.push_back(t);
    return out;
}

// A plain record that makes `Child` records for one element name.
template <typename Child> class CHolder : public QvaCore::XMLObject
{
public:
    CHolder(const char* element, const char* childElement) : XMLObject(element), m_child(childElement) {}
    std::unique_ptr<XMLObject> NewInstance() const override
    {
        return std::unique_ptr<XMLObject>(new CHolder(GetElementName().c_str(), m_child));
    }
    std::unique_ptr<XMLObject> CreateChild(const wxString& elementName) const override
    {
        if (elementName == m_child)
            return std::unique_ptr<XMLObject>(new Child);
        return XMLObject::CreateChild(elementName);
    }

private:
    const char* m_child;
};

using CComponents = CHolder<CComponent>;
using CProducts = CHolder<CProduct>;

} // namespace

ComponentIdentity ComponentIdentity::Read(const QvaCore::XMLObject& from)
{
    ComponentIdentity id;
    int32_t* fields[] = {&id.productClass, &id.type, &id.platform, &id.language, &id.region, &id.oem};
    for (size_t i = 0; i < 6; ++i)
        *fields[i] = static_cast<int32_t>(from.GetAttributeInt(kIdentityNames[i]));
    return id;
}

void ComponentIdentity::Write(QvaCore::XMLObject& to) const
{
    const int32_t fields[] = {productClass, type, platform, language, region, oem};
    for (size_t i = 0; i < 6; ++i)
        to.SetAttributeInt(kIdentityNames[i], fields[i]);
}

std::vector<CComponent*> CProduct::Components() const
{
    const XMLObject* list = FindChild("components");
    return list != nullptr ? ChildrenOf<CComponent>(*list, "component") : std::vector<CComponent*>();
}

CComponent* CProduct::AddComponent()
{
    XMLObject* list = FindChild("components");
    if (list == nullptr)
        list = AddChild(std::unique_ptr<XMLObject>(new CComponents("components", "component")));
    return static_cast<CComponent*>(list->AddChild(std::unique_ptr<XMLObject>(new CComponent)));
}

std::unique_ptr<QvaCore::XMLObject> CProduct::CreateChild(const wxString& elementName) const
{
    if (elementName == "components")
        return std::unique_ptr<XMLObject>(new CComponents("components", "component"));
    return XMLObject::CreateChild(elementName);
}

wxString CProductInformation::GetProductsId() const
{
    const XMLObject* products = FindChild("products");
    return products != nullptr ? products->GetAttribute("id") : wxString();
}

void CProductInformation::SetProductsId(const wxString& id)
{
    XMLObject* products = FindChild("products");
    if (products == nullptr)
        products = AddChild(std::unique_ptr<XMLObject>(new CProducts("products", "product")));
    products->SetAttribute("id", id);
}

std::vector<CProduct*> CProductInformation::Products() const
{
    const XMLObject* products = FindChild("products");
    return products != nullptr ? ChildrenOf<CProduct>(*products, "product") : std::vector<CProduct*>();
}

CProduct* CProductInformation::AddProduct()
{
    XMLObject* products = FindChild("products");
    if (products == nullptr)
        products = AddChild(std::unique_ptr<XMLObject>(new CProducts("products", "product")));
    return static_cast<CProduct*>(products->AddChild(std::unique_ptr<XMLObject>(new CProduct)));
}

std::unique_ptr<QvaCore::XMLObject> CProductInformation::CreateChild(const wxString& elementName) const
{
    if (elementName == "products")
        return std::unique_ptr<XMLObject>(new CProducts("products", "product"));
    return XMLObject::CreateChild(elementName);
}

ComponentIdentity CUpdateResultComponent::GetPrevious() const
{
    const XMLObject* c = FindChild("previous");
    return c != nullptr ? ComponentIdentity::Read(*c) : ComponentIdentity();
}

ComponentIdentity CUpdateResultComponent::GetIdentity() const
{
    const XMLObject* c = FindChild("identity");
    return c != nullptr ? ComponentIdentity::Read(*c) : ComponentIdentity();
}

std::vector<CUpdateResultComponent*> CUpdateResult::Components() const
{
    std::vector<CUpdateResultComponent*> out;
    for (const auto& p : GetChildren())
        if (p->GetElementName() == "product")
            for (CUpdateResultComponent* c : ChildrenOf<CUpdateResultComponent>(*p, "component"))
                out.push_back(c);
    return out;
}

std::unique_ptr<QvaCore::XMLObject> CUpdateResult::CreateChild(const wxString& elementName) const
{
    if (elementName == "product")
        return std::unique_ptr<XMLObject>(new CHolder<CUpdateResultComponent>("product", "component"));
    return XMLObject::CreateChild(elementName);
}

} // namespace ZRRpc
