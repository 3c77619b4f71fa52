/*
 * Turns text, numbers and parsed values into compact JSON through one rapidjson writer. A parsed
 * value is walked recursively, its strings, keys and numbers passing through the same methods as
 * single values, so the UTF-8 repair holds at every depth.
 */
#include "shell/bridge/json_write.h"

#include <cmath>

#include "base/utf8.h"

namespace orvek::shell {

void JsonWriter::string(std::string_view text)
{
    // Valid text is written from the caller's memory; only text that fails the check costs a
    // repaired copy.
    if (is_valid_utf8(text)) {
        m_writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
        return;
    }
    const std::string repaired = to_utf8_lossy(text);
    m_writer.String(repaired.data(), static_cast<rapidjson::SizeType>(repaired.size()));
}

void JsonWriter::number(double value)
{
    if (std::isfinite(value))
        m_writer.Double(value);
    else
        m_writer.Null();
}

void JsonWriter::value(const rapidjson::Value& value)
{
    switch (value.GetType()) {
    case rapidjson::kNullType:
        null();
        return;
    case rapidjson::kFalseType:
    case rapidjson::kTrueType:
        boolean(value.GetBool());
        return;
    case rapidjson::kNumberType:
        // Integers are tried before doubles to keep every digit: 5 goes through count, -5 through
        // integer, 1.5 through number.
        if (value.IsUint64())
            count(value.GetUint64());
        else if (value.IsInt64())
            integer(value.GetInt64());
        else
            number(value.GetDouble());
        return;
    case rapidjson::kStringType:
        string(std::string_view(value.GetString(), value.GetStringLength()));
        return;
    case rapidjson::kArrayType:
        start_array();
        for (const auto& item : value.GetArray())
            this->value(item);
        end_array();
        return;
    case rapidjson::kObjectType:
        start_object();
        for (const auto& member : value.GetObject()) {
            // Passed with its length, so a name holding NUL is not cut short.
            key(std::string_view(member.name.GetString(), member.name.GetStringLength()));
            this->value(member.value);
        }
        end_object();
        return;
    }
}

std::string json_string(std::string_view text)
{
    // The lambda runs before write_json returns, so `text` may be captured by reference.
    return write_json([&](JsonWriter& w) { w.string(text); });
}

std::string json_count(std::uint64_t value)
{
    return write_json([&](JsonWriter& w) { w.count(value); });
}

}  // namespace orvek::shell
