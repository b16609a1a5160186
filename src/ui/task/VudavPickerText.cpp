/*
 * Builds the short texts a picker shows for models, their costs and the effort and approval
 * preferences. The functions keep no state; each tries the most specific source first and falls
 * back to a fixed text or to no value. Model names run from modelLabel through modelName to
 * prettyModelID, while modelSubtitle joins contextSummary and costSummary, the latter taking its
 * prefix from currencySymbol.
 */
#include "ui/task/VudavPickerText.h"

#include "core/util/Text.h"

#include <unicode/uchar.h>

#include <cmath>

namespace corvel::VudavPickerText {

namespace {

// Walks whole code points rather than UTF-16 units, so a numeral stored as a surrogate pair is
// recognised. The Unicode numeric type is wider than 0 to 9: a character such as "½" counts too.
bool pickerHasNumeric(const QString &piece)
{
    for (const char32_t cp : piece.toUcs4()) {
        if (u_getIntPropertyValue(UChar32(cp), UCHAR_NUMERIC_TYPE) != U_NT_NONE)
            return true;
    }
    return false;
}

// The piece must not be empty, because its first character is read without a check; prettyModelID
// ensures this by splitting with SkipEmptyParts.
QString pickerWord(const QString &piece)
{
    if (pickerHasNumeric(piece))
        return piece;
    const QString first = text::graphemePrefix(piece, 1);
    // Only the first character's first scalar is upper-cased; the rest stays.
    const qsizetype scalar = first.at(0).isHighSurrogate() && first.size() > 1 ? 2 : 1;
    return text::upper(piece.left(scalar)) + piece.mid(scalar);
}

QString pickerScoped(const QString &label, PrefScope scope)
{
    if (const auto suffix = inheritedSuffix(scope))
        return label + QStringLiteral(" (") + *suffix + u')';
    return label;
}

} // namespace

QString prettyModelID(const QString &id)
{
    const QStringList pieces = id.split(u'-', Qt::SkipEmptyParts);
    // An empty id, or one made only of dashes, leaves no pieces and is returned unchanged.
    if (pieces.isEmpty())
        return id;
    QStringList words;
    for (const QString &p : pieces)
        words.append(pickerWord(p));
    // The dash sets off a last word only when there are three or more pieces and the last has no
    // numeral: "alpha-lite" gives "Alpha Lite" and "alpha-beta-4x" gives "Alpha Beta 4x".
    if (pieces.size() <= 2 || pickerHasNumeric(pieces.last()))
        return words.join(u' ');
    const QString last = words.takeLast();
    return words.join(u' ') + QStringLiteral(" \u2014 ") + last;
}

QString modelName(const ModelEntry &entry)
{
    if (entry.displayLabel && !entry.displayLabel->isEmpty() && *entry.displayLabel != entry.modelId)
        return *entry.displayLabel;
    return prettyModelID(entry.modelId);
}

QString modelLabel(bool connected, bool connecting, const QList<ModelEntry> &models, const std::optional<QString> &preferred)
{
    if (!connected)
        return connecting ? QStringLiteral("Connecting\u2026") : QStringLiteral("Offline");
    if (models.isEmpty())
        return QStringLiteral("No models");
    if (preferred) {
        for (const ModelEntry &m : models) {
            if (m.modelId == *preferred)
                return modelName(m);
        }
        // A preference missing from the list is shown by its raw id instead of falling through to
        // the default, which would name a model the user did not pick.
        return *preferred + QStringLiteral(" (not offered)");
    }
    for (const ModelEntry &m : models) {
        if (m.isDefault)
            return modelName(m);
    }
    return QStringLiteral("Muse default");
}

QString modelSubtitle(const ModelEntry &entry)
{
    QStringList parts;
    if (entry.isDefault)
        parts.append(QStringLiteral("the runtime's default"));
    if (entry.contextLimit && *entry.contextLimit > 0)
        parts.append(contextSummary(*entry.contextLimit) + QStringLiteral(" context"));
    if (const auto cost = costSummary(entry.cost))
        parts.append(*cost);
    if (parts.isEmpty() && entry.providerId && !entry.providerId->isEmpty())
        parts.append(*entry.providerId);
    return parts.join(QStringLiteral(" \u00B7 "));
}

QString contextSummary(qint64 tokens)
{
    if (tokens < 1000)
        return QString::number(tokens);
    // Integer division drops the remainder, so 8192 gives "8K" and 999999 gives "999K", not
    // "1000K".
    if (tokens < 1000000)
        return QString::number(tokens / 1000) + u'K';
    const double millions = double(tokens) / 1000000.0;
    if (millions == std::floor(millions))
        return QString::number(qint64(millions)) + u'M';
    // Only an exact multiple of a million loses its decimal: 1040000 is not whole and prints as
    // "1.0M".
    return QString::asprintf("%.1fM", millions);
}

QString currencySymbol(const std::optional<QString> &code)
{
    if (!code)
        return QStringLiteral("$");
    const QString upper = text::upper(*code);
    if (upper.isEmpty() || upper == QLatin1String("USD"))
        return QStringLiteral("$");
    if (upper == QLatin1String("EUR"))
        return QStringLiteral("\u20AC");
    if (upper == QLatin1String("GBP"))
        return QStringLiteral("\u00A3");
    // Any other code is its own prefix, with a space to part it from the amount: "chf" and "3"
    // give "CHF 3".
    return upper + u' ';
}

// Amounts are text and pass through unrounded. Input "3" and output "15" without a currency give
// "$3 in · $15 out per Mtok"; if one is absent or empty the other stands alone.
std::optional<QString> costSummary(const std::optional<ModelCost> &cost)
{
    if (!cost)
        return std::nullopt;
    const QString symbol = currencySymbol(cost->currency);
    QStringList parts;
    if (cost->input && !cost->input->isEmpty())
        parts.append(symbol + *cost->input + QStringLiteral(" in"));
    if (cost->output && !cost->output->isEmpty())
        parts.append(symbol + *cost->output + QStringLiteral(" out"));
    if (parts.isEmpty())
        return std::nullopt;
    return parts.join(QStringLiteral(" \u00B7 ")) + QStringLiteral(" per Mtok");
}

QString effortLabel(const ResolvedPref &pref)
{
    // An unset preference and a raw value that does not parse both end in the plain label, without
    // a scope suffix.
    const auto effort = pref.raw ? SessionReasoningEfforts::fromRawValue(*pref.raw) : std::nullopt;
    if (!effort)
        return QStringLiteral("Effort");
    return pickerScoped(SessionReasoningEfforts::label(*effort), pref.scope);
}

QString approvalLabel(const ResolvedPref &pref)
{
    const auto mode = pref.raw ? SessionApprovalModes::fromRawValue(*pref.raw) : std::nullopt;
    if (!mode)
        return QStringLiteral("Default access");
    return pickerScoped(SessionApprovalModes::label(*mode), pref.scope);
}

} // namespace corvel::VudavPickerText
