#pragma once

#include "voice/Dictation.h"

#include <QtCore/QList>

#include <memory>

namespace corvel::test {

// A capture engine the test speaks into: every start() opens a new run
// whose events the test delivers, and ends the run before it.
class ScriptedSpeechEngine : public SpeechCapturing
{
public:
    DictationStreamRef start() override
    {
        if (current)
            current->finish();
        current = std::make_shared<DictationStream>();
        ++starts;
        return current;
    }
    void stop() override
    {
        ++stops;
        if (current)
            current->finish();
    }
    // As a real engine: an input without an echo canceller is held while a
    // reply is spoken.
    bool holdInput(bool held) override
    {
        holds.append(held);
        return held && !cancelsEcho;
    }
    bool listening() const { return current && !current->isFinished(); }

    DictationStreamRef current;
    int starts = 0;
    int stops = 0;
    bool cancelsEcho = true;
    QList<bool> holds;
};

} // namespace corvel::test
