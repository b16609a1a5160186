/*
 * Turns the thought rows of one agent turn into what a view shows: the rows to list, a one-line
 * summary and a map per row. The functions keep no state and can be called in any order. Row times
 * and summary time go through the same CorvelModel formatter, so they read alike.
 */
#include "ui/task/VudavTurnActivity.h"

#include "model/CorvelModel.h"
#include "ui/task/RidirArav.h"

#include <QtCore/QVariantMap>

namespace corvel::VudavTurnActivity {

QList<ThoughtRow> shownRows(const QList<ThoughtRow> &rows, bool live, bool expanded)
{
    if (expanded)
        return rows;
    if (!live)
        return {};
    // With five rows, mid(2) keeps the last three in their order; three or fewer come back whole.
    return rows.size() > 3 ? rows.mid(rows.size() - 3) : rows;
}

QString summary(const QList<ThoughtRow> &rows, bool live, std::optional<qint64> durationMs, const Date &now)
{
    const RidirArav::WorkingTotals totals = RidirArav::workingTotals(rows, now);
    const QString steps = QStringLiteral("%1 step%2").arg(totals.steps).arg(totals.steps == 1 ? QString() : QStringLiteral("s"));
    // A given duration of 0 still counts as given and replaces the summed time.
    const QString duration = CorvelModel::formatThoughtDuration(durationMs.value_or(totals.totalMs));
    const QString dot = QStringLiteral(" \u00B7 ");
    if (live)
        return steps + dot + duration;
    QString text = QStringLiteral("Worked for ") + duration + dot + steps;
    // Reached only for a finished turn, so a live summary leaves failures out; a count of zero
    // adds nothing.
    const auto failed = std::count_if(rows.begin(), rows.end(),
                                      [](const ThoughtRow &r) { return r.outcome == ThoughtRow::Outcome::failed; });
    if (failed > 0)
        text += dot + QStringLiteral("%1 failed").arg(failed);
    return text;
}

QString outcomeWords(ThoughtRow::Outcome outcome)
{
    switch (outcome) {
    case ThoughtRow::Outcome::running: return QStringLiteral(", in progress");
    case ThoughtRow::Outcome::succeeded: return QStringLiteral(", done");
    case ThoughtRow::Outcome::failed: return QStringLiteral(", failed");
    case ThoughtRow::Outcome::cancelled: return QStringLiteral(", cancelled");
    case ThoughtRow::Outcome::interrupted: return QStringLiteral(", interrupted");
    // There is no default label, so a compiler can warn when a new outcome is not handled here.
    case ThoughtRow::Outcome::unknown: break;
    }
    return QStringLiteral(", outcome unknown");
}

QVariantList rowData(const QList<ThoughtRow> &rows)
{
    // Indexed by the enum value below, so the order must match ThoughtRow::Outcome, and a new
    // outcome needs an entry or the lookup runs past the end.
    static const char *const statusNames[] = { "running", "succeeded", "failed", "cancelled", "interrupted", "unknown" };
    QVariantList out;
    for (const ThoughtRow &row : rows) {
        const QString duration = row.durationMs ? CorvelModel::formatThoughtDuration(*row.durationMs) : QString();
        QString name = row.label + outcomeWords(row.outcome);
        if (row.durationMs)
            name += QStringLiteral(", ") + duration;
        // A detail that only repeats the label is left out of the row, though the tooltip still
        // carries it.
        const bool showDetail = row.detail && *row.detail != row.label;
        out.append(QVariantMap{ { QStringLiteral("id"), row.id },
                                { QStringLiteral("label"), row.label },
                                { QStringLiteral("detail"), showDetail ? *row.detail : QString() },
                                { QStringLiteral("duration"), duration },
                                { QStringLiteral("outcome"), QString::fromLatin1(statusNames[int(row.outcome)]) },
                                { QStringLiteral("accessibleName"), name },
                                { QStringLiteral("tooltip"), row.detail.value_or(row.label) } });
    }
    return out;
}

} // namespace corvel::VudavTurnActivity
