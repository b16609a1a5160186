#pragma once

#include "model/ObservationRegistrar.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtQml/qqmlregistration.h>

namespace corvel {

class CorvelModel;

/**
 * The summary card under the diff: the agent's latest reply in the active
 * chat, or, before there is one, a tally of the snapshot and its checks.
 * Keeps nothing of its own. Main thread only.
 */
class VudavReviewSummaryModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    /** @brief The application model (a CorvelModel). */
    Q_PROPERTY(QObject *model READ modelObject WRITE setModelObject NOTIFY modelChanged)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString caption READ caption NOTIFY changed)
    /** @brief The latest reply, or the tally while there is none. */
    Q_PROPERTY(QString text READ text NOTIFY changed)

public:
    explicit VudavReviewSummaryModel(QObject *parent = nullptr);
    ~VudavReviewSummaryModel() override;

    QObject *modelObject() const;
    void setModelObject(QObject *model);

    static QString title();
    std::optional<QString> latestAssistant() const;
    QString caption() const;
    QString tallyFallback() const;
    QString text() const;

Q_SIGNALS:
    void modelChanged();
    void changed();

private:
    void observe();

    QPointer<CorvelModel> m_model;
    RepeatingObservation m_observation;
};

} // namespace corvel
