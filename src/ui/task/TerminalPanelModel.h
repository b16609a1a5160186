#pragma once

#include "model/shells/ProjectTerminalSession.h"

#include <QtCore/QAbstractListModel>
#include <QtCore/QPointer>
#include <QtQml/qqmlregistration.h>

namespace corvel {

/**
 * The shell panel of one project: its lines as rows, the header's state and
 * the actions the panel's buttons and command field call. It keeps nothing
 * of its own; everything follows the observed session.
 *
 * Rows change precisely: the session evicts from the front and appends at
 * the end, and only the waiting notice changes its text in place.
 */
class TerminalPanelModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT

    /** @brief The observed ProjectTerminalSession; none shows an empty panel. */
    Q_PROPERTY(QObject *session READ sessionObject WRITE setSessionObject NOTIFY sessionChanged)
    /** @brief The shell process runs: the indicator is green and Stop is enabled. */
    Q_PROPERTY(bool running READ running NOTIFY stateChanged)
    /** @brief The project folder. */
    Q_PROPERTY(QString root READ root NOTIFY rootChanged)
    Q_PROPERTY(QString placeholder READ placeholder NOTIFY rootChanged)
    Q_PROPERTY(QString typedCommand READ typedCommand WRITE setTypedCommand NOTIFY sessionChanged)
    /** @brief The keyring notice with its Retry button is shown. */
    Q_PROPERTY(bool accessDenied READ accessDenied NOTIFY stateChanged)

public:
    enum Role {
        TextRole = Qt::UserRole + 1, // the line's text as shownText gives it
        KindRole,                    // "command", "output", "error" or "note"
        LineIdRole,                  // the line's id
        LastRole
    };
    Q_ENUM(Role)

    explicit TerminalPanelModel(QObject *parent = nullptr);

    QObject *sessionObject() const { return m_session; }
    void setSessionObject(QObject *session);
    ProjectTerminalSession *session() const { return m_session; }
    bool running() const;
    QString root() const;
    QString placeholder() const;
    QString typedCommand() const;
    void setTypedCommand(const QString &text);
    bool accessDenied() const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // A line as a terminal shows it: a carriage return that does not end the
    // line takes the writing back to its start, and what follows writes over
    // what was there, so a progress meter redrawn that way shows its last
    // state. Everything else stays as it is.
    static QString shownText(const QString &text);

    // Sends the field's text as typed; true when it went to the shell (the
    // field is then emptied). A blank text sends nothing.
    Q_INVOKABLE bool send(const QString &input);
    Q_INVOKABLE void stop();
    Q_INVOKABLE void restart();
    Q_INVOKABLE void clear();
    Q_INVOKABLE void retryKeychain();
    // The panel was shown: starts the shell unless one runs.
    Q_INVOKABLE void start();

Q_SIGNALS:
    void sessionChanged();
    void rootChanged();
    void stateChanged();
    // A line came at the end, or a session with lines was handed over. At
    // the session's cap the count of lines stays the same as the oldest
    // make room, so only the last line tells.
    void lineAppended();
    // The command in the field ran on its own, once the secret values it
    // waited for were read: the field is to be emptied.
    void typedCommandCleared();

private:
    void syncLines();
    void resetDrawn();
    void drawOver(const TerminalLine &line);

    QPointer<ProjectTerminalSession> m_session;
    QList<QUuid> m_ids;
    QList<TerminalLine> m_rows;
    // The text of each row that writes over itself, drawn and hidden as the
    // row came: the values it was hidden with may be forgotten later (the
    // screen locks, they age), and the row must not turn into the
    // placeholder for output not yet readable once it was shown.
    QHash<QUuid, QString> m_drawn;
    // Rows, and their characters, gone from the front since the list last
    // laid its rows out afresh from the top.
    qsizetype m_droppedRows = 0;
    qsizetype m_droppedChars = 0;
};

} // namespace corvel
