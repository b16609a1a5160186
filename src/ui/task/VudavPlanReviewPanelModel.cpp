/*
 * Turns the caller's plan text and the model's runtime state into what the review panel shows, and
 * passes approval and discarding on to the model. Setters and model signals all end in the one
 * changed signal, on which the properties are read again. Discarding takes two calls: askDiscard()
 * notes the current plan's id and discard() compares it with the plan current by then.
 */
#include "ui/task/VudavPlanReviewPanelModel.h"

#include "core/util/Text.h"
#include "model/ModelRebind.h"

#include <utility>

namespace corvel {

VudavPlanReviewPanelModel::VudavPlanReviewPanelModel(QObject *parent) : QObject(parent) { }

QObject *VudavPlanReviewPanelModel::modelObject() const
{
    return m_model;
}

void VudavPlanReviewPanelModel::setModelObject(QObject *object)
{
    // These signals stand for the model values the getters read; a getter that reads a further
    // value needs its signal listed here, or its bindings go stale.
    if (!rebindModel(this, m_model, object,
                     { &CorvelModel::pendingPlanChanged, &CorvelModel::planSwitchingChanged,
                       &CorvelModel::planApprovalInFlightChanged, &CorvelModel::runtimeConnectedChanged },
                     &VudavPlanReviewPanelModel::changed))
        return;
    Q_EMIT changed();
}

void VudavPlanReviewPanelModel::setRequest(const QString &request)
{
    if (m_request == request)
        return;
    m_request = request;
    Q_EMIT changed();
}

void VudavPlanReviewPanelModel::setText(const QString &text)
{
    if (m_text == text)
        return;
    m_text = text;
    Q_EMIT changed();
}

void VudavPlanReviewPanelModel::setOpensProject(bool opens)
{
    if (m_opensProject == opens)
        return;
    m_opensProject = opens;
    Q_EMIT changed();
}

bool VudavPlanReviewPanelModel::blank() const
{
    return text::trimmed(m_text).isEmpty();
}

bool VudavPlanReviewPanelModel::approveEnabled() const
{
    return m_model && !m_model->planSwitching() && m_model->runtimeConnected() && !m_model->planApprovalInFlight();
}

QString VudavPlanReviewPanelModel::approveHelp() const
{
    if (!m_model || !m_model->runtimeConnected())
        return reconnectSentence;
    return m_opensProject ? QStringLiteral("Open this plan's project, switch to build mode and run it")
                          : QStringLiteral("Switch to build mode and run this plan");
}

// Without a model this is empty, whereas approveHelp() treats a missing model like a disconnected
// runtime.
QString VudavPlanReviewPanelModel::reconnectLine() const
{
    return m_model && !m_model->runtimeConnected() ? reconnectSentence : QString();
}

bool VudavPlanReviewPanelModel::discardEnabled() const
{
    return m_model && m_model->pendingPlan().has_value();
}

void VudavPlanReviewPanelModel::approve()
{
    // Repeats the button's test because the state may have changed since it was drawn; it also
    // ensures m_model is not null below.
    if (!approveEnabled())
        return;
    m_model->startViewWork(m_opensProject ? m_model->approvePendingPlanOpeningProject()
                                          : m_model->approvePendingPlan());
}

void VudavPlanReviewPanelModel::askDiscard()
{
    m_discardAsked = discardEnabled() ? std::optional<Uuid>(m_model->pendingPlan()->id) : std::nullopt;
}

void VudavPlanReviewPanelModel::discard()
{
    // Taking the id out makes each question count once. If plan A was asked about and B has
    // replaced it, nothing is dropped; with no id noted, the current plan is.
    const std::optional<Uuid> asked = std::exchange(m_discardAsked, std::nullopt);
    if (discardEnabled() && (!asked || m_model->pendingPlan()->id == *asked))
        m_model->discardPendingPlan();
}

} // namespace corvel
