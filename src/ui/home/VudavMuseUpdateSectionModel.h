#pragma once

#include "model/ObservationRegistrar.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtQml/qqmlregistration.h>

namespace corvel {

class CorvelModel;

/**
 * The agent CLI's update section, the same on the home screen's runtime card
 * and in the settings screen's CLI pane: the protocol warning, what the
 * current update state shows and offers (check, update, stop, the release
 * notes), and the tail of a running update's output. Everything is read from
 * the model under observation; the buttons call the model's own operations.
 * Main thread only.
 */
class VudavMuseUpdateSectionModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    /** @brief The application model (a CorvelModel). */
    Q_PROPERTY(QObject *model READ modelObject WRITE setModelObject NOTIFY changed)
    /** @brief The warning about an untested protocol; empty unless the schema differs. */
    Q_PROPERTY(QString schemaWarning READ schemaWarning NOTIFY changed)
    /** @brief The state's raw name: "idle", "checking", "upToDate", "available", … */
    Q_PROPERTY(QString phase READ phase NOTIFY changed)
    /** @brief The state's sentence; empty for idle and an offer. */
    Q_PROPERTY(QString stateText READ stateText NOTIFY changed)
    /** @brief "secondary", "success" or "danger". */
    Q_PROPERTY(QString stateTone READ stateTone NOTIFY changed)
    /** @brief A new build that did not answer its version, beside the update's result. */
    Q_PROPERTY(QString probeNote READ probeNote NOTIFY changed)
    /** @brief The check button's title; empty while no check row shows. */
    Q_PROPERTY(QString checkTitle READ checkTitle NOTIFY changed)
    Q_PROPERTY(bool actionsEnabled READ actionsEnabled NOTIFY changed)
    Q_PROPERTY(QString checkHelp READ checkHelp NOTIFY changed)
    Q_PROPERTY(QString offerTitle READ offerTitle NOTIFY changed)
    Q_PROPERTY(QString offerDetail READ offerDetail NOTIFY changed)
    Q_PROPERTY(QString updateName READ updateName NOTIFY changed)
    Q_PROPERTY(QString updateHelp READ updateHelp NOTIFY changed)
    /** @brief The offer's release notes address; empty when it has none. */
    Q_PROPERTY(QString releaseNotes READ releaseNotes NOTIFY changed)
    Q_PROPERTY(QString releaseNotesName READ releaseNotesName NOTIFY changed)
    /** @brief Why nothing can start now; empty when something can. */
    Q_PROPERTY(QString blockedReason READ blockedReason NOTIFY changed)
    /** @brief The last three lines of a running update's output. */
    Q_PROPERTY(QString outputLines READ outputLines NOTIFY changed)

public:
    explicit VudavMuseUpdateSectionModel(QObject *parent = nullptr);
    ~VudavMuseUpdateSectionModel() override;

    QObject *modelObject() const;
    void setModelObject(QObject *model);

    QString schemaWarning() const;
    QString phase() const;
    QString stateText() const;
    QString stateTone() const;
    QString probeNote() const;
    QString checkTitle() const;
    bool actionsEnabled() const;
    QString checkHelp() const;
    QString offerTitle() const;
    QString offerDetail() const;
    QString updateName() const;
    QString updateHelp() const;
    QString releaseNotes() const;
    QString releaseNotesName() const;
    QString blockedReason() const;
    QString outputLines() const;

    // Asks the release channel for a newer build; the network may be used.
    Q_INVOKABLE void check();
    // Runs the CLI's own update for the build on offer.
    Q_INVOKABLE void update();
    Q_INVOKABLE void stop();

Q_SIGNALS:
    void changed();

private:
    void observe();

    QPointer<CorvelModel> m_model;
    RepeatingObservation m_observation;
};

} // namespace corvel
