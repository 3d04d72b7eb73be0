// The installed bundle as a host reads it, against a description of the
// plugin written out here by hand: what a user sees in a host (names,
// symbols, units, ranges, defaults, presets) is checked against what it is
// meant to be, not against the table it was generated from. The Turtle is
// read with sordi, the parser of Debian's LV2 tools, as N-Triples.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "command.hpp"

namespace {

const std::string URI = "http://trevik.audio/lv2/trevik_3_band_eq";
const std::string LV2 = "http://lv2plug.in/ns/lv2core#";
const std::string RDF_TYPE = "http://www.w3.org/1999/02/22-rdf-syntax-ns#type";
const std::string RDFS = "http://www.w3.org/2000/01/rdf-schema#";
const std::string UNITS = "http://lv2plug.in/ns/extensions/units#";
const std::string PSET = "http://lv2plug.in/ns/ext/presets#";
const std::string DOAP = "http://usefulinc.com/ns/doap#";
const std::string XSD = "http://www.w3.org/2001/XMLSchema#";
const std::string FOAF = "http://xmlns.com/foaf/0.1/";
const std::string PG = "http://lv2plug.in/ns/ext/port-groups#";

// One term of a triple: an IRI, a blank node, or a literal with its datatype.
struct Term {
    enum Kind { IRI, BLANK, LITERAL } kind;
    std::string text;      // the IRI, the node's label, or the literal's lexical form
    std::string datatype;  // literals only; empty for plain strings
    bool operator<(const Term& o) const {
        return std::tie(kind, text, datatype) < std::tie(o.kind, o.text, o.datatype);
    }
};

struct Triple {
    Term s, p, o;
};

// Parses sordi's N-Triples output; blank node labels get `scope` in front,
// since each file numbers its own.
std::vector<Triple> parse_ntriples(const std::string& text, const std::string& scope) {
    std::vector<Triple> triples;
    std::size_t at = 0;
    const auto term = [&]() -> std::optional<Term> {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
        if (at >= text.size()) return std::nullopt;
        if (text[at] == '<') {
            const auto end = text.find('>', at);
            Term t{Term::IRI, text.substr(at + 1, end - at - 1), {}};
            at = end + 1;
            return t;
        }
        if (text.compare(at, 2, "_:") == 0) {
            const auto end = text.find_first_of(" \t", at);
            Term t{Term::BLANK, scope + text.substr(at + 2, end - at - 2), {}};
            at = end;
            return t;
        }
        if (text[at] == '"') {
            std::string value;
            for (++at; at < text.size() && text[at] != '"'; ++at) {
                if (text[at] == '\\') ++at;  // the escapes these files need: \" and \\ (sordi writes no others here)
                value += text[at];
            }
            ++at;
            Term t{Term::LITERAL, value, {}};
            if (text.compare(at, 3, "^^<") == 0) {
                const auto end = text.find('>', at);
                t.datatype = text.substr(at + 3, end - at - 3);
                at = end + 1;
            }
            return t;
        }
        return std::nullopt;
    };
    while (at < text.size()) {
        const auto s = term(), p = term(), o = term();
        if (!s || !p || !o) break;
        triples.push_back({*s, *p, *o});
        at = text.find('\n', at);
        if (at == std::string::npos) break;
        ++at;
    }
    return triples;
}

// Every triple of the bundle a host reads: the manifest and each file it
// points to with rdfs:seeAlso.
class Bundle : public testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(SORDI)) FAIL() << "no " << SORDI << " (scripts/test installs Debian's sordi)";
        const std::filesystem::path dir = std::filesystem::path(EQ_TEST_LV2_PATH) / "trevik_3_band_eq.lv2";
        read(dir / "manifest.ttl", "m");
        int scope = 0;
        for (const Term& file : objects(Term{Term::IRI, URI, {}}, RDFS + "seeAlso"))
            read(file.text.substr(std::string("file://").size()), std::to_string(++scope));
        for (const Term& preset : presets())
            for (const Term& file : objects(preset, RDFS + "seeAlso"))
                read(file.text.substr(std::string("file://").size()), std::to_string(++scope));
    }

    void read(const std::filesystem::path& file, const std::string& scope) {
        ASSERT_TRUE(std::filesystem::exists(file)) << file;
        const std::string out = test::run_command(std::string("'") + SORDI + "' -o ntriples '" + file.string() +
                                                  "' 'file://" + file.string() + "' 2>/dev/null")
                                    .text;
        for (Triple& t : parse_ntriples(out, scope + ":")) triples.push_back(std::move(t));
    }

    std::vector<Term> objects(const Term& s, const std::string& p) const {
        std::vector<Term> found;
        for (const Triple& t : triples)
            if (t.s.kind == s.kind && t.s.text == s.text && t.p.text == p) found.push_back(t.o);
        return found;
    }
    // The one object of s and p; a failure if there is not exactly one.
    Term object(const Term& s, const std::string& p) const {
        const auto found = objects(s, p);
        EXPECT_EQ(found.size(), 1u) << s.text << " " << p;
        return found.empty() ? Term{Term::LITERAL, "(none)", {}} : found.front();
    }
    std::vector<Term> presets() const {
        std::set<Term> found;
        for (const Triple& t : triples)
            if (t.p.text == LV2 + "appliesTo" && t.o.text == URI) found.insert(t.s);
        return {found.begin(), found.end()};
    }

    static constexpr const char* SORDI = "/usr/bin/sordi";
    std::vector<Triple> triples;
};

