/*
 * Translates the model's Muse update state into ready-made strings for a QML view, and passes the
 * view's check, update and stop requests back to the model. No text is cached: each getter
 * computes its answer from the bound model, so the single changed signal serves all properties.
 * Binding a model starts an observation that raises that signal when something the section shows
 * changes. Every getter also works with no model bound, mostly by returning an empty string.
 */
#include "ui/home/VudavMuseUpdateSectionModel.h"

#include "core/util/Uuid.h"
#include "model/CorvelModel.h"
#include "ui/home/VudavHomeText.h"


#include <algorithm>

namespace corvel {

namespace {

using UpdatePhase = MuseUpdateState::Phase;

// A free function holding its own QPointer, so the coroutine does not refer to the section object,
// which may be destroyed while a check is under way.
QCoro::Task<void> museUpdateSectionCheck(QPointer<CorvelModel> model)
{
    if (!model)
        co_return;
    // Asked for by the user, so the check may go to the network now.
    auto checking = model->checkForMuseUpdate(true, model->clock().now().toQDateTime());
    co_await std::move(checking);
}

} // namespace

VudavMuseUpdateSectionModel::VudavMuseUpdateSectionModel(QObject *parent)
    : QObject(parent)
{
}

VudavMuseUpdateSectionModel::~VudavMuseUpdateSectionModel() = default;

QObject *VudavMuseUpdateSectionModel::modelObject() const
{
    return m_model.data();
}

void VudavMuseUpdateSectionModel::setModelObject(QObject *object)
{
    // The cast gives null for a null object and for one of another type, so either of them unbinds
    // the current model.
    auto *model = qobject_cast<CorvelModel *>(object);
    // Setting the same model again leaves the running observation alone and emits nothing.
    if (model == m_model)
        return;
    // The order matters: observe() reads the new pointer, and the views must re-read only once it
    // is in place.
    m_model = model;
    observe();
    Q_EMIT changed();
}

// Reads everything the section shows under observation; the first change of
// any of it re-reads once, on the next turn of the event loop.
void VudavMuseUpdateSectionModel::observe()
{
    // Cancelled before the null check, so that unbinding also ends the observation of the previous
    // model.
    m_observation.cancel();
    if (!m_model)
        return;
    // The first function reads values only to register them, hence the discarded results. A getter
    // that starts to depend on another model value needs that value read here too, or its text
    // will go stale. probeNote and outputLines reach their own sources only in one phase; the
    // phase change itself triggers the re-read that picks them up.
    m_observation.start(
            this,
            [this] {
                (void)schemaWarning();
                (void)m_model->museUpdateState();
                (void)m_model->runtimeConnected();
                (void)probeNote();
                (void)blockedReason();
                (void)outputLines();
            },
            [this] { Q_EMIT changed(); },
            m_model);
}

QString VudavMuseUpdateSectionModel::schemaWarning() const
{
    // Only a definite difference warns; every other kind of result stays silent.
    if (!m_model || m_model->museSchemaCompatibility().kind != MuseSchemaCompatibility::Kind::differs)
        return {};
    return QStringLiteral("This Muse build speaks a protocol version Corvel wasn't tested with \u2014 turns may behave "
                          "unexpectedly.");
}

QString VudavMuseUpdateSectionModel::phase() const
{
    // The names are written out as literals, so renaming an enumerator does not change what the
    // view compares with. No model reads as idle.
    switch (m_model ? m_model->museUpdateState().phase : UpdatePhase::idle) {
    case UpdatePhase::idle: return QStringLiteral("idle");
    case UpdatePhase::checking: return QStringLiteral("checking");
    case UpdatePhase::upToDate: return QStringLiteral("upToDate");
    case UpdatePhase::available: return QStringLiteral("available");
    case UpdatePhase::updating: return QStringLiteral("updating");
    case UpdatePhase::updated: return QStringLiteral("updated");
    case UpdatePhase::unavailable: return QStringLiteral("unavailable");
    case UpdatePhase::failed: return QStringLiteral("failed");
    }
    return QStringLiteral("idle");
}

QString VudavMuseUpdateSectionModel::stateText() const
{
    if (!m_model)
        return {};
    // One copy is taken so that the phase, the detail and the old version belong to the same
    // state.
    const MuseUpdateState state = m_model->museUpdateState();
    switch (state.phase) {
    case UpdatePhase::checking: return QStringLiteral("Checking for a newer Muse\u2026");
    case UpdatePhase::upToDate: return QStringLiteral("Muse ") + state.detail + QStringLiteral(" is the newest on your channel.");
    case UpdatePhase::updating: return QStringLiteral("Updating Muse Code\u2026");
    // Here the detail is the version now installed, and from is the one it replaced.
    case UpdatePhase::updated:
        return VudavMuseUpdateText::updatedLine(state.from, state.detail, m_model->runtimeConnected());
    case UpdatePhase::unavailable:
    case UpdatePhase::failed: return state.detail;
    // An offer has no sentence here because offerTitle and offerDetail describe it.
    case UpdatePhase::idle:
    case UpdatePhase::available: break;
    }
    return {};
}

QString VudavMuseUpdateSectionModel::stateTone() const
{
    const UpdatePhase phase = m_model ? m_model->museUpdateState().phase : UpdatePhase::idle;
    if (phase == UpdatePhase::updated)
        return QStringLiteral("success");
    // Only a failed update is marked as danger. A check that could not be made keeps the neutral
    // tone.
    if (phase == UpdatePhase::failed)
        return QStringLiteral("danger");
    return QStringLiteral("secondary");
}

QString VudavMuseUpdateSectionModel::probeNote() const
{
    // Tied to the updated phase, so a note the model may still hold does not appear beside another
    // state.
    if (!m_model || m_model->museUpdateState().phase != UpdatePhase::updated)
        return {};
    return m_model->museUpdateProbeNote().value_or(QString());
}

QString VudavMuseUpdateSectionModel::checkTitle() const
{
    switch (m_model ? m_model->museUpdateState().phase : UpdatePhase::idle) {
    case UpdatePhase::idle: return QStringLiteral("Check for updates");
    case UpdatePhase::upToDate:
    case UpdatePhase::updated:
    case UpdatePhase::unavailable: return QStringLiteral("Check again");
    case UpdatePhase::failed: return QStringLiteral("Try again");
    // These phases have no check button: work is running, or an offer is waiting to be taken.
    case UpdatePhase::checking:
    case UpdatePhase::available:
    case UpdatePhase::updating: break;
    }
    return {};
}

bool VudavMuseUpdateSectionModel::actionsEnabled() const
{
    // Tests whether a reason exists, not what it says. No model also means disabled.
    return m_model && !m_model->museUpdateBlockedReason();
}

QString VudavMuseUpdateSectionModel::checkHelp() const
{
    // The reason replaces the usual help, so a disabled button explains itself. updateHelp does
    // the same.
    const QString blocked = blockedReason();
    return blocked.isEmpty() ? QStringLiteral("Ask Meta's channel whether a newer Muse exists") : blocked;
}

QString VudavMuseUpdateSectionModel::offerTitle() const
{
    // The offer is optional and a property can be read in any phase, so each offer getter tests it
    // before use.
    if (!m_model || !m_model->museUpdateState().offer)
        return {};
    return m_model->museUpdateState().offer->headline();
}

QString VudavMuseUpdateSectionModel::offerDetail() const
{
    if (!m_model || !m_model->museUpdateState().offer)
        return {};
    return m_model->museUpdateState().offer->detail();
}

QString VudavMuseUpdateSectionModel::updateName() const
{
    if (!m_model || !m_model->museUpdateState().offer)
        return {};
    return QStringLiteral("Update Muse Code to ") + m_model->museUpdateState().offer->latest;
}

QString VudavMuseUpdateSectionModel::updateHelp() const
{
    const QString blocked = blockedReason();
    return blocked.isEmpty() ? QStringLiteral("Run Muse's own verified update, then reconnect") : blocked;
}

QString VudavMuseUpdateSectionModel::releaseNotes() const
{
    if (!m_model || !m_model->museUpdateState().offer || !m_model->museUpdateState().offer->releaseNotes)
        return {};
    // Full encoding turns spaces and non-ASCII characters into percent sequences (a space becomes
    // %20), which keeps the text usable as a link.
    return m_model->museUpdateState().offer->releaseNotes->toString(QUrl::FullyEncoded);
}

QString VudavMuseUpdateSectionModel::releaseNotesName() const
{
    if (!m_model || !m_model->museUpdateState().offer)
        return {};
    return QStringLiteral("Release notes for Muse ") + m_model->museUpdateState().offer->latest;
}

QString VudavMuseUpdateSectionModel::blockedReason() const
{
    // Also empty with no model bound, so use actionsEnabled, not this text, to decide whether
    // something can start.
    return m_model ? m_model->museUpdateBlockedReason().value_or(QString()) : QString();
}

QString VudavMuseUpdateSectionModel::outputLines() const
{
    if (!m_model || m_model->museUpdateState().phase != UpdatePhase::updating)
        return {};
    const QStringList lines = m_model->museUpdateLines();
    // Five lines start at index 2 and give the last three. With two lines the difference is -1,
    // and the maximum turns it into 0. The explicit type is needed because the literal 0 and the
    // list size differ in type.
    return lines.mid(std::max<qsizetype>(0, lines.size() - 3)).join(QLatin1Char('\n'));
}

void VudavMuseUpdateSectionModel::check()
{
    // Tested again here because a block may have appeared since the button was drawn, and QML can
    // call this directly.
    if (m_model && actionsEnabled())
        startViewWork(m_model, museUpdateSectionCheck(m_model));
}

void VudavMuseUpdateSectionModel::update()
{
    // Also needs an offer, since that is what the update was shown for. Each request carries a
    // fresh id.
    if (m_model && actionsEnabled() && m_model->museUpdateState().offer)
        startViewWork(m_model, m_model->updateMuseCLI(CommandOrigin::Toolbar, Uuid::create()));
}

void VudavMuseUpdateSectionModel::stop()
{
    // Does not ask actionsEnabled, so a stop gets through while starting new work is blocked.
    if (m_model)
        m_model->cancelMuseUpdate();
}

} // namespace corvel
