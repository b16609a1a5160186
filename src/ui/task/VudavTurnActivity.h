#pragma once

#include "model/oversight/OversightRecords.h"

#include <QtCore/QVariantList>

#include <optional>

// The tool steps of one agent turn: a live card while the turn runs and a
// folded summary line above the reply once it has settled.
namespace corvel::VudavTurnActivity {

// Rows listed: all when expanded; none on a folded finished card; the
// three newest on a folded live card.
QList<ThoughtRow> shownRows(const QList<ThoughtRow> &rows, bool live, bool expanded);
// "3 steps · 4.2 s" while live; "Worked for 1m 5s · 7 steps · 2 failed" once
// finished. durationMs, when given, wins over the sum of the rows.
QString summary(const QList<ThoughtRow> &rows, bool live, std::optional<qint64> durationMs, const Date &now);
// ", in progress", ", done", ", failed", …
QString outcomeWords(ThoughtRow::Outcome outcome);
// One map per row for the view: id, label, detail, duration, outcome, accessibleName, tooltip.
QVariantList rowData(const QList<ThoughtRow> &rows);

} // namespace corvel::VudavTurnActivity
