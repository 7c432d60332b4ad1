#pragma once
// An XML document read by libxml2 into a plain tree, for tests that check
// what a picture or a page holds. Link PkgConfig::LIBXML2.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace vyr::test {

struct TXmlElement {
    std::string Name;
    std::map<std::string, std::string> Attributes;
    std::string Text; // the text directly inside, entities resolved
    std::vector<TXmlElement> Children;

    std::string Attr(const std::string& name) const {
        const auto it = Attributes.find(name);
        return it == Attributes.end() ? std::string() : it->second;
    }
    // Every element of the subtree (this one included) that `match` accepts.
    std::vector<const TXmlElement*> FindAll(const std::function<bool(const TXmlElement&)>& match) const {
        std::vector<const TXmlElement*> found;
        Collect(match, found);
        return found;
    }
    std::vector<const TXmlElement*> FindAll(const std::string& name) const {
        return FindAll([&name](const TXmlElement& e) { return e.Name == name; });
    }

  private:
    void Collect(const std::function<bool(const TXmlElement&)>& match,
                 std::vector<const TXmlElement*>& found) const {
        if (match(*this))
            found.push_back(this);
        for (const TXmlElement& child : Children)
            child.Collect(match, found);
    }
};

inline TXmlElement XmlElementOf(xmlNode* node) {
    TXmlElement element;
    element.Name = reinterpret_cast<const char*>(node->name);
    for (xmlAttr* attr = node->properties; attr; attr = attr->next) {
        xmlChar* value = xmlNodeListGetString(node->doc, attr->children, 1);
        std::string name = reinterpret_cast<const char*>(attr->name);
        if (attr->ns && attr->ns->prefix)
            name = std::string(reinterpret_cast<const char*>(attr->ns->prefix)) + ":" + name;
        element.Attributes[name] = value ? reinterpret_cast<const char*>(value) : "";
        xmlFree(value);
    }
    for (xmlNode* child = node->children; child; child = child->next) {
        if (child->type == XML_ELEMENT_NODE)
            element.Children.push_back(XmlElementOf(child));
        else if (child->type == XML_TEXT_NODE && child->content)
            element.Text += reinterpret_cast<const char*>(child->content);
    }
    return element;
}

// The root element; a document that is not well-formed XML throws
// std::runtime_error with libxml2's message. No network, no entities
// from outside.
inline TXmlElement ParseXml(const std::string& text) {
    xmlResetLastError();
    std::unique_ptr<xmlDoc, void (*)(xmlDoc*)> doc(
        xmlReadMemory(text.data(), static_cast<int>(text.size()), "picture.xml", nullptr,
                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
        xmlFreeDoc);
    if (!doc) {
        const xmlError* error = xmlGetLastError();
        throw std::runtime_error(std::string("not well-formed XML: ") +
                                 (error && error->message ? error->message : "unknown error"));
    }
    return XmlElementOf(xmlDocGetRootElement(doc.get()));
}

} // namespace vyr::test
