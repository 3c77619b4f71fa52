// How a command or operation whose answer comes later hands it over.
#pragma once

#include <functional>

namespace orvek::shell {

// A callback that a deferred command calls exactly once, from the main loop,
// when its work has finished, with what a synchronous command would have
// returned; a command whose result is null calls it with nothing. Dropped
// without being called, the page's call is rejected with the shell's text
// for a command that gave no answer.
template <typename Output>
struct AnswerOf {
    using Type = std::function<void(Output)>;
};

template <>
struct AnswerOf<void> {
    using Type = std::function<void()>;
};

template <typename Output>
using Answer = typename AnswerOf<Output>::Type;

}  // namespace orvek::shell
