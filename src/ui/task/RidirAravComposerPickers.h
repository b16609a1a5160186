#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QVariantList>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <optional>

namespace corvel {

class CorvelModel;
class RidirAravComposerModel;

/**
 * The four pickers of the composer's bottom bar: the agent model, the
 * reasoning effort, the approval mode and plan mode. They keep no state of
 * their own: titles, help texts and menu rows are read from the model on
 * every call, and changed() fires whenever a field they show moves. A
 * refused choice writes the composer's error line; a later success leaves
 * it alone.
 *
 * Menu rows are maps {key, title, subtitle, selected, accessibleName,
 * divider}; key is the raw value the row chooses, empty for "inherit" or
 * the runtime's default. Main thread only.
 */
class RidirAravComposerPickers : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QObject *composer READ composerObject WRITE setComposerObject NOTIFY composerChanged)

    Q_PROPERTY(QString modelTitle READ modelTitle NOTIFY changed)
    Q_PROPERTY(QString modelHelp READ modelHelp NOTIFY changed)
    Q_PROPERTY(QString modelAccessibleName READ modelAccessibleName NOTIFY changed)
    /** @brief Rows of the model menu; empty while no model list is known. */
    Q_PROPERTY(QVariantList modelRows READ modelRows NOTIFY changed)
    /** @brief The line the model menu shows in place of rows. */
    Q_PROPERTY(QString modelStatusLine READ modelStatusLine NOTIFY changed)
    Q_PROPERTY(bool reconnectEnabled READ reconnectEnabled NOTIFY changed)

    Q_PROPERTY(QString effortTitle READ effortTitle NOTIFY changed)
    Q_PROPERTY(QString effortHelp READ effortHelp NOTIFY changed)
    Q_PROPERTY(QString effortAccessibleName READ effortAccessibleName NOTIFY changed)
    Q_PROPERTY(QString effortSection READ effortSection NOTIFY changed)
    Q_PROPERTY(QVariantList effortRows READ effortRows NOTIFY changed)

    Q_PROPERTY(QString approvalTitle READ approvalTitle NOTIFY changed)
    Q_PROPERTY(QString approvalHelp READ approvalHelp NOTIFY changed)
    Q_PROPERTY(QString approvalAccessibleName READ approvalAccessibleName NOTIFY changed)
    Q_PROPERTY(QString approvalSection READ approvalSection NOTIFY changed)
    Q_PROPERTY(QVariantList approvalRows READ approvalRows NOTIFY changed)

    Q_PROPERTY(QString planTitle READ planTitle NOTIFY changed)
    Q_PROPERTY(QString planHelp READ planHelp NOTIFY changed)
    Q_PROPERTY(QString planAccessibleName READ planAccessibleName NOTIFY changed)
    Q_PROPERTY(QVariantList planRows READ planRows NOTIFY changed)

    /** @brief Effort and approval need a project; plan also a finished switch. */
    Q_PROPERTY(bool scopedPickersEnabled READ scopedPickersEnabled NOTIFY changed)
    Q_PROPERTY(bool planEnabled READ planEnabled NOTIFY changed)

public:
    explicit RidirAravComposerPickers(QObject *parent = nullptr);

    QObject *composerObject() const;
    void setComposerObject(QObject *composer);
    void setComposer(RidirAravComposerModel *composer);

    bool picksProjectScope() const;

    QString modelTitle() const;
    QString modelHelp() const;
    QString modelAccessibleName() const;
    QVariantList modelRows() const;
    QString modelStatusLine() const;
    bool reconnectEnabled() const;

    QString effortTitle() const;
    QString effortHelp() const;
    QString effortAccessibleName() const;
    QString effortSection() const;
    QVariantList effortRows() const;

    QString approvalTitle() const;
    QString approvalHelp() const;
    QString approvalAccessibleName() const;
    QString approvalSection() const;
    QVariantList approvalRows() const;

    QString planTitle() const;
    QString planHelp() const;
    QString planAccessibleName() const;
    QVariantList planRows() const;

    bool scopedPickersEnabled() const;
    bool planEnabled() const;

    // The rows' actions; an empty key removes the value at that level.
    Q_INVOKABLE void chooseModel(const QString &key);
    Q_INVOKABLE void chooseEffort(const QString &key);
    Q_INVOKABLE void chooseApproval(const QString &key);
    Q_INVOKABLE void choosePlanMode(bool on);
    Q_INVOKABLE void reconnect();

    // The tasks behind chooseEffort, chooseApproval and choosePlanMode.
    QCoro::Task<void> setEffort(std::optional<QString> raw);
    QCoro::Task<void> setApproval(std::optional<QString> raw);

Q_SIGNALS:
    void composerChanged();
    void changed();

private:
    CorvelModel *model() const;
    bool followModel();
    void refuse(const QString &lead, const std::exception &error);
    void startTask(QCoro::Task<void> task);

    QPointer<RidirAravComposerModel> m_composer;
    QMetaObject::Connection m_composerConnection;
    // The model whose changes the rows follow, and those connections.
    QPointer<CorvelModel> m_followed;
    QList<QMetaObject::Connection> m_modelConnections;
};

} // namespace corvel
