// The shell's one JSON writer: results, events and payloads, written compact.
// Text that is not valid UTF-8 has each bad sequence replaced by U+FFFD, so
// a page always gets JSON it can parse. No GTK here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace orvek::shell {

class JsonWriter {
public:
    JsonWriter() : m_writer(m_buffer) {}

    void null() { m_writer.Null(); }
    void boolean(bool value) { m_writer.Bool(value); }
    void integer(std::int64_t value) { m_writer.Int64(value); }
    void count(std::uint64_t value) { m_writer.Uint64(value); }
    // JSON has no infinity and no NaN: those are written as null, as
    // JSON.stringify writes them, so that no value is ever left out.
    void number(double value);
    void string(std::string_view text);
    void key(std::string_view name) { string(name); }
    void start_object() { m_writer.StartObject(); }
    void end_object() { m_writer.EndObject(); }
    void start_array() { m_writer.StartArray(); }
    void end_array() { m_writer.EndArray(); }
    // A parsed value, written out again. Parsed arguments nest no deeper
    // than the reader's bound (json_text.h), which bounds this walk too.
    void value(const rapidjson::Value& value);

    std::string take() { return std::string(m_buffer.GetString(), m_buffer.GetSize()); }

private:
    rapidjson::StringBuffer m_buffer;
    rapidjson::Writer<rapidjson::StringBuffer> m_writer;
};

// The compact JSON that `write` produces through a JsonWriter.
template <typename Write>
std::string write_json(Write&& write)
{
    JsonWriter writer;
    write(writer);
    return writer.take();
}

std::string json_string(std::string_view text);
std::string json_count(std::uint64_t value);
inline std::string json_bool(bool value)
{
    return value ? "true" : "false";
}
inline std::string json_null()
{
    return "null";
}

}  // namespace orvek::shell
