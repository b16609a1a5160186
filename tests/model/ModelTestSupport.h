#pragma once

#include "core/prefs/PreferenceStore.h"
#include "core/util/Clock.h"
#include "model/CorvelModel.h"

#include <memory>
#include <vector>

namespace corvel::test {

// A model on an in-memory preference domain and a manual clock.
struct ModelFixture
{
    explicit ModelFixture(std::unique_ptr<PreferenceStore> prefsIn = std::make_unique<PreferenceStore>(QString()))
        : prefs(std::move(prefsIn))
        , model(std::make_unique<CorvelModel>(CorvelModelEnvironment{ prefs.get(), &clock }))
    {
    }

    ManualClock clock;
    std::unique_ptr<PreferenceStore> prefs;
    std::unique_ptr<CorvelModel> model;
};

// Records every announcement of a model's registrar, in order, as
// "will:<field>" and "did:<field>".
class ChangeLog
{
public:
    explicit ChangeLog(const CorvelModel &model)
    {
        QObject::connect(&model.registrar(), &ObservationRegistrar::fieldWillChange, &model.registrar(), [this](int key) {
            events.push_back("will:" + std::string(CorvelModel::fieldName(CorvelModel::Field(key))));
        });
        QObject::connect(&model.registrar(), &ObservationRegistrar::fieldDidChange, &model.registrar(), [this](int key) {
            events.push_back("did:" + std::string(CorvelModel::fieldName(CorvelModel::Field(key))));
        });
    }

    int didCount(const std::string &field) const
    {
        int n = 0;
        for (const auto &e : events)
            n += e == "did:" + field;
        return n;
    }
    void clear() { events.clear(); }

    std::vector<std::string> events;
};

} // namespace corvel::test