const Term PLUGIN{Term::IRI, URI, {}};

TEST_F(Bundle, NamesThePluginAsHostsListIt) {
    std::set<std::string> types;
    for (const Term& t : objects(PLUGIN, RDF_TYPE)) types.insert(t.text);
    EXPECT_TRUE(types.count(LV2 + "Plugin"));
    EXPECT_TRUE(types.count(LV2 + "EQPlugin"));
    EXPECT_EQ(object(PLUGIN, DOAP + "name").text, "Trevik 3-Band EQ");
    const Term maintainer = object(PLUGIN, DOAP + "maintainer");
    EXPECT_EQ(object(maintainer, FOAF + "name").text, "Trevik Audio");
    EXPECT_EQ(object(maintainer, FOAF + "mbox").text, "mailto:lv2@trevik.audio");
    EXPECT_TRUE(objects(PLUGIN, LV2 + "requiredFeature").empty());
}

// The ports as a host shows them, and the gain controls' range in decibels:
// every value in it keeps the gain law finite and all three stages stable.
TEST_F(Bundle, DescribesEachPortAsMeant) {
    struct Port {
        int index;
        const char* symbol;
        const char* name;
        const char* kind;       // ControlPort or AudioPort
        const char* direction;  // InputPort or OutputPort
        const char* minimum;    // decimals as written; empty for audio ports
        const char* default_value;
        const char* maximum;
        const char* unit;
    };
    const Port expected[] = {
        {0, "low_gain", "Low gain", "ControlPort", "InputPort", "-24.0", "0.0", "24.0", "db"},
        {1, "mid_gain", "Mid gain", "ControlPort", "InputPort", "-24.0", "0.0", "24.0", "db"},
        {2, "high_gain", "High gain", "ControlPort", "InputPort", "-24.0", "0.0", "24.0", "db"},
        {3, "in", "In", "AudioPort", "InputPort", "", "", "", ""},
        {4, "out", "Out", "AudioPort", "OutputPort", "", "", "", ""},
    };
    const auto ports = objects(PLUGIN, LV2 + "port");
    ASSERT_EQ(ports.size(), std::size(expected));
    std::map<int, Term> by_index;
    for (const Term& port : ports) {
        const Term index = object(port, LV2 + "index");
        EXPECT_EQ(index.datatype, XSD + "integer");
        by_index.emplace(std::stoi(index.text), port);
    }
    for (const Port& e : expected) {
        ASSERT_TRUE(by_index.count(e.index)) << e.index;
        const Term& port = by_index.at(e.index);
        EXPECT_EQ(object(port, LV2 + "symbol").text, e.symbol);
        EXPECT_EQ(object(port, LV2 + "name").text, e.name) << e.symbol;
        std::set<std::string> types;
        for (const Term& t : objects(port, RDF_TYPE)) types.insert(t.text);
        EXPECT_EQ(types, (std::set<std::string>{LV2 + e.kind, LV2 + e.direction})) << e.symbol;
        if (*e.unit) {
            for (const auto& [property, value] :
                 {std::pair{"minimum", e.minimum}, std::pair{"default", e.default_value},
                  std::pair{"maximum", e.maximum}}) {
                const Term t = object(port, LV2 + property);
                EXPECT_EQ(t.text, value) << e.symbol << " " << property;
                EXPECT_EQ(t.datatype, XSD + "decimal") << e.symbol << " " << property;
            }
            EXPECT_EQ(object(port, UNITS + "unit").text, UNITS + e.unit) << e.symbol;
        } else {
            EXPECT_TRUE(objects(port, UNITS + "unit").empty()) << e.symbol;
            EXPECT_TRUE(objects(port, LV2 + "default").empty()) << e.symbol;
        }
    }
}

