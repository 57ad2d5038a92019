// The join of several JUnit reports (of shards of one suite run on several machines) into one.
#include "reports/MergeReports.h"

#include "platform/File.h"
#include "reports/MeasurementsReport.h"
#include "reports/ReportText.h"
#include "reports/UniqueNames.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string_view>

namespace {

// Takes libxml2's string and frees it; empty for null.
std::string Taken(xmlChar* value) {
    // libxml2 gives null for an attribute that is not there, and a std::string must not be built
    // from null.
    if (value == nullptr)
        return {};
    // The copy has to be made before xmlFree releases the characters.
    std::string text = reinterpret_cast<const char*>(value);
    xmlFree(value);
    return text;
}

// A missing attribute and an empty one both come back as empty text; where the difference matters,
// ask HasProp first.
std::string Prop(xmlNode* node, const char* name) {
    return Taken(xmlGetProp(node, reinterpret_cast<const xmlChar*>(name)));
}

bool HasProp(xmlNode* node, const char* name) {
    return xmlHasProp(node, reinterpret_cast<const xmlChar*>(name)) != nullptr;
}

// The text of the node and of everything nested in it, with entities already decoded, so it must
// be escaped again before it is written as XML.
std::string Content(xmlNode* node) {
    return Taken(xmlNodeGetContent(node));
}

// The type is tested first, because the children of an element also include text and comment
// nodes, which are not to be matched by name.
bool Named(xmlNode* node, const char* name) {
    return node->type == XML_ELEMENT_NODE && std::string_view(reinterpret_cast<const char*>(node->name)) == name;
}

// Reads the number at the start of the text, with "." as the decimal point whatever the locale.
// What follows the number is ignored, and text without a number gives 0, so a missing time or
// count adds nothing to a sum: "1.5s" gives 1.5 and "" gives 0.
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
    // The size is compared first, as the subtraction would wrap around for a classname shorter
    // than the suffix. "Board/InitGroup" matches, "Board/InitGroup2" does not.
    for (std::string_view stage : {"/InitGroup", "/ExitGroup"})
        if (classname.size() >= stage.size() && classname.compare(classname.size() - stage.size(), stage.size(), stage) == 0)
            return true;
    return false;
}

// What a report says of the runs it holds: its run's identity and, for a shard, its index and count; a
// merged report holds several, each under its label ("shard 0.runId", "shard 0.shard").
struct CRunOf {
    std::string runId;
    std::string shard; // "INDEX/COUNT", empty for a full run
};

// One report as read. The suites point into the tree that doc owns, so they are valid only as long
// as doc is. Moving a CInput into a vector keeps them valid, since the tree itself stays where it
// is.
struct CInput {
    std::string file;
    std::unique_ptr<xmlDoc, CDocDeleter> doc;
    std::vector<xmlNode*> suites;
    std::map<std::string, std::string> properties; // of its first suite
    // Empty when the report names no run, which CheckInputs answers with a warning. A combined or
    // merged report can have several.
    std::vector<CRunOf> runs;
    std::string label; // what its init and exit entries and its properties are tagged with
    bool combined = false; // a combined report of several units: a run per testsuite
};

std::map<std::string, std::string> Properties(xmlNode* suite) {
    // Where a name occurs twice, the first value stays, since emplace does not overwrite.
    std::map<std::string, std::string> properties;
    for (xmlNode* child = suite->children; child; child = child->next)
        if (Named(child, "properties"))
            for (xmlNode* p = child->children; p; p = p->next)
                if (Named(p, "property"))
                    properties.emplace(Prop(p, "name"), Prop(p, "value"));
    return properties;
}

