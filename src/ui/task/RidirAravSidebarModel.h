#pragma once

#include "core/conversation/ChatThread.h"
#include "core/records/ProjectRecord.h"

#include "model/AppNotifications.h"
#include "model/CorvelModel.h"
#include "model/RecordListModel.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <optional>

namespace corvel {

/**
 * One row of the sidebar as its delegate reads it: a project, a chat under
 * its project, or a pinned chat. Fields a kind does not show stay empty.
 */
struct SidebarRow
{
    QString kind; // "project", "chat" or "pinned"
    QString id;
    QString title;
    QString emoji;
    // As the record holds it: the identity dot bounds it by the palette.
    std::optional<qint64> colorIndex;
    bool expanded = false;
    bool folderMissing = false;
    bool revealable = false;
    QString subtitle;
    bool selected = false;
    bool pinned = false;
    QString status;
    QString lastActivity;
    QString projectName;
    QString accessibleName;

    friend bool operator==(const SidebarRow &, const SidebarRow &) = default;
};

using SidebarRowList = RecordListModel<SidebarRow>;

/**
 * The projects sidebar: the filter, which projects are expanded, the pinned
 * section, the project and chat rows, the no-match state, the one error
 * line, the delete confirmation, the rename sheet and the project menu.
 *
 * Its own state starts afresh with every instance (the compact sheet makes a
 * new one each time it opens), with the selected project expanded. Rows are
 * computed afresh on every change they follow and handed to two keyed lists
 * (`rows`, `pinnedRows`), which pass on only the rows that changed: a
 * turn starting or a chat switch touches a row or two, and every other
 * delegate stays as it is. Actions run as
 * tasks the sidebar does not keep; a failure becomes the error line with the
 * action's own lead-in.
 */
class RidirAravSidebarModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QObject *model READ modelObject WRITE setModelObject NOTIFY modelChanged)
    /** @brief The window's notification centre; the process's own when unset. */
    Q_PROPERTY(QObject *notifications READ notificationsObject WRITE setNotificationsObject NOTIFY modelChanged)
    Q_PROPERTY(QString filter READ filter WRITE setFilter NOTIFY changed)
    Q_PROPERTY(bool filterFocused READ filterFocused WRITE setFilterFocused NOTIFY changed)
    /** @brief The error line; empty for none. */
    Q_PROPERTY(QString error READ errorText NOTIFY errorChanged)
    Q_PROPERTY(bool hasProjects READ hasProjects NOTIFY changed)
    // The history is still being read: the chats fill in once it is.
    Q_PROPERTY(bool loadingChats READ loadingChats NOTIFY changed)
    Q_PROPERTY(bool showsNoMatches READ showsNoMatches NOTIFY changed)
    // The open chat's index among `rows`, or -1: the list makes rows only as
    // they scroll into view, so it is told where to scroll.
    Q_PROPERTY(int selectedChatRow READ selectedChatRow NOTIFY selectedChatRowChanged)
    Q_PROPERTY(QString noMatchesText READ noMatchesSentence NOTIFY changed)
    /** @brief The pinned section's rows (id, title, projectName, selected, accessibleName). */
    Q_PROPERTY(corvel::RecordListModelBase *pinnedRows READ pinnedRowList CONSTANT)
    /** @brief Project rows, each followed by its listed chats (kind "project" or "chat"). */
    Q_PROPERTY(corvel::RecordListModelBase *rows READ rowList CONSTANT)
    Q_PROPERTY(bool deleting READ deleting NOTIFY changed)
    Q_PROPERTY(QString deleteMessage READ deleteMessage NOTIFY changed)
    Q_PROPERTY(bool renaming READ renaming NOTIFY changed)
    Q_PROPERTY(QString renameHeading READ renameHeading NOTIFY changed)
    Q_PROPERTY(QString renameCurrentName READ renameCurrentName NOTIFY changed)
    Q_PROPERTY(QString renameDraft READ renameDraft WRITE setRenameDraft NOTIFY changed)
    Q_PROPERTY(bool renameEnabled READ renameEnabled NOTIFY changed)
    Q_PROPERTY(QStringList emojiChoices READ emojiChoices CONSTANT)
    Q_PROPERTY(QStringList colourNames READ colourNames CONSTANT)

