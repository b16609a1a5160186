/*
 * Gives four kinds of refusal a common shape: an enum value to branch on and a fixed sentence
 * passed to Error when the object is built. Equality looks at the kind alone, which is enough
 * because the text follows entirely from it. The types share no state and can be thrown or
 * compared independently of each other.
 */
#pragma once

// Refusals of neighbouring features that project commands and the removal
// guards raise. Each carries the sentence the user reads as its description.

#include "core/util/Errors.h"

namespace corvel {

// A goal acceptance holds the project; project commands wait for it.
class GoalAcceptanceError : public Error
{
public:
    enum class Kind { wrongTask, workStillActive, missingSnapshot, snapshotTooOld, checksNotPassed, approvalNotCurrent };
    // The default kind is the general "wait" refusal, so a caller with no finer reason can throw
    // the error without an argument.
    explicit GoalAcceptanceError(Kind kind = Kind::workStillActive) : Error(sentence(kind)), m_kind(kind) { }
    Kind kind() const noexcept { return m_kind; }
    friend bool operator==(const GoalAcceptanceError &a, const GoalAcceptanceError &b) { return a.m_kind == b.m_kind; }

private:
    // The switch has no default branch, so a compiler that checks enum switches can point out a
    // new Kind that has no sentence yet. The empty string after it is reached only by a value
    // outside the enumerators.
    static QString sentence(Kind kind)
    {
        switch (kind) {
        case Kind::wrongTask: return QStringLiteral("Open the task that executed this goal.");
        case Kind::workStillActive: return QStringLiteral("Wait for the current work to finish.");
        case Kind::missingSnapshot: return QStringLiteral("Capture the completed changes first.");
        case Kind::snapshotTooOld: return QStringLiteral("Recapture changes after this goal's execution.");
        case Kind::checksNotPassed: return QStringLiteral("Run checks on this snapshot and resolve any failure.");
        case Kind::approvalNotCurrent: return QStringLiteral("Review and approve the current snapshot first.");
        }
        return QString();
    }
    Kind m_kind;
};

// Approved-plan work that a chat, task or project removal must not cut off.
class PlanHandoffError : public Error
{
public:
    enum class Kind { changedOwner, turnBusy, runtimeUnavailable, ownerInUse, missingPlan };
    // Defined below the classes because its sentences are chosen by a lambda inside the
    // initializer list.
    explicit PlanHandoffError(Kind kind);
    Kind kind() const noexcept { return m_kind; }
    friend bool operator==(const PlanHandoffError &a, const PlanHandoffError &b) { return a.m_kind == b.m_kind; }

private:
    Kind m_kind;
};

// A routine still runs in the project.
class RoutineOwnershipError : public Error
{
public:
    enum class Kind { projectInUse };
    // With a single kind the sentence is fixed here. Adding a second kind means choosing the text
    // by kind, as GoalAcceptanceError does, or both would read the same.
    explicit RoutineOwnershipError(Kind kind = Kind::projectInUse)
        : Error(QStringLiteral("A routine is still running in this project. Wait for it to finish or stop it before "
                               "removing the project.")),
          m_kind(kind) { }
    Kind kind() const noexcept { return m_kind; }
    friend bool operator==(const RoutineOwnershipError &a, const RoutineOwnershipError &b) { return a.m_kind == b.m_kind; }

private:
    Kind m_kind;
};

// The project's shell still has someone writing to it.
class ProjectTerminalLifecycleError : public Error
{
public:
    enum class Kind { shellMustCloseBeforeRemoval };
    explicit ProjectTerminalLifecycleError(Kind kind = Kind::shellMustCloseBeforeRemoval)
        : Error(QStringLiteral("Close this project's shell before removing it.")), m_kind(kind) { }
    Kind kind() const noexcept { return m_kind; }
    friend bool operator==(const ProjectTerminalLifecycleError &a, const ProjectTerminalLifecycleError &b)
    {
        return a.m_kind == b.m_kind;
    }

private:
    Kind m_kind;
};

// A function defined in a header outside its class must be inline, or two sources including it
// would clash at link time. The lambda captures the parameter rather than m_kind, because the base
// class is built first and m_kind has no value yet at that point.
inline PlanHandoffError::PlanHandoffError(Kind kind)
    : Error([kind] {
          switch (kind) {
          case Kind::changedOwner:
              return QStringLiteral("The approved plan's task changed before dispatch. Open its original task and "
                                    "inspect the handoff.");
          case Kind::turnBusy:
              return QStringLiteral("Another turn is starting or running. Wait for it to finish before retrying "
                                    "this plan.");
          case Kind::runtimeUnavailable:
              return QStringLiteral("The runtime disconnected before execution started. Reconnect and retry from "
                                    "this task.");
          case Kind::ownerInUse:
              return QStringLiteral("This task has approved-plan work to reconcile. Open it to inspect its goal "
                                    "before deleting the chat or project.");
          case Kind::missingPlan:
              return QStringLiteral("The approved plan text is missing. Inspect the goal before sending any "
                                    "execution turn.");
          }
          return QString();
      }()),
      m_kind(kind)
{
}

} // namespace corvel
