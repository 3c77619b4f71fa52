// The inputs of a file in the format of web-platform-tests' urltestdata.json,
// each with its base parsed once beforehand, for the URL benchmarks.
#pragma once

#include <rapidjson/document.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "url/url.h"

namespace orvek::url::bench {

struct WptCase {
    std::string input;
    std::shared_ptr<const Url> base;  // null for an absolute parse
};

// Appends the file's cases to `cases`; false when the file cannot be read
// as such an array. Rows whose base fails to parse are left out: the URL
// constructor fails on them before it reads the input.
inline bool load_wpt_cases(const char* path, std::vector<WptCase>& cases)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream contents;
    contents << file.rdbuf();
    const std::string text = contents.str();
    rapidjson::Document document;
    document.Parse(text.data(), text.size());
    if (!file || document.HasParseError() || !document.IsArray()) {
        return false;
    }
    for (const auto& row : document.GetArray()) {
        if (!row.IsObject() || !row.HasMember("input") || !row["input"].IsString()) {
            continue;
        }
        WptCase item{std::string(row["input"].GetString(), row["input"].GetStringLength()), nullptr};
        if (row.HasMember("base") && row["base"].IsString()) {
            auto base = parse(std::string_view(row["base"].GetString(), row["base"].GetStringLength()));
            if (!base.ok()) {
                continue;
            }
            item.base = std::make_shared<const Url>(std::move(base).value());
        }
        cases.push_back(std::move(item));
    }
    return true;
}

}  // namespace orvek::url::bench