public:
    explicit RidirAravSidebarModel(QObject *parent = nullptr);

    QObject *modelObject() const;
    void setModelObject(QObject *model);
    QObject *notificationsObject() const;
    void setNotificationsObject(QObject *center);
    // Where the New project buttons post; the process's centre by default.
    void setNotificationCenter(AppNotificationCenter *center);
    // The chat of the live turn while one of its approvals waits.
    std::optional<Uuid> approvalThreadID() const;

    QString filter() const { return m_filter; }
    void setFilter(const QString &text);
    bool filterFocused() const { return m_filterFocused; }
    void setFilterFocused(bool focused);
    std::optional<QString> error() const { return m_error; }
    QString errorText() const { return m_error.value_or(QString()); }
    void setError(const std::optional<QString> &text);
    const QSet<ProjectID> &expanded() const { return m_expanded; }

    bool hasProjects() const;
    bool loadingChats() const;
    bool isFiltering() const;
    QList<ProjectRecord> visibleProjects() const;
    QList<ChatThread> allThreads(const ProjectRecord &project) const;
    QList<ChatThread> threadsFor(const ProjectRecord &project) const;
    bool isExpanded(const ProjectRecord &project) const;
    QList<ChatThread> pinnedThreads() const;
    bool showsNoMatches() const;
    int selectedChatRow() const { return m_selectedChatRow; }
    static QString noMatchesText(const QString &query);
    QString noMatchesSentence() const { return noMatchesText(m_filter); }
    // The rows as computed now from the model and the sidebar's own state.
    QList<SidebarRow> computePinnedRows() const;
    QList<SidebarRow> computeRows() const;
    SidebarRowList *pinnedRowList() const { return m_pinnedRows; }
    SidebarRowList *rowList() const { return m_rows; }

    bool deleting() const { return m_deletingThread.has_value(); }
    QString deleteMessage() const;
    bool renaming() const { return m_renamingProject || m_renamingThread; }
    QString renameHeading() const;
    QString renameCurrentName() const;
    QString renameDraft() const { return m_renameDraft; }
    void setRenameDraft(const QString &text);
    bool renameEnabled() const { return !m_renameDraft.trimmed().isEmpty(); }
    static QStringList emojiChoices();
    static QStringList colourNames();

    Q_INVOKABLE void openProjectFolder();
    Q_INVOKABLE void clearSearch();
    // A click on a project row: selects it when needed, flips its expansion.
    Q_INVOKABLE void clickProject(const QString &projectID);
    Q_INVOKABLE void newChat(const QString &projectID);
    Q_INVOKABLE void openChat(const QString &threadID);
    Q_INVOKABLE void setPinned(const QString &threadID, bool pinned);
    Q_INVOKABLE void askToDelete(const QString &threadID);
    Q_INVOKABLE void confirmDelete();
    Q_INVOKABLE void cancelDelete();
    Q_INVOKABLE void renameProject(const QString &projectID);
    Q_INVOKABLE void renameChat(const QString &threadID);
    Q_INVOKABLE void commitRename();
    Q_INVOKABLE void clearRename();
    // The project menu. An empty emoji or a negative index clears the pick.
    Q_INVOKABLE void setEmoji(const QString &projectID, const QString &emoji);
    Q_INVOKABLE void setColour(const QString &projectID, int index);
    Q_INVOKABLE void copyPath(const QString &projectID);
    Q_INVOKABLE void locateFolder(const QString &projectID);
    Q_INVOKABLE void showInFileManager(const QString &projectID);
    Q_INVOKABLE void openTerminalHere(const QString &projectID);
    Q_INVOKABLE void copyTranscript(const QString &threadID);
    Q_INVOKABLE void removeProject(const QString &projectID);
    Q_INVOKABLE void openProjectMemory(const QString &projectID);

Q_SIGNALS:
    void modelChanged();
    void changed();
    void selectedChatRowChanged();
    // The open chat is another chat, or its row has just come into the
    // list: the list shows it. A row that only moves (a reply taking a chat
    // to the top of its project) leaves the list where the person put it.
    void selectedChatArrived();
    void errorChanged();
    // The filter field is to take keyboard focus.
    void filterFocusRequested();
    // A chat was opened, a project selected or a chat started, successfully.
    void navigated();

private:
    std::optional<ProjectRecord> project(const QString &id) const;
    std::optional<ChatThread> thread(const QString &id) const;
    void startTask(QCoro::Task<void> task);
    void setAppearance(const ProjectRecord &project, std::optional<std::optional<QString>> emoji,
                       std::optional<std::optional<qint64>> colorIndex);
    QCoro::Task<void> runSelect(ProjectRecord project);
    QCoro::Task<void> runNewChat(ProjectRecord project);
    QCoro::Task<void> runOpenChat(ChatThread thread);
    QCoro::Task<void> runPin(Uuid id, bool pinned);
    QCoro::Task<void> runDelete(ChatThread thread);
    QCoro::Task<void> runRename(std::optional<ProjectRecord> project, std::optional<ChatThread> thread, QString name);
    QCoro::Task<void> runAppearance(ProjectID id, std::optional<QString> emoji, std::optional<qint64> colorIndex);
    QCoro::Task<void> runLocate(ProjectRecord project);
    QCoro::Task<void> runRemove(ProjectRecord project);
    QCoro::Task<void> runOpenMemory(ProjectRecord project);
    // Runs work; a throw becomes the error line, lead-in first.
    QCoro::Task<bool> reported(QCoro::Task<void> work, QString leadIn);
    void notifyNavigated();
    // Hands the rows as they are now to the lists, then says the sidebar changed.
    void refresh();

    QPointer<CorvelModel> m_model;
    QPointer<AppNotificationCenter> m_center;
    QString m_filter;
    bool m_filterFocused = false;
    int m_selectedChatRow = -1;
    QString m_selectedChatID;
    QSet<ProjectID> m_expanded;
    std::optional<QString> m_error;
    std::optional<ChatThread> m_deletingThread;
    std::optional<ProjectRecord> m_renamingProject;
    std::optional<ChatThread> m_renamingThread;
    QString m_renameDraft;
    SidebarRowList *m_rows;
    SidebarRowList *m_pinnedRows;
};

} // namespace corvel