CInput ReadInput(const std::string& file) {
    CInput input;
    input.file = file;
    // The parser may not use the network and prints nothing itself; a failed parse shows only as
    // the null document tested next.
    input.doc.reset(xmlReadFile(file.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!input.doc)
        throw std::runtime_error(file + ": not a well-formed XML file");
    xmlNode* root = xmlDocGetRootElement(input.doc.get());
    // The root may be a single testsuite or a testsuites element around several. Only direct
    // children are taken, not suites nested inside another suite.
    if (root != nullptr && Named(root, "testsuite"))
        input.suites.push_back(root);
    else if (root != nullptr && Named(root, "testsuites"))
        for (xmlNode* child = root->children; child; child = child->next)
            if (Named(child, "testsuite"))
                input.suites.push_back(child);
    if (input.suites.empty())
        throw std::runtime_error(file + ": not a JUnit report (no testsuite element)");
    // The first suite's properties decide what kind of report this is; the check above makes sure
    // there is a first suite.
    input.properties = Properties(input.suites.front());
    // CombineUnitReports puts unitOf into each suite it keeps. This has to be tested before runId:
    // such suites can carry their own runId as well, and the branch below would record only the
    // first suite's run.
    if (input.properties.count("unitOf") != 0) {
        input.combined = true;
        for (xmlNode* suite : input.suites) {
            const std::map<std::string, std::string> properties = Properties(suite);
            if (const auto id = properties.find("runId"); id != properties.end())
                input.runs.push_back({id->second, std::string()});
        }
        return input;
    }
    // A plain report has an unprefixed runId, and a shard also has its "INDEX/COUNT". Failing
    // that, the shards property marks the output of MergeJUnitReports, whose identities are
    // prefixed with labels. With neither, runs stays empty.
    if (const auto id = input.properties.find("runId"); id != input.properties.end()) {
        const auto shard = input.properties.find("shard");
        input.runs.push_back({id->second, shard == input.properties.end() ? std::string() : shard->second});
    } else if (input.properties.count("shards") != 0) {
        // The text before ".runId" is the label, and the same label leads to the shard: "shard
        // 0.runId" is paired with "shard 0.shard". A report merged twice works too, as "shard
        // 1.shard 0.runId" has the label "shard 1.shard 0".
        constexpr std::string_view kRunId = ".runId";
        for (const auto& [name, value] : input.properties)
            if (name.size() > kRunId.size() && name.compare(name.size() - kRunId.size(), kRunId.size(), kRunId) == 0) {
                const auto shard = input.properties.find(name.substr(0, name.size() - kRunId.size()) + ".shard");
                input.runs.push_back({value, shard == input.properties.end() ? std::string() : shard->second});
            }
    }
    return input;
}

// Comparing the files themselves also recognises links, but fails when one does not exist, as an
// output not yet written. The paths are then compared with their existing part resolved. Errors go
// to ec, so neither comparison throws for them.
bool SameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    if (std::filesystem::equivalent(a, b, ec))
        return true;
    return std::filesystem::weakly_canonical(a, ec) == std::filesystem::weakly_canonical(b, ec);
}

std::string ShardText(const std::string& shard) {
    // "0/3" becomes "shard 0 of 3". Without a slash the whole text counts as the index and the
    // count reads "?".
    const auto slash = shard.find('/');
    return "shard " + shard.substr(0, slash) + " of " + (slash == std::string::npos ? "?" : shard.substr(slash + 1));
}

// Refuses, naming the files, what would count a test twice: the output among the inputs, one run twice,
// one shard of a count twice, shards of different counts, and a full run beside shards. A report without
// an identity (written before runs had one) is merged as before, with a warning.
void CheckInputs(const std::string& out, const std::vector<CInput>& inputs, std::vector<std::string>& warnings) {
    struct CSeen {
        const CInput* input;
        const CRunOf* run;
    };
    // The runs met so far. Each new run is compared with all of them before it joins, so each pair
    // is checked once, including two runs held by the same file. The entries point into inputs,
    // which must not change meanwhile.
    std::vector<CSeen> seen;
    for (const CInput& input : inputs) {
        if (SameFile(input.file, out))
            throw std::runtime_error(input.file + " is the output " + out +
                                     " itself: merging it would count its tests twice");
        if (input.runs.empty())
            warnings.push_back(input.file + " has no run identity (written before runs had one): it is merged "
                               "as it is, without the checks against counting a run twice");
        for (const CRunOf& run : input.runs) {
            for (const CSeen& other : seen) {
                const std::string both = other.input->file + " and " + input.file;
                // Tested ahead of the plain comparison of run identities below, which would also
                // catch this case but could not say that one of the files is a combined report.
                if (run.runId == other.run->runId && (input.combined || other.input->combined)) {
                    const CInput& combined = input.combined ? input : *other.input;
                    const CInput& unit = input.combined ? *other.input : input;
                    throw std::runtime_error(combined.file + " is the combined report of several units and holds " +
                                             (unit.combined ? "a run of " : "the run of ") + unit.file + " (" +
                                             run.runId + "): merging both would count its tests twice");
                }
                if (run.runId == other.run->runId)
                    throw std::runtime_error(both + " hold the same run (" + run.runId + ")");
                // The identities differ here, so these are two separate runs of the same shard,
                // "1/3" and "1/3" for example.
                if (!run.shard.empty() && run.shard == other.run->shard)
                    throw std::runtime_error(both + " are both " + ShardText(run.shard));
                // Exactly one of the two is a full run. The two entries are then sorted into full
                // and part, whichever came first, so that the message names each correctly. Two
                // full runs with different identities pass.
                if (run.shard.empty() != other.run->shard.empty()) {
                    const CSeen full = run.shard.empty() ? CSeen{&input, &run} : other;
                    const CSeen part = run.shard.empty() ? other : CSeen{&input, &run};
                    throw std::runtime_error(full.input->file + " is a full run and " + part.input->file + " " +
                                             ShardText(part.run->shard) + ": a full run is not merged with shards");
                }
                // The part after the slash: "0/3" and "1/4" give "3" and "4" and are refused.
                // Without a slash, npos + 1 wraps to 0 and the whole text is compared.
                const auto count = [](const std::string& shard) { return shard.substr(shard.find('/') + 1); };
                // Testing one shard for emptiness is enough, since the check above has left only
                // pairs that are both shards or both full runs.
                if (!run.shard.empty() && count(run.shard) != count(other.run->shard))
                    throw std::runtime_error(other.input->file + " is " + ShardText(other.run->shard) + " and " +
                                             input.file + " " + ShardText(run.shard) +
                                             ": shards of different counts");
            }
            seen.push_back({&input, &run});
        }
    }
}

