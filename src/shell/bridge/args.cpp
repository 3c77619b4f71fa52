#include "shell/bridge/args.h"

#include "shell/bridge/json_text.h"

namespace orvek::shell {

Result<const rapidjson::Value*> find_argument(const Call& call, std::string_view key)
{
    if (call.args.is_bytes())
        return make_error(raw_bytes_text(call.command, key));
    if (call.args.arguments)
        return call.args.arguments->find_member(key);
    const rapidjson::Value& arguments = *call.args.json;
    if (!arguments.IsObject())
        return static_cast<const rapidjson::Value*>(nullptr);
    const auto member = find_key(arguments, key);
    if (member == arguments.MemberEnd())
        return static_cast<const rapidjson::Value*>(nullptr);
    return &member->value;
}

// The member `key`, which must be there: absent is a missing argument, and
// raw bytes have no members at all. Null is left to the kind, for which it
// is the wrong type.
namespace {

Result<const rapidjson::Value*> required_argument(const Call& call, std::string_view key)
{
    auto found = find_argument(call, key);
    if (found && *found == nullptr)
        return make_error(missing_argument_text(call.command, key));
    return found;
}

}  // namespace

Result<RequiredStringView::Value> RequiredStringView::decode(const Call& call) const
{
    auto found = required_argument(call, key);
    if (!found)
        return std::move(found).take_error();
    const rapidjson::Value* value = *found;
    if (!value->IsString())
        return make_error(wrong_type_text(call.command, key, Expected::String));
    return std::string_view(value->GetString(), value->GetStringLength());
}

Result<RequiredString::Value> RequiredString::decode(const Call& call) const
{
    auto view = RequiredStringView{key}.decode(call);
    if (!view)
        return std::move(view).take_error();
    return std::string(*view);
}

Result<OptionalString::Value> OptionalString::decode(const Call& call) const
{
    auto found = find_argument(call, key);
    if (!found)
        return std::move(found).take_error();
    const rapidjson::Value* value = *found;
    if (value == nullptr || value->IsNull())
        return Value();
    if (!value->IsString())
        return make_error(wrong_type_text(call.command, key, Expected::String));
    return Value(std::string(value->GetString(), value->GetStringLength()));
}

Result<OptionalNumber::Value> OptionalNumber::decode(const Call& call) const
{
    auto found = find_argument(call, key);
    if (!found)
        return std::move(found).take_error();
    const rapidjson::Value* value = *found;
    if (value == nullptr || value->IsNull())
        return fallback;
    // Integers convert straight to float, which rounds to nearest once; going
    // through double first could round twice for values beyond 2^53. Doubles
    // beyond the float range become an infinity of their sign, which is the
    // nearest float under IEEE rounding. "-0" is read as the integer zero and
    // so gives +0; "-0.0" is a double and keeps its sign.
    if (value->IsUint64())
        return static_cast<float>(value->GetUint64());
    if (value->IsInt64())
        return static_cast<float>(value->GetInt64());
    if (value->IsDouble())
        return static_cast<float>(value->GetDouble());
    return make_error(wrong_type_text(call.command, key, Expected::Number));
}

Result<OptionalCount::Value> OptionalCount::decode(const Call& call) const
{
    auto found = find_argument(call, key);
    if (!found)
        return std::move(found).take_error();
    const rapidjson::Value* value = *found;
    if (value == nullptr || value->IsNull())
        return Value();
    if (value->IsUint64())
        return Value(value->GetUint64());
    // What is left of the integers is negative. A negative beyond 64 bits is
    // a double to the JSON reader and falls to the wrong type below.
    if (value->IsInt64())
        return make_error(invalid_value_text(call.command, key));
    return make_error(wrong_type_text(call.command, key, Expected::Count));
}

Result<RequiredCount::Value> RequiredCount::decode(const Call& call) const
{
    auto count = OptionalCount{key}.decode(call);
    if (!count)
        return std::move(count).take_error();
    if (*count)
        return **count;
    // Absent and null part ways here, as they do for a required string.
    auto found = find_argument(call, key);
    if (*found == nullptr)
        return make_error(missing_argument_text(call.command, key));
    return make_error(wrong_type_text(call.command, key, Expected::Count));
}

Result<RequiredStringList::Value> RequiredStringList::decode(const Call& call) const
{
    auto found = required_argument(call, key);
    if (!found)
        return std::move(found).take_error();
    const rapidjson::Value* value = *found;
    if (!value->IsArray())
        return make_error(wrong_type_text(call.command, key, Expected::StringList));
    Value list;
    list.reserve(value->Size());
    for (const auto& item : value->GetArray()) {
        if (!item.IsString())
            return make_error(wrong_type_text(call.command, key, Expected::StringList));
        list.emplace_back(item.GetString(), item.GetStringLength());
    }
    return list;
}

Result<RequiredBool::Value> RequiredBool::decode(const Call& call) const
{
    auto found = required_argument(call, key);
    if (!found)
        return std::move(found).take_error();
    const rapidjson::Value* value = *found;
    if (!value->IsBool())
        return make_error(wrong_type_text(call.command, key, Expected::Boolean));
    return value->GetBool();
}

Result<OptionalInteger::Value> OptionalInteger::decode(const Call& call) const
{
    auto found = find_argument(call, key);
    if (!found)
        return std::move(found).take_error();
    const rapidjson::Value* value = *found;
    if (value == nullptr || value->IsNull())
        return Value();
    // Integers beyond 64 bits are doubles to the JSON reader: the wrong type,
    // as for a count. Unsigned integers above the signed range are past any
    // bound this kind is given.
    const bool integer = value->IsInt64() || value->IsUint64();
    if (!integer)
        return make_error(wrong_type_text(call.command, key, Expected::Integer));
    if (value->IsInt64() && value->GetInt64() >= least && value->GetInt64() <= most)
        return Value(value->GetInt64());
    return make_error(invalid_value_text(call.command, key, Expected::Integer) + " from " + std::to_string(least) +
                      " to " + std::to_string(most));
}

Result<RequiredByteArray::Value> RequiredByteArray::decode(const Call& call) const
{
    // Bytes the reader kept packed are all from 0 to 255: only their number
    // is left to check.
    if (!call.args.is_bytes() && call.args.arguments) {
        if (const auto* packed = call.args.arguments->find_packed_bytes(key)) {
            if (packed->size() > most)
                return make_error(too_many_items_text(call.command, key, most));
            return *packed;
        }
    }
    auto found = required_argument(call, key);
    if (!found)
        return std::move(found).take_error();
    const rapidjson::Value* value = *found;
    if (!value->IsArray())
        return make_error(wrong_type_text(call.command, key, Expected::ByteArray));
    if (value->Size() > most)
        return make_error(too_many_items_text(call.command, key, most));
    Value bytes;
    bytes.reserve(value->Size());
    for (const auto& item : value->GetArray()) {
        if (item.IsUint()) {
            if (item.GetUint() > 255)
                return make_error(invalid_value_text(call.command, key, Expected::ByteArray));
            bytes.push_back(static_cast<std::uint8_t>(item.GetUint()));
        } else if (item.IsInt64() || item.IsUint64()) {
            // Integers of 64 bits past a byte, or negative.
            return make_error(invalid_value_text(call.command, key, Expected::ByteArray));
        } else {
            return make_error(wrong_type_text(call.command, key, Expected::ByteArray));
        }
    }
    return bytes;
}

Result<RequiredValue::Value> RequiredValue::decode(const Call& call) const
{
    auto found = find_argument(call, key);
    if (!found)
        return std::move(found).take_error();
    if (*found == nullptr || (*found)->IsNull())
        return make_error(missing_argument_text(call.command, key));
    return *found;
}

Result<OptionalValue::Value> OptionalValue::decode(const Call& call) const
{
    return find_argument(call, key);
}

}  // namespace orvek::shell
