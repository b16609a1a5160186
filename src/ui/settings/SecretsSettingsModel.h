#pragma once

#include "ui/settings/SecretSaveDraft.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QVariantList>
#include <QtQml/qqmlregistration.h>

namespace corvel {

class CorvelModel;

/**
 * Everything the settings screen's "Secrets" section shows and does: the
 * stored names with their row actions, the add form (through a save draft),
 * and the chat-history scan. Holds no secret values: the typed value lives in
 * the draft, stored values in the keyring.
 *
 * Every text property notifies through changed(), which follows the model
 * fields and the draft it reads.
 */
class SecretsSettingsModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the settings screen")
    Q_PROPERTY(QString introduction READ introduction CONSTANT)
    Q_PROPERTY(QString historyExplanationText READ historyExplanationText CONSTANT)
    Q_PROPERTY(QString storedCount READ storedCount NOTIFY changed)
    Q_PROPERTY(QString statusLine READ statusLine NOTIFY changed)
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
    Q_PROPERTY(bool showClearStaged READ showClearStaged NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString saveButtonTitle READ saveButtonTitle NOTIFY changed)
    Q_PROPERTY(bool saveEnabled READ saveEnabled NOTIFY changed)
    Q_PROPERTY(QString noticeText READ noticeText NOTIFY changed)
    Q_PROPERTY(bool noticeIsError READ noticeIsError NOTIFY changed)
    Q_PROPERTY(bool historyBusy READ historyBusy NOTIFY changed)
    Q_PROPERTY(QString scanButtonTitle READ scanButtonTitle NOTIFY changed)
    Q_PROPERTY(QString exposureLine READ exposureLine NOTIFY changed)
    Q_PROPERTY(bool exposureIsWarning READ exposureIsWarning NOTIFY changed)
    Q_PROPERTY(QString redactButtonTitle READ redactButtonTitle NOTIFY changed)
    Q_PROPERTY(QString historyNotice READ historyNotice NOTIFY changed)
    Q_PROPERTY(SecretSaveDraft *draft READ draft CONSTANT)

public:
    SecretsSettingsModel(CorvelModel &model, SecretSaveDraft *draft = nullptr, QObject *parent = nullptr);

    static const QString introductionText;
    static const QString historyExplanation;
    QString introduction() const { return introductionText; }
    QString historyExplanationText() const { return historyExplanation; }
    QString storedCount() const;
    // Empty when no status line shows.
    QString statusLine() const;
    // One map per stored name: name, reference, staged.
    QVariantList rows() const;
    bool showClearStaged() const;
    QString errorText() const;
    bool busy() const;
    QString saveButtonTitle() const;
    bool saveEnabled() const;
    // Empty when the draft's notice is not shown.
    QString noticeText() const;
    bool noticeIsError() const;
    bool historyBusy() const { return m_historyBusy; }
    QString scanButtonTitle() const;
    // Empty without a scan result.
    QString exposureLine() const;
    bool exposureIsWarning() const;
    // Empty when no redact button shows.
    QString redactButtonTitle() const;
    QString historyNotice() const;
    SecretSaveDraft *draft() const { return m_draft; }

    Q_INVOKABLE void refresh();
    Q_INVOKABLE void stage(const QString &name);
    Q_INVOKABLE void remove(const QString &name);
    Q_INVOKABLE void clearStaged();
    Q_INVOKABLE void saveSecret();
    Q_INVOKABLE void scanHistory();
    Q_INVOKABLE void redactHistory();

Q_SIGNALS:
    void changed();
    // A history scan or redaction started here has finished.
    void historyFinished();

private:
    QCoro::Task<void> runHistory(bool redact);
    void setHistoryBusy(bool busy);

    QPointer<CorvelModel> m_model;
    SecretSaveDraft *m_draft;
    bool m_historyBusy = false;
};

} // namespace corvel
