// The JSON text of a page's call: repairs before it is parsed, and the
// bounded parse itself.
#pragma once

#include <cstddef>
#include <string>

#include <rapidjson/document.h>

namespace orvek::shell {

// Bytes of spare capacity a text needs after its end for the JSON reader,
// whose vector loads may run up to 15 bytes past the end of what it reads.
inline constexpr std::size_t json_padding = 16;

// JavaScript strings may hold lone surrogates (a text cut between the two
// halves of a pair), which JSON.stringify writes as "\ud83d" escapes and
// which no UTF-8 string can carry. Each such escape becomes "\ufffd", the
// replacement character, as the web platform does when it turns a string
// into scalar values. The text keeps its length; nothing else changes.
void replace_lone_surrogate_escapes(std::string& json);

// How deeply arrays and objects may nest in the arguments of a call. Nothing
// the shell or the program takes needs more than a few levels; the bound is
// there so that everything that walks a parsed value (the writer that sends
// an event's payload on, above all) walks a bounded depth.
inline constexpr unsigned max_json_depth = 512;

// Parses the JSON text of a call's arguments in place (the strings of
// `document` point into `json`, which must outlive it), without recursion
// and without going deeper than max_json_depth. Answers false, leaving
// `document` null, for text that is not JSON and for text nested deeper
// than the bound; either way nothing of the text is kept. `json` must have
// json_padding bytes of spare capacity.
bool parse_call_arguments(std::string& json, rapidjson::Document& document);

}  // namespace orvek::shell