// Each preset by the label a host lists, with its three values. Every value
// is a decimal: an integer literal reaches some hosts as an int's bit
// pattern. "Flat" is where the gain law gives exactly 1.0.
TEST_F(Bundle, HasEachPresetAsMeant) {
    struct Preset {
        const char* label;
        const char* low;
        const char* mid;
        const char* high;
    };
    const Preset expected[] = {
        {"Flat", "0.34653", "0.34653", "0.34653"},      {"Bass lift", "6.0", "0.34653", "0.34653"},
        {"Presence lift", "0.34653", "0.34653", "4.0"}, {"Low cut", "-24.0", "0.34653", "0.34653"},
        {"Telephone band", "-24.0", "6.0", "-24.0"},
    };
    std::map<std::string, std::map<std::string, Term>> found;  // label -> symbol -> value
    for (const Term& preset : presets()) {
        std::set<std::string> types;
        for (const Term& t : objects(preset, RDF_TYPE)) types.insert(t.text);
        EXPECT_TRUE(types.count(PSET + "Preset")) << preset.text;
        auto& values = found[object(preset, RDFS + "label").text];
        for (const Term& port : objects(preset, LV2 + "port"))
            values[object(port, LV2 + "symbol").text] = object(port, PSET + "value");
    }
    ASSERT_EQ(found.size(), std::size(expected));
    for (const Preset& e : expected) {
        ASSERT_TRUE(found.count(e.label)) << e.label;
        const auto& values = found.at(e.label);
        EXPECT_EQ(values.size(), 3u) << e.label;
        for (const auto& [symbol, value] :
             {std::pair{"low_gain", e.low}, std::pair{"mid_gain", e.mid}, std::pair{"high_gain", e.high}}) {
            ASSERT_TRUE(values.count(symbol)) << e.label << " " << symbol;
            EXPECT_EQ(values.at(symbol).text, value) << e.label << " " << symbol;
            EXPECT_EQ(values.at(symbol).datatype, XSD + "decimal") << e.label << " " << symbol;
        }
    }
}

// The audio ports' groups, which a host reads to know what a port carries:
// a mono input and a mono output (not a stereo pair, which a host would
// feed with two channels), the output made from the input, the plugin's
// main input and output, and the one port of each as its centre channel.
// The control ports belong to no group.
TEST_F(Bundle, GroupsTheAudioPortsAsMeant) {
    struct Group {
        const char* fragment;   // the group's URI is the plugin's with this fragment
        const char* direction;  // InputGroup or OutputGroup
        const char* channels;
        const char* symbol;
        const char* label;
        const char* source;  // the fragment of the group it is made from; empty for none
        const char* main;    // the plugin's property that names it
    };
    const Group expected[] = {
        {"mono_in", "InputGroup", "MonoGroup", "mono_in", "Mono input", "", "mainInput"},
        {"mono_out", "OutputGroup", "MonoGroup", "mono_out", "Mono output", "mono_in", "mainOutput"},
    };
    struct Member {
        const char* port;   // symbol
        const char* group;  // fragment; empty for none
        const char* designation;
    };
    const Member members[] = {
        {"low_gain", "", ""},        {"mid_gain", "", ""},          {"high_gain", "", ""},
        {"in", "mono_in", "center"}, {"out", "mono_out", "center"},
    };
    const auto group_term = [](const std::string& fragment) { return Term{Term::IRI, URI + "#" + fragment, {}}; };

    for (const Group& e : expected) {
        const Term group = group_term(e.fragment);
        std::set<std::string> types;
        for (const Term& t : objects(group, RDF_TYPE)) types.insert(t.text);
        EXPECT_EQ(types, (std::set<std::string>{PG + e.direction, PG + e.channels})) << e.fragment;
        EXPECT_EQ(object(group, LV2 + "symbol").text, e.symbol) << e.fragment;
        EXPECT_EQ(object(group, RDFS + "label").text, e.label) << e.fragment;
        if (*e.source) EXPECT_EQ(object(group, PG + "source").text, group_term(e.source).text) << e.fragment;
        else EXPECT_TRUE(objects(group, PG + "source").empty()) << e.fragment;
        EXPECT_EQ(object(PLUGIN, PG + e.main).text, group.text) << e.main;
    }
    // No group but these, wherever one is named or declared.
    std::set<std::string> groups, expected_groups;
    for (const Group& e : expected) expected_groups.insert(group_term(e.fragment).text);
    for (const Triple& t : triples) {
        if (t.p.text == PG + "group" || t.p.text == PG + "source" || t.p.text == PG + "mainInput" ||
            t.p.text == PG + "mainOutput")
            groups.insert(t.o.text);
        if (t.p.text == RDF_TYPE && t.o.text.starts_with(PG)) groups.insert(t.s.text);
    }
    EXPECT_EQ(groups, expected_groups);

    std::map<std::string, Term> by_symbol;
    for (const Term& port : objects(PLUGIN, LV2 + "port")) by_symbol.emplace(object(port, LV2 + "symbol").text, port);
    ASSERT_EQ(by_symbol.size(), std::size(members));
    for (const Member& e : members) {
        ASSERT_TRUE(by_symbol.count(e.port)) << e.port;
        const Term& port = by_symbol.at(e.port);
        if (*e.group) EXPECT_EQ(object(port, PG + "group").text, group_term(e.group).text) << e.port;
        else EXPECT_TRUE(objects(port, PG + "group").empty()) << e.port;
        if (*e.designation) EXPECT_EQ(object(port, LV2 + "designation").text, PG + e.designation) << e.port;
        else EXPECT_TRUE(objects(port, LV2 + "designation").empty()) << e.port;
    }
}

}  // namespace
