#pragma once

#include "core/mcp/MCPConnectorWork.h"
#include "core/util/Errors.h"

#include <QtCore/QMap>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <optional>

namespace corvel {

class CorvelModel;

// A header or environment line that is not "KEY: value" or "KEY=value".
class MCPDraftError : public Error
{
public:
    explicit MCPDraftError(QString line);
    const QString &line() const noexcept { return m_line; }

private:
    QString m_line;
};

// One "KEY<separator>value" pair per line; blank lines skipped, blanks around
// keys and values dropped, a later key replacing an earlier one.
QMap<QString, QString> parseConnectorDraftLines(const QString &text, QChar separator);

/**
 * The sheet that adds a further account of a hosted service: the typed name,
 * the connector id it will give, and the add itself. Cannot be closed while
 * its add runs.
 */
class MCPAccountSheet : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by MCPViewModel")
    Q_PROPERTY(bool open READ isOpen NOTIFY changed)
    Q_PROPERTY(QString preset READ preset NOTIFY changed)
    Q_PROPERTY(QString draft READ draft WRITE setDraft NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString caption READ caption NOTIFY changed)
    Q_PROPERTY(bool nameTaken READ nameTaken NOTIFY changed)
    Q_PROPERTY(bool canAdd READ canAdd NOTIFY changed)
    Q_PROPERTY(bool saving READ saving NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(QString errorAccessibleName READ errorAccessibleName NOTIFY changed)

public:
    explicit MCPAccountSheet(QObject *parent = nullptr) : QObject(parent) { }
    void setModel(CorvelModel *model);

    static const QString introduction;

    bool isOpen() const { return m_preset.has_value(); }
    QString preset() const;
    QString draft() const { return m_draft; }
    void setDraft(const QString &draft);
    QString title() const;
    std::optional<QString> candidateID() const;
    QString caption() const;
    bool nameTaken() const;
    bool canAdd() const;
    bool saving() const { return m_saving; }
    QString error() const { return m_error.value_or(QString()); }
    QString errorAccessibleName() const;

    Q_INVOKABLE void openFor(const QString &rawPreset);
    Q_INVOKABLE void cancel();
    Q_INVOKABLE void add();

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<void> runAdd(QString account);

    QPointer<CorvelModel> m_model;
    std::optional<MCPPreset> m_preset;
    QString m_draft;
    std::optional<QString> m_error;
    bool m_saving = false;
};

/**
 * The sheet that adds a custom connector or edits one to rotate its
 * credentials. Header and environment values are never filled in from the
 * saved configuration, and typed ones do not outlive a Cancel.
 */
class MCPCustomSheet : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by MCPViewModel")
    Q_PROPERTY(bool open READ isOpen NOTIFY changed)
    Q_PROPERTY(bool editing READ editing NOTIFY changed)
    Q_PROPERTY(QString draftID READ draftID WRITE setDraftID NOTIFY changed)
    Q_PROPERTY(QString draftTransport READ draftTransport WRITE setDraftTransport NOTIFY changed)
    Q_PROPERTY(QString draftURL READ draftURL WRITE setDraftURL NOTIFY changed)
    Q_PROPERTY(QString draftHeaders READ draftHeaders WRITE setDraftHeaders NOTIFY changed)
    Q_PROPERTY(QString draftCommand READ draftCommand WRITE setDraftCommand NOTIFY changed)
    Q_PROPERTY(QString draftArgs READ draftArgs WRITE setDraftArgs NOTIFY changed)
    Q_PROPERTY(QString draftEnv READ draftEnv WRITE setDraftEnv NOTIFY changed)
    /**
     * @brief Whose drafts the open sheet shows: the id of the connector being
     * edited, "new" for one being added, "" while the sheet is closed.
     */
    Q_PROPERTY(QString draftHolder READ draftHolder NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString actionTitle READ actionTitle NOTIFY changed)
    Q_PROPERTY(bool valid READ valid NOTIFY changed)
    Q_PROPERTY(bool saving READ saving NOTIFY changed)
    Q_PROPERTY(bool openingEditor READ openingEditor NOTIFY changed)
    Q_PROPERTY(QString cleartextRefusal READ cleartextRefusalText NOTIFY changed)
    Q_PROPERTY(QString shortCredentialRefusal READ shortCredentialRefusalText NOTIFY changed)
    Q_PROPERTY(QString formError READ formError NOTIFY changed)

public:
    explicit MCPCustomSheet(QObject *parent = nullptr) : QObject(parent) { }
    void setModel(CorvelModel *model);

    bool isOpen() const { return m_adding; }
    bool editing() const { return m_editingID.has_value(); }
    QString draftID() const { return m_draftID; }
    QString draftTransport() const { return m_draftTransport; }
    QString draftURL() const { return m_draftURL; }
    QString draftHeaders() const { return m_draftHeaders; }
    QString draftCommand() const { return m_draftCommand; }
    QString draftArgs() const { return m_draftArgs; }
    QString draftEnv() const { return m_draftEnv; }
    QString draftHolder() const
    {
        return !m_adding ? QString() : m_editingID ? *m_editingID : QStringLiteral("new");
    }
    void setDraftID(const QString &v) { set(m_draftID, v); }
    void setDraftTransport(const QString &v) { set(m_draftTransport, v); }
    void setDraftURL(const QString &v) { set(m_draftURL, v); }
    void setDraftHeaders(const QString &v) { set(m_draftHeaders, v); }
    void setDraftCommand(const QString &v) { set(m_draftCommand, v); }
    void setDraftArgs(const QString &v) { set(m_draftArgs, v); }
    void setDraftEnv(const QString &v) { set(m_draftEnv, v); }

    QString title() const;
    QString actionTitle() const;
    bool valid() const;
    bool saving() const { return m_saving; }
    bool openingEditor() const { return m_openingEditor; }
    std::optional<QString> cleartextRefusal() const;
    std::optional<QString> shortCredentialRefusal() const;
    QString cleartextRefusalText() const { return cleartextRefusal().value_or(QString()); }
    QString shortCredentialRefusalText() const { return shortCredentialRefusal().value_or(QString()); }
    QString formError() const { return m_formError.value_or(QString()); }

    // "Add a connector…": whatever the drafts hold stays.
    Q_INVOKABLE void openForAdd();
    // "Edit / Rotate…" on a row: reads the saved configuration first.
    Q_INVOKABLE void startEditing(const QString &id);
    Q_INVOKABLE void cancel();
    Q_INVOKABLE void submit();

Q_SIGNALS:
    void changed();
    // Opening a connector for editing failed; the screen's error line says why.
    void editRefused();

private:
    void set(QString &field, const QString &value);
    QCoro::Task<void> runStartEditing(QString id);
    QCoro::Task<void> runSubmit(MCPConnector connector, bool editing);

    QPointer<CorvelModel> m_model;
    bool m_adding = false;
    std::optional<QString> m_editingID;
    QString m_draftID;
    QString m_draftTransport = QStringLiteral("streamable_http");
    QString m_draftURL;
    QString m_draftHeaders;
    QString m_draftCommand;
    QString m_draftArgs;
    QString m_draftEnv;
    bool m_saving = false;
    bool m_openingEditor = false;
    std::optional<QString> m_formError;
};

} // namespace corvel
