#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QVariantList>
#include <QtQml/qqmlregistration.h>

#include "model/VariantRowList.h"
#include "ui/mcp/MCPSheets.h"

#include <qcoro/qcorotask.h>

#include <map>
#include <memory>
#include <optional>

namespace corvel {

class CorvelModel;

/**
 * What the MCP connectors screen shows and does: the notice and runtime
 * cards, one section per hosted service with its accounts or its add card,
 * the other connectors, the skipped entries, the error line with its retry,
 * and the local-removal confirmation. The connector data stays in the model;
 * this object words it and forwards the screen's actions.
 *
 * Every property notifies through changed().
 */
class MCPViewModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    /** @brief The application model the screen shows. */
    Q_PROPERTY(QObject *model READ modelObject WRITE setModelObject NOTIFY changed)
    /** @brief The sentence above everything else. */
    Q_PROPERTY(QString introduction READ introduction CONSTANT)
    /** @brief The notice card's text; empty when no card shows. */
    Q_PROPERTY(QString noticeText READ noticeText NOTIFY changed)
    Q_PROPERTY(bool showReconnect READ showReconnect NOTIFY changed)
    Q_PROPERTY(bool reconnectEnabled READ reconnectEnabled NOTIFY changed)
    /** @brief "disabled", "unverified" or empty: which runtime card shows. */
    Q_PROPERTY(QString runtimeCard READ runtimeCard NOTIFY changed)
    Q_PROPERTY(QString disabledRuntimeText READ disabledRuntimeText CONSTANT)
    Q_PROPERTY(QString unverifiedRuntimeText READ unverifiedRuntimeText CONSTANT)
    Q_PROPERTY(QString unverifiedRuntimeAccessibleText READ unverifiedRuntimeAccessibleText CONSTANT)
    /** @brief One map per hosted service: preset, title, caption, endpoint,
     * credentialHint, accounts (rows), addAnotherTitle, addAnotherHelp. */
    Q_PROPERTY(QVariantList sections READ sections NOTIFY changed)
    /** @brief The sections as a list that keeps a section's delegate while
     * it changes, so a half-typed key or the focus in it survive another
     * connector's change. Each row's `modelData` is a section's map, whose
     * `accountList` holds its accounts the same way. */
    Q_PROPERTY(corvel::RecordListModelBase *sectionList READ sectionList CONSTANT)
    /** @brief The count of other connectors; empty when there are none. */
    Q_PROPERTY(QString otherCaption READ otherCaption NOTIFY changed)
    Q_PROPERTY(QString otherEmptyText READ otherEmptyText CONSTANT)
    /** @brief One map per other connector: id, name, summary, enabled. */
    Q_PROPERTY(QVariantList otherRows READ otherRows NOTIFY changed)
    /** @brief otherRows, as a list that keeps each row's delegate. */
    Q_PROPERTY(corvel::RecordListModelBase *otherRowList READ otherRowList CONSTANT)
    /** @brief The skipped-entries sentence; empty when nothing was skipped. */
    Q_PROPERTY(QString skippedText READ skippedText NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(bool showRetry READ showRetry NOTIFY changed)
    /** @brief The second account sheet. */
    Q_PROPERTY(corvel::MCPAccountSheet *accountSheet READ accountSheet CONSTANT)
    /** @brief The custom connector sheet, in add or edit mode. */
    Q_PROPERTY(corvel::MCPCustomSheet *customSheet READ customSheet CONSTANT)
    /** @brief The connector whose local removal waits for confirmation. */
    Q_PROPERTY(QString pendingLocalRemovalID READ pendingLocalRemovalID NOTIFY changed)

public:
    explicit MCPViewModel(QObject *parent = nullptr);
    explicit MCPViewModel(CorvelModel &model, QObject *parent = nullptr);

    QObject *modelObject() const;
    void setModelObject(QObject *model);

    static const QString introductionText;
    static const QString disabledRuntime;
    static const QString unverifiedRuntime;
    static const QString unverifiedRuntimeAccessible;
    static const QString otherEmpty;

    QString introduction() const { return introductionText; }
    QString noticeText() const;
    bool showReconnect() const;
    bool reconnectEnabled() const;
    QString runtimeCard() const;
    QString disabledRuntimeText() const { return disabledRuntime; }
    QString unverifiedRuntimeText() const { return unverifiedRuntime; }
    QString unverifiedRuntimeAccessibleText() const { return unverifiedRuntimeAccessible; }
    QVariantList sections() const;
    QString otherCaption() const;
    QString otherEmptyText() const { return otherEmpty; }
    QVariantList otherRows() const;
    RecordListModelBase *sectionList() { return &m_sectionList; }
    RecordListModelBase *otherRowList() { return &m_otherRowList; }
    QString skippedText() const;
    QString errorText() const;
    bool showRetry() const;
    QString pendingLocalRemovalID() const { return m_pendingLocalRemovalID.value_or(QString()); }

    // The check, then the startup report of the active chat's session.
    Q_INVOKABLE void shown();
    Q_INVOKABLE void dismissNotice();
    Q_INVOKABLE void retryCheck();
    Q_INVOKABLE void reconnect();
    Q_INVOKABLE void addPreset(const QString &rawPreset);
    Q_INVOKABLE void setEnabled(const QString &id, bool enabled);
    Q_INVOKABLE void askRemoveLocally(const QString &id);
    Q_INVOKABLE void confirmRemoveLocally();
    Q_INVOKABLE void cancelRemoveLocally();
    // "Remove": signs the agent CLI out first when asked.
    Q_INVOKABLE void removeConnector(const QString &id, bool revokeOAuth);
    // "Add a connector…".
    Q_INVOKABLE void addCustomConnector();

    MCPAccountSheet *accountSheet() { return &m_accountSheet; }
    MCPCustomSheet *customSheet() { return &m_customSheet; }

    // Whether any connector is enabled and no session has reported on the
    // current configuration yet.
    static bool needsFreshSession(const CorvelModel &model);

Q_SIGNALS:
    void changed();
    // The person's own add, switch, removal or edit was refused and the
    // error line now says why. A line the connector check fills on its own
    // does not emit this: the screen moves for what the person did only.
    void refusalShown();

private:
    QCoro::Task<void> runShown();
    QCoro::Task<void> runReconnect();
    QCoro::Task<void> runAddPreset(QString raw);
    QCoro::Task<void> runSetEnabled(QString id, bool enabled);
    QCoro::Task<void> runRemove(QString id, bool revokeOAuth);
    QVariantMap rowOf(const MCPConnector &connector) const;
    void refreshLists();

    QPointer<CorvelModel> m_model;
    std::optional<QString> m_pendingLocalRemovalID;
    MCPAccountSheet m_accountSheet;
    MCPCustomSheet m_customSheet;
    VariantRowList m_sectionList{ QStringLiteral("preset") };
    VariantRowList m_otherRowList{ QStringLiteral("id") };
    // By preset; made with the screen, so a section's map holds a list that
    // stays the same object while its accounts change.
    std::map<QString, std::unique_ptr<VariantRowList>> m_accountLists;
};

} // namespace corvel
