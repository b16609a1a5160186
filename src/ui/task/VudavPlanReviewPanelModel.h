#pragma once

#include "model/CorvelModel.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtQml/qqmlregistration.h>

namespace corvel {

/**
 * What the plan review panel shows of a pending plan handed in by its
 * caller, and its approve and discard actions. The plan value is only
 * read; approval acts on the model's current plan, discarding on the one
 * current when "Discard this plan?" was asked, and every guard the
 * buttons show is repeated by the model.
 */
class VudavPlanReviewPanelModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QObject *model READ modelObject WRITE setModelObject NOTIFY changed)
    /** @brief The plan's request as stored; the request line shows whenever it is not empty. */
    Q_PROPERTY(QString request READ request WRITE setRequest NOTIFY changed)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY changed)
    /** @brief Approving opens the plan's project and chat first. */
    Q_PROPERTY(bool opensProject READ opensProject WRITE setOpensProject NOTIFY changed)
    Q_PROPERTY(bool showsRequest READ showsRequest NOTIFY changed)
    /** @brief The text is only blanks: "The plan came back empty." stands in its place. */
    Q_PROPERTY(bool blank READ blank NOTIFY changed)
    Q_PROPERTY(bool approveEnabled READ approveEnabled NOTIFY changed)
    Q_PROPERTY(QString approveHelp READ approveHelp NOTIFY changed)
    /** @brief The reconnect sentence while the runtime is away; empty otherwise. */
    Q_PROPERTY(QString reconnectLine READ reconnectLine NOTIFY changed)
    /** @brief Whether the model holds a plan to discard, whatever the panel shows. */
    Q_PROPERTY(bool discardEnabled READ discardEnabled NOTIFY changed)

public:
    explicit VudavPlanReviewPanelModel(QObject *parent = nullptr);

    QObject *modelObject() const;
    void setModelObject(QObject *model);
    QString request() const { return m_request; }
    void setRequest(const QString &request);
    QString text() const { return m_text; }
    void setText(const QString &text);
    bool opensProject() const { return m_opensProject; }
    void setOpensProject(bool opens);

    bool showsRequest() const { return !m_request.isEmpty(); }
    bool blank() const;
    bool approveEnabled() const;
    QString approveHelp() const;
    QString reconnectLine() const;
    bool discardEnabled() const;

    // Starts the approval as the model's view work and returns at once.
    Q_INVOKABLE void approve();
    // Drops the model's pending plan; the caller has asked first.
    // As the chat's: discard() drops the plan that was current when the
    // question was asked, and nothing if another has taken its place.
    Q_INVOKABLE void askDiscard();
    Q_INVOKABLE void discard();

    static inline const QString reconnectSentence =
            QStringLiteral("Reconnect the runtime to approve \u2014 the plan runs live.");

Q_SIGNALS:
    void changed();

private:
    QPointer<CorvelModel> m_model;
    QString m_request;
    QString m_text;
    bool m_opensProject = false;
    // The plan the discard question was asked about.
    std::optional<Uuid> m_discardAsked;
};

} // namespace corvel
