#pragma once

#include <QtCore/QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace corvel {

class CorvelModel;

/**
 * The model operations the quit sequence runs, in the order it runs them.
 * Each belongs to the feature that owns the work it stops.
 */
class QuitOperations
{
public:
    virtual ~QuitOperations() = default;

    // False while pull-request recovery data is in use; true sets the quit under way.
    virtual bool beginQuitIfNoPRPublication() = 0;
    virtual std::optional<QString> prQuitBlockReason() = 0;
    // Throws when the pull-request state could not be saved.
    virtual QCoro::Task<void> flushPRPublicationForQuit() = 0;
    virtual QCoro::Task<bool> shutdownTerminalsAndWait(double timeoutSeconds) = 0;
    virtual void resumeAfterFailedTerminalQuit() = 0;
    virtual QCoro::Task<bool> cancelAllMCPAuth() = 0;
    virtual void cancelConnectMuseWork() = 0;
    virtual QCoro::Task<bool> cancelRunningRoutines() = 0;
    virtual void endTalk() = 0;
    virtual void setDictation(bool on) = 0;
    // Reports its own failure (a line on standard error and a notice for the next launch).
    virtual void flushForQuit() = 0;
    virtual QCoro::Task<bool> shutdownRuntimeBounded(double seconds) = 0;
};

// The quit operations over the application's model.
class ModelQuitOperations : public QuitOperations
{
public:
    explicit ModelQuitOperations(CorvelModel &model) : m_model(model) { }

    bool beginQuitIfNoPRPublication() override;
    std::optional<QString> prQuitBlockReason() override;
    QCoro::Task<void> flushPRPublicationForQuit() override;
    QCoro::Task<bool> shutdownTerminalsAndWait(double timeoutSeconds) override;
    void resumeAfterFailedTerminalQuit() override;
    QCoro::Task<bool> cancelAllMCPAuth() override;
    void cancelConnectMuseWork() override;
    QCoro::Task<bool> cancelRunningRoutines() override;
    void endTalk() override;
    void setDictation(bool on) override;
    void flushForQuit() override;
    QCoro::Task<bool> shutdownRuntimeBounded(double seconds) override;

private:
    CorvelModel &m_model;
};

} // namespace corvel
