// The decoding kinds, as the command table names them. They are the shell's
// own, shared with its built-in modules, so that a page gets the same
// argument errors from both.
#pragma once

#include "shell/args.h"

namespace orvek::commands {

using shell::AppParam;
using shell::Call;
using shell::Expected;
using shell::find_argument;
using shell::invalid_value_text;
using shell::missing_argument_text;
using shell::missing_state_text;
using shell::OnlyWhen;
using shell::OptionalCount;
using shell::OptionalNumber;
using shell::OptionalString;
using shell::raw_bytes_text;
using shell::RequiredString;
using shell::RequiredStringView;
using shell::StateParam;
using shell::wrong_type_text;

}  // namespace orvek::commands
