// A responder that records what a call was answered with, "resolve <json>"
// or "reject <text>", and how many times, into Answers that outlive it, so
// that a deferred answer, given through the responder it was handed over
// to, is recorded too.
#pragma once

#include <memory>
#include <string>

#include "shell/bridge/invoke.h"

namespace orvek::test_support {

struct Answers {
    int count = 0;
    std::string last;
};

class RecordingResponder : public shell::Responder {
public:
    explicit RecordingResponder(std::shared_ptr<Answers> answers = std::make_shared<Answers>())
        : m_answers(std::move(answers))
    {}
    const Answers& answers() const { return *m_answers; }

protected:
    void on_resolve(std::string json) override
    {
        ++m_answers->count;
        m_answers->last = "resolve " + json;
    }
    void on_reject(std::string message) override
    {
        ++m_answers->count;
        m_answers->last = "reject " + message;
    }
    std::unique_ptr<shell::Responder> on_defer() override { return std::make_unique<RecordingResponder>(m_answers); }

private:
    std::shared_ptr<Answers> m_answers;
};

}  // namespace orvek::test_support
