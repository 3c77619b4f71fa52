// Sizes and positions as the window and webview modules answer them.
#pragma once

#include "shell/bridge/json_write.h"

namespace orvek::shell::modules {

inline void write_size(JsonWriter& w, int width, int height)
{
    w.start_object();
    w.key("width");
    w.integer(width);
    w.key("height");
    w.integer(height);
    w.end_object();
}

inline void write_position(JsonWriter& w, int x, int y)
{
    w.start_object();
    w.key("x");
    w.integer(x);
    w.key("y");
    w.integer(y);
    w.end_object();
}

}  // namespace orvek::shell::modules
