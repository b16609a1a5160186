/*
 * Chooses what the card under the diff says: the last assistant message of the chat, or a sentence
 * built from the snapshot while there is none. Nothing is cached, so each read asks the model
 * again, and a single observation of text() decides when changed() is emitted. Caption and text
 * branch on the same lookup and so agree on which form is shown.
 */
#include "ui/review/VudavReviewSummaryModel.h"

#include "core/review/VudavReviewText.h"
#include "model/CorvelModel.h"


namespace corvel {

VudavReviewSummaryModel::VudavReviewSummaryModel(QObject *parent) : QObject(parent) { }

VudavReviewSummaryModel::~VudavReviewSummaryModel() = default;

QObject *VudavReviewSummaryModel::modelObject() const
{
    return m_model.data();
}

void VudavReviewSummaryModel::setModelObject(QObject *model)
{
    // An object of another type casts to null and detaches the model, just as passing null does.
    auto *next = qobject_cast<CorvelModel *>(model);
    if (next == m_model)
        return;
    m_model = next;
    m_observation.cancel();
    if (m_model)
        observe();
    Q_EMIT modelChanged();
    Q_EMIT changed();
}

void VudavReviewSummaryModel::observe()
{
    // text() reads everything caption() depends on, so observing it alone covers both properties.
    m_observation.start(
            this, [this] { (void)text(); }, [this] { Q_EMIT changed(); }, m_model);
}

QString VudavReviewSummaryModel::title()
{
    return QStringLiteral("Latest assistant message");
}

std::optional<QString> VudavReviewSummaryModel::latestAssistant() const
{
    if (!m_model)
        return std::nullopt;
    const auto &messages = m_model->chatMessages();
    // Searching from the end makes the last assistant message win. One with empty text still
    // counts as found and keeps the tally away.
    for (auto it = messages.crbegin(); it != messages.crend(); ++it)
        if (it->role == ChatMessage::Role::Assistant)
            return it->text.toString();
    return std::nullopt;
}

QString VudavReviewSummaryModel::caption() const
{
    return latestAssistant() ? QStringLiteral("active thread \u00b7 not tied to this snapshot")
                             : QStringLiteral("snapshot tally");
}

QString VudavReviewSummaryModel::tallyFallback() const
{
    const auto snapshot = m_model ? m_model->currentSnapshot() : std::nullopt;
    if (!snapshot)
        return QStringLiteral("No summary yet \u2014 capture a snapshot to review, and the latest assistant message "
                              "will land here.");
    qint64 added = 0;
    qint64 removed = 0;
    for (const FileDigest &file : snapshot->files) {
        added += file.addedLines;
        removed += file.removedLines;
    }
    qint64 passed = 0;
    qint64 failed = 0;
    for (const VerificationRun &run : m_model->verificationRuns()) {
        const VerificationResult fresh = m_model->freshness(run);
        // Each comparison adds 0 or 1. Runs whose freshness is Passed, Failed and some third value
        // give "1 passed" and "1 failed".
        passed += fresh == VerificationResult::Passed;
        failed += fresh == VerificationResult::Failed;
    }
    const qint64 files = snapshot->files.size();
    return QString::number(files) + (files == 1 ? QStringLiteral(" file") : QStringLiteral(" files"))
           + QStringLiteral(" \u00b7 ") + VudavReviewText::statsLine(added, removed) + QStringLiteral(" \u00b7 ")
           + QString::number(passed) + QStringLiteral(" passed \u00b7 ") + QString::number(failed)
           + QStringLiteral(" failed. No assistant summary in this thread yet.");
}

QString VudavReviewSummaryModel::text() const
{
    // value_or() takes a finished argument, so the tally is built even while a reply is shown.
    return latestAssistant().value_or(tallyFallback());
}

} // namespace corvel