// Whether a test case's output lists a measurement (report.xml's "measured: ..." lines).
bool ListsMeasurements(const std::string& systemOut) {
    // Only the start of a line counts: the first test covers the start of the text, the second the
    // lines after it. The same words in the middle of a line do not match.
    return systemOut.rfind("measured: ", 0) == 0 || systemOut.find("\nmeasured: ") != std::string::npos;
}

// The rows of the measurements file of each input that has one, after the header (checked to be this
// version's); an input whose report lists measurements but has no such file is named in a warning.
std::string MeasurementRowsOf(const std::vector<CInput>& inputs, const std::vector<bool>& measured,
                              std::vector<std::string>& warnings, bool& any) {
    const std::string header = CMeasurementRows::Header();
    std::string rows;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const std::string file = MeasurementsFileOf(inputs[i].file);
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            // An input without the file is reported only if its test cases list measurements;
            // otherwise there is nothing to miss and it is passed over silently.
            if (measured[i])
                warnings.push_back(inputs[i].file + " lists measurements, but " + file +
                                   " is not there: they are left out of the merged measurements");
            continue;
        }
        // The stream is binary, so the CRLF row ends reach the comparison and the merged file
        // unchanged.
        std::ostringstream text;
        text << in.rdbuf();
        const std::string csv = text.str();
        // The whole header must match, including its CRLF, so a different column order or line end
        // is refused too. The message leaves off those last two characters.
        if (csv.compare(0, header.size(), header) != 0)
            throw std::runtime_error(file + ": not a measurements file of this ztsuite (its first line is not \"" +
                                     header.substr(0, header.size() - 2) + "\")");
        // Rows are copied as text, without parsing fields, which is why the columns have to be the
        // same in each input.
        rows.append(csv, header.size());
        // A last row without a line break would otherwise run into the first row of the next
        // input. The test for empty covers files that hold only the header.
        if (!rows.empty() && rows.back() != '\n')
            rows += "\r\n";
        // Set for a file with only its header as well, so the merged measurements file is then
        // written with no rows.
        any = true;
    }
    return rows;
}

// libxml2's character type for our UTF-8 text.
const xmlChar* X(const std::string& text) {
    // The pointer is valid only while text lives. A temporary lasts to the end of the full
    // expression, so X(a + b) works as a call's argument but must not be kept in a variable.
    return reinterpret_cast<const xmlChar*>(text.c_str());
}

} // namespace

// Used for the inputs and for the output, so both follow one rule: "out/report.xml" gives
// "out/measurements.csv", "out/a.xml" gives "out/a.measurements.csv", and "out/a.junit" keeps its
// extension and gives "out/a.junit.measurements.csv".
std::string MeasurementsFileOf(const std::string& report) {
    const std::filesystem::path path(report);
    if (path.filename() == "report.xml")
        return (path.parent_path() / "measurements.csv").string();
    std::filesystem::path stem = path;
    if (stem.extension() == ".xml")
        stem.replace_extension();
    return stem.string() + ".measurements.csv";
}

