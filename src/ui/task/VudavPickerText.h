#pragma once

#include "agent/MSPModels.h"
#include "model/records/ModelNestedRecords.h"

#include <QtCore/QString>

#include <optional>

namespace corvel::VudavPickerText {

// "alpha-4x-lite" → "Alpha 4x — Lite"; pieces holding a digit stay as written.
QString prettyModelID(const QString &id);
// The displayLabel when it says more than the id; else the id made pretty.
QString modelName(const ModelEntry &entry);
QString modelLabel(bool connected, bool connecting, const QList<ModelEntry> &models,
                   const std::optional<QString> &preferred);
QString modelSubtitle(const ModelEntry &entry);
// 512, 8K, 999K, 1M, 1.0M, 2.5M: thousands truncated, millions to one place.
QString contextSummary(qint64 tokens);
std::optional<QString> costSummary(const std::optional<ModelCost> &cost);
QString currencySymbol(const std::optional<QString> &code);
QString effortLabel(const ResolvedPref &pref);
QString approvalLabel(const ResolvedPref &pref);

} // namespace corvel::VudavPickerText
