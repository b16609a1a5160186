#pragma once
#include "core/skills/HostSkills.h"
#include "core/skills/SkillRecords.h"
#include "core/util/Uuid.h"
#include <variant>

namespace corvel {

// A change to the agent CLI's own skills that waits for the user's
// confirmation; the model holds at most one.
struct HostChangeRequest
{
    struct SetEnabled
    {
        HostSkill skill;
        bool enabled = false;
    };
    struct Install
    {
        SkillRevision revision;
    };
    using Kind = std::variant<SetEnabled, Install>;

    HostChangeRequest(Kind k, QString t, QString m, QString c)
        : id(Uuid::create()), kind(std::move(k)), title(std::move(t)), message(std::move(m)), confirmLabel(std::move(c)) { }

    Uuid id;
    Kind kind;
    QString title;
    QString message;
    QString confirmLabel;

    // A request is its id: each staging makes a new one.
    friend bool operator==(const HostChangeRequest &a, const HostChangeRequest &b) { return a.id == b.id; }
};

using SkillRevisionList = QList<SkillRevision>;
using OptHostChangeRequest = std::optional<HostChangeRequest>;

} // namespace corvel
