// The records of component updates: the manager's request and component
// list, and the product information and update result that the update
// client exchanges with the update-client library.
//
//   <UpdateComponents checkversion="false" rollback="false" url="..."/>
//   <VxComponentInfoResult><VxComponentInfo class= type= platform= language=
//        region= oem= version= name=/>...</VxComponentInfoResult>
//
//   <product_information version="1.0">
//     <products id="c22t2200v8.0.0l1p-1r1o1">
//       <product id="..." directory="L" install_directory="L"><components>
//         <component version="3.6.1012" class="2" type="671613184"
//                    platform="9217" language="-1" region="-1" oem="-1">
//           <status>..</status><path>current directory</path>
//           <install>directory template</install>
//         </component>...
//   </components></product></products></product_information>
//
//   <update_result><product id="..."><component status="0" version="new"
//        directory="where the files are">
//       <previous class= type= platform= language= region= oem=/>
//       <identity class= type= platform= language= region= oem=/>
//   </component>...</product>...</update_result>
#pragma once

#include "rpc/XMLObject.h"

#include <cstdint>
#include <vector>

namespace ZRRpc {

// The six identity values of a component, as attributes of one element.
struct ComponentIdentity
{
    int32_t productClass = 0;
    int32_t type = 0;
    int32_t platform = 0;
    int32_t language = 0;
    int32_t region = 0;
    int32_t oem = 0;

    bool operator==(const ComponentIdentity& o) const
    {
        return productClass == o.productClass && type == o.type && platform == o.platform &&
               language == o.language && region == o.region && oem == o.oem;
    }
    static ComponentIdentity Read(const QvaCore::XMLObject& from);
    void Write(QvaCore::XMLObject& to) const;
};

class CVxUpdateComponents : public QvaCore::XMLObject
{
public:
    CVxUpdateComponents() : XMLObject("UpdateComponents") {}
    QVA_XMLOBJECT_NEW(CVxUpdateComponents)
    bool GetCheckVersion() const { return GetAttributeBool("checkversion"); }
    bool GetRollback() const { return GetAttributeBool("rollback"); }
    wxString GetUrl() const { return GetAttribute("url"); }
    void SetRollback(bool v) { SetAttributeBool("rollback", v); }
    void SetUrl(const wxString& v) { SetAttribute("url", v); }
};

class CVxComponentInfo : public QvaCore::XMLObject
{
public:
    CVxComponentInfo() : XMLObject("VxComponentInfo") {}
    QVA_XMLOBJECT_NEW(CVxComponentInfo)
    ComponentIdentity GetIdentity() const { return ComponentIdentity::Read(*this); }
    void SetIdentity(const ComponentIdentity& id) { id.Write(*this); }
    wxString GetVersion() const { return GetAttribute("version"); }
    wxString GetName() const { return GetAttribute("name"); }
    void SetVersion(const wxString& v) { SetAttribute("version", v); }
    void SetName(const wxString& v) { SetAttribute("name", v); }
};

class CVxComponentInfoResult : public QvaCore::XMLObjectList
{
public:
    CVxComponentInfoResult() : XMLObjectList("VxComponentInfoResult", "VxComponentInfo") {}
    QVA_XMLOBJECT_NEW(CVxComponentInfoResult)
    std::vector<CVxComponentInfo*> Components() const { return Items<CVxComponentInfo>(); }

protected:
    std::unique_ptr<QvaCore::XMLObject> NewItem() const override
    {
        return std::unique_ptr<QvaCore::XMLObject>(new CVxComponentInfo);
    }
};

class CComponent : public QvaCore::XMLObject
{
public:
    CComponent() : XMLObject("component") {}
    QVA_XMLOBJECT_NEW(CComponent)
    ComponentIdentity GetIdentity() const { return ComponentIdentity::Read(*this); }
    void SetIdentity(const ComponentIdentity& id) { id.Write(*this); }
    wxString GetVersion() const { return GetAttribute("version"); }
    void SetVersion(const wxString& v) { SetAttribute("version", v); }
    // The texts of the child elements status, path (the current directory)
    // and install (the directory template).
    wxString GetPath() const { return ChildText("path"); }
    void SetPath(const wxString& v) { GetOrAddChild("path")->SetText(v); }
    wxString GetInstallTemplate() const { return ChildText("install"); }
    void SetInstallTemplate(const wxString& v) { GetOrAddChild("install")->SetText(v); }

private:
    wxString ChildText(const char* name) const
    {
        const XMLObject* c = FindChild(name);
        return c != nullptr ? c->GetText() : wxString();
    }
};

class CProduct : public QvaCore::XMLObject
{
public:
    CProduct() : XMLObject("product") {}
    QVA_XMLOBJECT_NEW(CProduct)
    wxString GetId() const { return GetAttribute("id"); }
    void SetId(const wxString& v) { SetAttribute("id", v); }
    void SetDirectories(const wxString& dir)
    {
        SetAttribute("directory", dir);
        SetAttribute("install_directory", dir);
    }
    std::vector<CComponent*> Components() const;
    CComponent* AddComponent();
    std::unique_ptr<QvaCore::XMLObject> CreateChild(const wxString& elementName) const override;
};

class CProductInformation : public QvaCore::XMLObject
{
public:
    CProductInformation() : XMLObject("product_information") { ApplyDefaults(); }
    QVA_XMLOBJECT_NEW(CProductInformation)
    // The id of the products element.
    wxString GetProductsId() const;
    void SetProductsId(const wxString& id);
    std::vector<CProduct*> Products() const;
    CProduct* AddProduct();
    std::unique_ptr<QvaCore::XMLObject> CreateChild(const wxString& elementName) const override;

protected:
    void ApplyDefaults() override { SetAttribute("version", "1.0"); }
};

class CUpdateResultComponent : public QvaCore::XMLObject
{
public:
    CUpdateResultComponent() : XMLObject("component") {}
    QVA_XMLOBJECT_NEW(CUpdateResultComponent)
    int64_t GetStatus() const { return GetAttributeInt("status", -1); }
    wxString GetVersion() const { return GetAttribute("version"); }
    wxString GetDirectory() const { return GetAttribute("directory"); }
    ComponentIdentity GetPrevious() const;
    ComponentIdentity GetIdentity() const;
};

class CUpdateResult : public QvaCore::XMLObject
{
public:
    CUpdateResult() : XMLObject("update_result") {}
    QVA_XMLOBJECT_NEW(CUpdateResult)
    // The components of every product, in order.
    std::vector<CUpdateResultComponent*> Components() const;
    std::unique_ptr<QvaCore::XMLObject> CreateChild(const wxString& elementName) const override;
};

} // namespace ZRRpc
