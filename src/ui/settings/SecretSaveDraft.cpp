/*
 * Runs a form's secret changes as coroutines, one at a time, and turns their outcome into the line
 * under the form. Both save() and runMutation() refuse while the busy flag is up; otherwise they
 * raise it, clear the old notice and hand a coroutine to startViewWork. The coroutine may outlive
 * the draft, so after its wait it checks a guarded pointer before it touches a member. It then
 * sets a notice if there is something to tell, lowers the flag and emits mutationFinished() last.
 */
#include "ui/settings/SecretSaveDraft.h"

#include "core/util/Text.h"
#include "core/util/Uuid.h"
#include "model/AwaitedFailure.h"
#include "model/CorvelModel.h"
#include "model/secrets/SecretErrors.h"

#include <QtCore/QPointer>

namespace corvel {

SecretSaveDraft::SecretSaveDraft(QString initialName, QObject *parent) : QObject(parent), m_nameDraft(std::move(initialName)) { }

void SecretSaveDraft::setNameDraft(const QString &text)
{
    if (m_nameDraft == text)
        return;
    m_nameDraft = text;
    Q_EMIT nameDraftChanged();
}

void SecretSaveDraft::setValueDraft(const QString &text)
{
    if (m_valueDraft == text)
        return;
    m_valueDraft = text;
    Q_EMIT valueDraftChanged();
}

// Text and error flag share one signal, so both are compared: the same words turning from notice
// to error must still notify.
void SecretSaveDraft::setNotice(const std::optional<QString> &notice, bool isError)
{
    if (m_notice == notice && m_noticeIsError == isError)
        return;
    m_notice = notice;
    m_noticeIsError = isError;
    Q_EMIT noticeChanged();
}

void SecretSaveDraft::setMutationBusy(bool busy)
{
    if (m_mutationBusy == busy)
        return;
    m_mutationBusy = busy;
    Q_EMIT mutationBusyChanged();
}

bool SecretSaveDraft::save(CorvelModel &model, const std::optional<QString> &fixedName,
                           const std::optional<QString> &successNotice)
{
    if (m_mutationBusy)
        return false;
    // Name and value are copied here, so typing during the save cannot alter what is stored. A
    // fixed name wins over the typed one.
    const QString name = fixedName.value_or(m_nameDraft);
    const QString value = m_valueDraft;
    // Only the name is trimmed for this test: a name of two spaces is refused, a value of one
    // space is accepted.
    if (text::trimmed(name).isEmpty() || value.isEmpty())
        return false;
    setMutationBusy(true);
    // Keeping the old error flag means that clearing an already empty notice emits nothing.
    setNotice(std::nullopt, m_noticeIsError);
    startViewWork(&model, runSave(&model, name, value, fixedName, successNotice));
    return true;
}

// The strings are taken by value because the coroutine goes on after save() has returned, when
// references to its locals would dangle.
QCoro::Task<void> SecretSaveDraft::runSave(CorvelModel *model, QString name, QString value,
                                           std::optional<QString> fixedName, std::optional<QString> successNotice)
{
    QPointer<SecretSaveDraft> self(this);
    QPointer<CorvelModel> owner(model);
    auto saving = catchingFailure(model->setSecret(name, value, CommandOrigin::Toolbar, Uuid::create()));
    // The failure comes back as a value, so the check for a deleted draft stands before both
    // outcomes.
    const std::exception_ptr failure = (co_await saving).failure;
    if (!self)
        co_return;
    if (failure) {
        QString line;
        try {
            std::rethrow_exception(failure);
        } catch (const SecretMutationInProgress &refused) {
            line = refused.message();
        } catch (...) {
            // The model's own error text is preferred. SecretsSettingsModel::noticeText() hides a
            // notice equal to it, so the section does not show the same line twice.
            line = owner && owner->secretsError() ? *owner->secretsError()
                                                  : QStringLiteral("Could not save the secret. Check access to the keyring and retry.");
        }
        setNotice(line, true);
    } else {
        // Compares the fields with what was sent: if "abc" was saved and the field now holds
        // "abcd", this is true and the newer typing is kept. With a fixed name the name field is
        // not compared.
        const bool changed = (!fixedName && m_nameDraft != name) || m_valueDraft != value;
        const bool unavailable = owner && owner->secretListUnavailable();
        QString line;
        if (changed && unavailable)
            line = QStringLiteral("Previous entry saved, but keyring status could not be verified. Current entry has "
                                  "unsaved changes.");
        else if (changed)
            line = QStringLiteral("Previous entry saved. Current entry has unsaved changes.");
        else if (unavailable)
            line = QStringLiteral("The keyring accepted the save, but the list could not be refreshed. Your entry is kept; "
                                  "verify before saving again.");
        else {
            // The fields are emptied only here, once nothing was typed meanwhile and the list is
            // available.
            line = successNotice.value_or(QStringLiteral("Saved secret://") + name + QStringLiteral(" in the keyring."));
            setNameDraft(fixedName.value_or(QString()));
            setValueDraft(QString());
        }
        setNotice(line, unavailable);
    }
    setMutationBusy(false);
    Q_EMIT mutationFinished();
}

bool SecretSaveDraft::runMutation(CorvelModel *model, std::function<QCoro::Task<void>()> operation)
{
    if (m_mutationBusy)
        return false;
    setMutationBusy(true);
    setNotice(std::nullopt, m_noticeIsError);
    startViewWork(model, runOperation(std::move(operation)));
    return true;
}

// The operation is held by value for the whole run: a lambda coroutine reads its captures from the
// lambda object, which must live until the coroutine ends.
QCoro::Task<void> SecretSaveDraft::runOperation(std::function<QCoro::Task<void>()> operation)
{
    QPointer<SecretSaveDraft> self(this);
    std::optional<QString> refusal;
    try {
        auto running = operation();
        co_await running;
    } catch (const SecretMutationInProgress &refused) {
        refusal = refused.message();
    } catch (...) {
        // The model reports ordinary failures through its own fields.
    }
    if (!self)
        co_return;
    // Other failures leave the notice empty; a refusal is shown here.
    if (refusal)
        setNotice(refusal, true);
    setMutationBusy(false);
    Q_EMIT mutationFinished();
}

} // namespace corvel
