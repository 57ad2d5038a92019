// The join of several JUnit reports (of shards of one suite run on several machines) into one.
#include "reports/MergeReports.h"

#include "platform/File.h"
#include "reports/ReportText.h"
#include "reports/UniqueNames.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <charconv>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string_view>

namespace {

// Takes libxml2's string and frees it; empty for null.
std::string Taken(xmlChar* value) {
    if (value == nullptr)
        return {};
    std::string text = reinterpret_cast<const char*>(value);
    xmlFree(value);
    return text;
}

std::string Prop(xmlNode* node, const char* name) {
    return Taken(xmlGetProp(node, reinterpret_cast<const xmlChar*>(name)));
}

bool HasProp(xmlNode* node, const char* name) {
    return xmlHasProp(node, reinterpret_cast<const xmlChar*>(name)) != nullptr;
}

std::string Content(xmlNode* node) {
    return Taken(xmlNodeGetContent(node));
}

bool Named(xmlNode* node, const char* name) {
    return node->type == XML_ELEMENT_NODE && std::string_view(reinterpret_cast<const char*>(node->name)) == name;
}

double Number(const std::string& text) {
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

struct CDocDeleter {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

// The init and exit entries of a shard: every shard runs its suite's init and exit groups.
bool StageEntry(const std::string& classname) {
    for (std::string_view stage : {"/InitGroup", "/ExitGroup"})
        if (classname.size() >= stage.size() && classname.compare(classname.size() - stage.size(), stage.size(), stage) == 0)
            return true;
    return false;
}

} // namespace

void MergeJUnitReports(const std::string& out, const std::vector<std::string>& reports) {
    std::string cases, properties, name, timestamp, hostname;
    std::uint64_t tests = 0, failures = 0, errors = 0, skipped = 0;
    double seconds = 0;
    CUniqueNames names;
    for (std::size_t shard = 1; shard <= reports.size(); ++shard) {
        const std::string& file = reports[shard - 1];
        std::unique_ptr<xmlDoc, CDocDeleter> doc(
            xmlReadFile(file.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
        if (!doc)
            throw std::runtime_error(file + ": not a well-formed XML file");
        xmlNode* root = xmlDocGetRootElement(doc.get());
        std::vector<xmlNode*> suites;
        if (root != nullptr && Named(root, "testsuite"))
            suites.push_back(root);
        else if (root != nullptr && Named(root, "testsuites"))
            for (xmlNode* child = root->children; child; child = child->next)
                if (Named(child, "testsuite"))
                    suites.push_back(child);
        if (suites.empty())
            throw std::runtime_error(file + ": not a JUnit report (no testsuite element)");
        const std::string tag = "shard " + std::to_string(shard);
        for (xmlNode* suite : suites) {
            if (name.empty())
                name = Prop(suite, "name");
            if (timestamp.empty() || (HasProp(suite, "timestamp") && Prop(suite, "timestamp") < timestamp))
                timestamp = Prop(suite, "timestamp");
            if (hostname.empty())
                hostname = Prop(suite, "hostname");
            seconds += Number(Prop(suite, "time"));
            properties += "      <property name=\"" + XmlAttr(tag + ".hostname") + "\" value=\"" +
                          XmlAttr(Prop(suite, "hostname")) + "\"/>\n";
            for (xmlNode* child = suite->children; child; child = child->next) {
                if (Named(child, "properties")) {
                    for (xmlNode* p = child->children; p; p = p->next)
                        if (Named(p, "property"))
                            properties += "      <property name=\"" + XmlAttr(tag + "." + Prop(p, "name")) +
                                          "\" value=\"" + XmlAttr(Prop(p, "value")) + "\"/>\n";
                    continue;
                }
                if (!Named(child, "testcase"))
                    continue;
                std::string classname = Prop(child, "classname");
                if (StageEntry(classname))
                    classname += " [" + tag + "]";
                std::string caseName = Prop(child, "name");
                names.Take(classname, caseName);
                ++tests;
                cases += "    <testcase name=\"" + XmlAttr(caseName) + "\" classname=\"" + XmlAttr(classname) +
                         "\"";
                if (HasProp(child, "time"))
                    cases += " time=\"" + XmlAttr(Prop(child, "time")) + "\"";
                cases += ">\n";
                for (xmlNode* part = child->children; part; part = part->next) {
                    if (part->type != XML_ELEMENT_NODE)
                        continue;
                    const std::string element = reinterpret_cast<const char*>(part->name);
                    if (element == "failure")
                        ++failures;
                    else if (element == "error")
                        ++errors;
                    else if (element == "skipped")
                        ++skipped;
                    else if (element != "system-out" && element != "system-err")
                        continue;
                    cases += "      <" + element;
                    for (const char* attribute : {"type", "message"})
                        if (HasProp(part, attribute))
                            cases += std::string(" ") + attribute + "=\"" + XmlAttr(Prop(part, attribute)) + "\"";
                    const std::string text = Content(part);
                    if (text.empty()) {
                        cases += "/>\n";
                    } else {
                        cases += ">";
                        AppendXmlEscaped(cases, text, false);
                        cases += "</" + element + ">\n";
                    }
                }
                cases += "    </testcase>\n";
            }
        }
    }
    const std::string counts = " tests=\"" + std::to_string(tests) + "\" failures=\"" + std::to_string(failures) +
                               "\" errors=\"" + std::to_string(errors) + "\"";
    const std::string time = " time=\"" + Seconds6(seconds) + "\"";
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    text += "<testsuites name=\"" + XmlAttr(name) + "\"" + counts + time + ">\n";
    text += "  <testsuite name=\"" + XmlAttr(name) + "\"" + counts + " skipped=\"" + std::to_string(skipped) + "\"" +
            time;
    if (!timestamp.empty())
        text += " timestamp=\"" + XmlAttr(timestamp) + "\"";
    if (!hostname.empty())
        text += " hostname=\"" + XmlAttr(hostname) + "\"";
    text += ">\n    <properties>\n      <property name=\"shards\" value=\"" + std::to_string(reports.size()) +
            "\"/>\n" + properties + "    </properties>\n" + cases + "  </testsuite>\n</testsuites>\n";
    platform::WriteFileReplacing(out, text);
}