// Flattens the test cases of all inputs into one testsuite. Reading, checking and building the
// text come first and may throw; the output is written only after that. Returns the warnings of
// CheckInputs and MeasurementRowsOf.
std::vector<std::string> MergeJUnitReports(const std::string& out, const std::vector<std::string>& reports,
                                           std::string* measurementsWritten) {
    std::vector<CInput> inputs;
    for (const std::string& file : reports)
        inputs.push_back(ReadInput(file));
    std::vector<std::string> warnings;
    CheckInputs(out, inputs, warnings);
    // A shard is labelled by its index, as --shard numbers it; any other report by its place among the
    // inputs, from 1.
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const CInput& input = inputs[i];
        const bool oneShard = input.runs.size() == 1 && !input.runs.front().shard.empty();
        // The index alone is used when the input holds exactly one run and that run is a shard:
        // "0/3" gives "shard 0". A full run given as second input gives "shard 2".
        inputs[i].label = "shard " + (oneShard ? input.runs.front().shard.substr(0, input.runs.front().shard.find('/'))
                                               : std::to_string(i + 1));
    }
    // One flag per input, in the same order, set while the cases are copied and read by
    // MeasurementRowsOf.
    std::vector<bool> measured(inputs.size(), false);
    std::string cases, properties, name, timestamp, hostname;
    std::uint64_t tests = 0, failures = 0, errors = 0, skipped = 0;
    double seconds = 0;
    CUniqueNames names;
    for (std::size_t at = 0; at < inputs.size(); ++at) {
        const CInput& input = inputs[at];
        const std::vector<xmlNode*>& suites = input.suites;
        const std::string& tag = input.label;
        for (xmlNode* suite : suites) {
            if (name.empty())
                name = Prop(suite, "name");
            // Keeps the earliest timestamp; comparing as text gives time order as long as they
            // share one ISO 8601 form. HasProp is needed because a missing timestamp reads as
            // empty text, which sorts before any other.
            if (timestamp.empty() || (HasProp(suite, "timestamp") && Prop(suite, "timestamp") < timestamp))
                timestamp = Prop(suite, "timestamp");
            if (hostname.empty())
                hostname = Prop(suite, "hostname");
            // The sum of the suites' times, not the time that passed: shards of 10 and 20 seconds
            // run side by side give 30.
            seconds += Number(Prop(suite, "time"));
            // The merged suite has room for one hostname, the first found, so each suite's own is
            // kept as a property under its label.
            properties += "      <property name=\"" + XmlAttr(tag + ".hostname") + "\" value=\"" +
                          XmlAttr(Prop(suite, "hostname")) + "\"/>\n";
            for (xmlNode* child = suite->children; child; child = child->next) {
                if (Named(child, "properties")) {
                    // The label keeps equal names of different shards apart, and turns runId into
                    // the "shard 0.runId" form that ReadInput looks for when this output is itself
                    // merged later.
                    for (xmlNode* p = child->children; p; p = p->next)
                        if (Named(p, "property"))
                            properties += "      <property name=\"" + XmlAttr(tag + "." + Prop(p, "name")) +
                                          "\" value=\"" + XmlAttr(Prop(p, "value")) + "\"/>\n";
                    continue;
                }
                if (!Named(child, "testcase"))
                    continue;
                std::string classname = Prop(child, "classname");
                // Without the label the init entries of all shards would carry the same classname.
                // A labelled one, "Board/InitGroup [shard 0]", no longer ends in the stage name,
                // so a later merge does not label it again.
                if (StageEntry(classname))
                    classname += " [" + tag + "]";
                std::string caseName = Prop(child, "name");
                names.Take(classname, caseName);
                // Counted from the test cases themselves; the totals in the inputs' attributes are
                // not used here.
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
                    // Only these three enter the totals, once per element. The flaky and rerun
                    // elements and the outputs below are copied without being counted, and an
                    // element of another name is dropped.
                    if (element == "failure")
                        ++failures;
                    else if (element == "error")
                        ++errors;
                    else if (element == "skipped")
                        ++skipped;
                    else if (element != "system-out" && element != "system-err" && element != "flakyFailure" &&
                             element != "flakyError" && element != "rerunFailure" && element != "rerunError")
                        continue;
                    cases += "      <" + element;
                    // Other attributes of the element are not carried over.
                    for (const char* attribute : {"type", "message"})
                        if (HasProp(part, attribute))
                            cases += std::string(" ") + attribute + "=\"" + XmlAttr(Prop(part, attribute)) + "\"";
                    // Elements nested in this one are reduced to their text here.
                    const std::string text = Content(part);
                    if (element == "system-out" && ListsMeasurements(text))
                        measured[at] = true;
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
    // Shared by the testsuites and the testsuite element, so their totals agree; skipped is added
    // to the testsuite alone.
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
    // The unprefixed shards property is how ReadInput recognises a merged report. Its value is the
    // number of input files, not the COUNT of a shard.
    text += ">\n    <properties>\n      <property name=\"shards\" value=\"" + std::to_string(reports.size()) +
            "\"/>\n" + properties + "    </properties>\n" + cases + "  </testsuite>\n</testsuites>\n";
    // Read before anything is written: a measurements file that is none refuses the whole merge.
    bool anyMeasurements = false;
    const std::string rows = MeasurementRowsOf(inputs, measured, warnings, anyMeasurements);
    platform::WriteFileReplacing(out, text);
    if (anyMeasurements) {
        const std::string csv = MeasurementsFileOf(out);
        platform::WriteFileReplacing(csv, CMeasurementRows::Header() + rows);
        // The caller may pass null. Its string is set only after the file has been written, and
        // stays as it was when there were no measurements files.
        if (measurementsWritten)
            *measurementsWritten = csv;
    }
    return warnings;
}

// Unlike the merge, this keeps each suite as its own element, with its contents unchanged apart
// from a new name and one more property. Returns a line for each unit whose report could not be
// read.
std::vector<std::string> CombineUnitReports(const std::vector<CUnitReport>& units, const std::string& out,
                                            const std::vector<std::string>& moreOut) {
    std::vector<std::string> missing;
    std::string suites, name;
    std::uint64_t tests = 0, failures = 0, errors = 0;
    double seconds = 0;
    for (const CUnitReport& unit : units) {
        const std::string label = "socket " + std::to_string(unit.socket) + (unit.serial.empty() ? "" : " " + unit.serial);
        CInput input;
        // An unreadable report costs only its own unit: the reason is noted and the other units
        // are still combined.
        try {
            input = ReadInput(unit.report);
        } catch (const std::exception& e) {
            missing.push_back(label + ": " + e.what());
            continue;
        }
        for (xmlNode* suite : input.suites) {
            // Read before the label is put in front, so that the outer element gets the plain
            // suite name.
            const std::string suiteName = Prop(suite, "name");
            if (name.empty())
                name = suiteName;
            xmlSetProp(suite, X("name"), X(label + ": " + suiteName));
            // These totals come from the suite's attributes, not from counting its test cases, and
            // a missing attribute adds 0.
            tests += static_cast<std::uint64_t>(Number(Prop(suite, "tests")));
            failures += static_cast<std::uint64_t>(Number(Prop(suite, "failures")));
            errors += static_cast<std::uint64_t>(Number(Prop(suite, "errors")));
            seconds += Number(Prop(suite, "time"));
            xmlNode* properties = nullptr;
            for (xmlNode* child = suite->children; child && !properties; child = child->next)
                if (Named(child, "properties"))
                    properties = child;
            // A suite without properties gets the element as its first child, ahead of the test
            // cases. An empty suite has no child to put it before, hence the second call.
            if (!properties) {
                properties = xmlNewNode(nullptr, X("properties"));
                if (suite->children)
                    xmlAddPrevSibling(suite->children, properties);
                else
                    xmlAddChild(suite, properties);
            }
            // The mark by which ReadInput knows a combined report. The total includes units whose
            // report is missing: socket 2 among four units gives "2 of 4" even if only three could
            // be read.
            xmlNode* property = xmlNewChild(properties, nullptr, X("property"), nullptr);
            xmlSetProp(property, X("name"), X("unitOf"));
            xmlSetProp(property, X("value"),
                       X(std::to_string(unit.socket) + " of " + std::to_string(units.size())));
            xmlBuffer* buffer = xmlBufferCreate();
            // Writes out the changed suite without reformatting it. The characters belong to the
            // buffer, so they are appended before it is freed.
            xmlNodeDump(buffer, input.doc.get(), suite, 1, 0);
            suites += "  ";
            suites.append(reinterpret_cast<const char*>(xmlBufferContent(buffer)),
                          static_cast<std::size_t>(xmlBufferLength(buffer)));
            suites += "\n";
            xmlBufferFree(buffer);
        }
    }
    // Also reached when no report could be read; the result then has zero totals and no suites.
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    text += "<testsuites name=\"" + XmlAttr(name) + "\" tests=\"" + std::to_string(tests) + "\" failures=\"" +
            std::to_string(failures) + "\" errors=\"" + std::to_string(errors) + "\" time=\"" + Seconds6(seconds) +
            "\">\n" + suites + "</testsuites>\n";
    platform::WriteFileReplacing(out, text);
    for (const std::string& more : moreOut) {
        std::error_code ignored;
        const std::filesystem::path folder = std::filesystem::path(more).parent_path();
        // A bare file name has no parent folder to create. With an error code passed in, a failure
        // to create the folder does not throw here, and the write is tried regardless.
        if (!folder.empty())
            std::filesystem::create_directories(folder, ignored);
        platform::WriteFileReplacing(more, text);
    }
    return missing;
}
