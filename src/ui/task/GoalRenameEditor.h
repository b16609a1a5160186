#pragma once

#include "core/util/Uuid.h"

#include <QCoro/QCoroTask>

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace corvel {

/**
 * The goal rename sheet's state: closed, editing, or saving. While a save
 * runs the sheet cannot be closed and a second save is ignored; a failed
 * save keeps the sheet open with the draft as typed.
 */
class GoalRenameEditor : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the task inspector")

    Q_PROPERTY(bool isPresented READ isPresented NOTIFY changed)
    Q_PROPERTY(QString draft READ draft WRITE setDraft NOTIFY changed)
    Q_PROPERTY(QString error READ errorText NOTIFY changed)
    Q_PROPERTY(bool isSaving READ isSaving NOTIFY changed)
    Q_PROPERTY(bool canSave READ canSave NOTIFY changed)
    Q_PROPERTY(QString saveTitle READ saveTitle NOTIFY changed)

public:
    using RenameAction = std::function<QCoro::Task<void>(Uuid, QString)>;

    explicit GoalRenameEditor(QObject *parent = nullptr) : QObject(parent) { }

    bool isPresented() const { return m_isPresented; }
    const QString &draft() const { return m_draft; }
    void setDraft(const QString &draft);
    const std::optional<QString> &error() const { return m_error; }
    QString errorText() const { return m_error.value_or(QString()); }
    bool isSaving() const { return m_isSaving; }
    const std::optional<Uuid> &objectiveID() const { return m_objectiveID; }
    bool canSave() const;
    QString saveTitle() const;

    void begin(const Uuid &id, const QString &title);
    Q_INVOKABLE void cancel();
    QCoro::Task<void> commit(RenameAction rename);

Q_SIGNALS:
    void changed();

private:
    bool m_isPresented = false;
    QString m_draft;
    std::optional<QString> m_error;
    bool m_isSaving = false;
    std::optional<Uuid> m_objectiveID;
};

} // namespace corvel
