// Conformance runner over a file in the format of web-platform-tests'
// urltestdata.json, given as the first argument. Every object row becomes
// its own test, named by its position in the file and its input, so that a
// failing row reports itself; string rows are comments. Each row is parsed
// twice, with the parser's shortcuts and by its state machine alone, and the
// two must agree in every component.

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "url/parser.h"
#include "url/url.h"
#include "url_record.h"

namespace {

using orvek::url::Url;

struct Row {
    std::size_t index = 0;
    std::string input;
    std::optional<std::string> base;
    bool failure = false;
    // The expected components, by the name of their getter; only those the
    // row gives.
    std::vector<std::pair<std::string, std::string>> expected;
};

constexpr std::array<const char*, 11> component_names = {
    "href", "origin", "protocol", "username", "password", "host", "hostname", "port", "pathname", "search", "hash"};

std::string component(const Url& url, std::string_view name)
{
    if (name == "href") {
        return std::string(url.href());
    }
    if (name == "origin") {
        return url.origin().serialize();
    }
    if (name == "protocol") {
        return url.protocol();
    }
    if (name == "username") {
        return std::string(url.username());
    }
    if (name == "password") {
        return std::string(url.password());
    }
    if (name == "host") {
        return url.host();
    }
    if (name == "hostname") {
        return std::string(url.hostname());
    }
    if (name == "port") {
        return url.port();
    }
    if (name == "pathname") {
        return url.pathname();
    }
    if (name == "search") {
        return url.search();
    }
    return url.hash();
}

// Inputs hold control characters and arbitrary Unicode: printed escaped, so
// that a failure message shows exactly which row it was.
std::string escaped(std::string_view text)
{
    std::string out = "\"";
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\x%02X", byte);
            out += buffer;
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// A test name of letters, digits and single underscores.
std::string test_name(const Row& row)
{
    std::string name = "row" + std::to_string(row.index) + "_";
    bool underscore = true;
    for (char c : row.input) {
        if (name.size() >= 60) {
            break;
        }
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80 && std::isalnum(byte)) {
            name += c;
            underscore = false;
        } else if (!underscore) {
            name += '_';
            underscore = true;
        }
    }
    while (name.back() == '_') {
        name.pop_back();
    }
    return name;
}

class UrlTestDataRow : public testing::Test {
public:
    explicit UrlTestDataRow(const Row& row) : m_row(row) {}

    void TestBody() override
    {
        SCOPED_TRACE("input " + escaped(m_row.input) + ", base " +
                     (m_row.base ? escaped(*m_row.base) : std::string("null")));
        std::optional<orvek::Result<Url>> base;
        if (m_row.base) {
            base.emplace(orvek::url::parse(*m_row.base));
            if (!base->ok()) {
                // The constructor fails when its base does; a row may rely on that.
                EXPECT_TRUE(m_row.failure) << "the base fails to parse: " << base->error().message;
                return;
            }
        }
        const Url* base_url = base ? &base->value() : nullptr;
        const auto url = orvek::url::parse(m_row.input, base_url);
        using orvek::url::detail::DomainShortcut;
        using orvek::url::detail::FastPaths;
        EXPECT_EQ(orvek::url::test::describe(url),
                  orvek::url::test::describe(
                      orvek::url::detail::parse_with(m_row.input, base_url, FastPaths::Off, DomainShortcut::Off)))
            << "the shortcuts and the state machine with ICU alone disagree";
        if (m_row.failure) {
            if (url.ok()) {
                ADD_FAILURE() << "expected a failure, parsed to " << escaped(url->href());
            }
            return;
        }
        ASSERT_TRUE(url.ok()) << "expected success, failed with \"" << url.error().message << "\"";
        for (const auto& [name, value] : m_row.expected) {
            EXPECT_EQ(component(*url, name), value) << "component " << name;
        }
    }

private:
    Row m_row;
};

std::optional<std::vector<Row>> load_rows(const char* path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::cerr << "cannot read " << path << "\n";
        return std::nullopt;
    }
    std::stringstream contents;
    contents << file.rdbuf();
    const std::string text = contents.str();

    rapidjson::Document document;
    document.Parse(text.data(), text.size());
    if (document.HasParseError() || !document.IsArray()) {
        std::cerr << path << " is not a JSON array: " << rapidjson::GetParseError_En(document.GetParseError()) << "\n";
        return std::nullopt;
    }
    auto string_of = [](const rapidjson::Value& value) {
        return std::string(value.GetString(), value.GetStringLength());
    };
    std::vector<Row> rows;
    for (rapidjson::SizeType i = 0; i < document.Size(); ++i) {
        const rapidjson::Value& item = document[i];
        if (!item.IsObject()) {
            continue;
        }
        if (!item.HasMember("input") || !item["input"].IsString()) {
            std::cerr << "row " << i << " has no input\n";
            return std::nullopt;
        }
        Row row;
        row.index = i;
        row.input = string_of(item["input"]);
        if (item.HasMember("base") && item["base"].IsString()) {
            row.base = string_of(item["base"]);
        }
        row.failure = item.HasMember("failure") && item["failure"].IsBool() && item["failure"].GetBool();
        for (const char* name : component_names) {
            if (item.HasMember(name) && item[name].IsString()) {
                row.expected.emplace_back(name, string_of(item[name]));
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (argc < 2) {
        std::cerr << "usage: " << argv[0] << " URLTESTDATA.json [gtest flags]\n";
        return 2;
    }
    const auto rows = load_rows(argv[1]);
    if (!rows) {
        return 2;
    }
    for (const Row& row : *rows) {
        testing::RegisterTest("UrlTestData", test_name(row).c_str(), nullptr, nullptr, __FILE__, __LINE__,
                              [row]() -> testing::Test* { return new UrlTestDataRow(row); });
    }
    return RUN_ALL_TESTS();
}
