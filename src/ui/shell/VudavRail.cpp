/*
 * Turns connection flags, counts and the agent CLI's version line into the short texts and the dot
 * token that the shell shows in its rail and page captions. Nothing here keeps state: the shell
 * model reads its model and passes plain values in. The three flags are first reduced to one
 * state, from which both label and dot follow, while the settings caption tests the same flags
 * itself in the same order. Each version text goes through one parse, so rail and settings agree
 * on whether a version is known.
 */
#include "ui/shell/VudavRail.h"

#include "model/CorvelModel.h"

namespace corvel {

VudavRuntimeState VudavRail::runtimeState(bool connected, bool connecting, bool sleeping)
{
    if (connected)
        return VudavRuntimeState::connected;
    if (connecting)
        return VudavRuntimeState::connecting;
    if (sleeping)
        return VudavRuntimeState::sleeping;
    return VudavRuntimeState::offline;
}

QString VudavRail::label(VudavRuntimeState state)
{
    switch (state) {
    case VudavRuntimeState::connected: return QStringLiteral("Connected");
    case VudavRuntimeState::connecting: return QStringLiteral("Connecting\u2026");
    case VudavRuntimeState::sleeping: return QStringLiteral("Sleeping");
    // Offline leaves the switch for the return below. Without a default label, a compiler that
    // checks enum switches can point out a new state that has no case.
    case VudavRuntimeState::offline: break;
    }
    return QStringLiteral("Offline");
}

QString VudavRail::dotToken(VudavRuntimeState state)
{
    switch (state) {
    case VudavRuntimeState::connected: return QStringLiteral("successFill");
    case VudavRuntimeState::connecting: return QStringLiteral("accentFill");
    // Sleeping and offline share the muted dot, so only the label tells them apart.
    case VudavRuntimeState::sleeping:
    case VudavRuntimeState::offline: break;
    }
    return QStringLiteral("tertiaryText");
}

QString VudavRail::badgeValue(qint64 count)
{
    if (count == 1)
        return QStringLiteral("1 item needs attention");
    // Zero would read "0 items need attention"; the shell model asks for this text only from a
    // count of 1 up.
    return QString::number(count) + QStringLiteral(" items need attention");
}

QString VudavRail::runtimeAccessibilityLabel(VudavRuntimeState state, const std::optional<QString> &line)
{
    QString text = QStringLiteral("Runtime: ") + label(state);
    // Tests presence, not content: a present but empty line would still add the comma.
    // shortVersion gives either no value or a text starting with "Muse ".
    if (line)
        text += QStringLiteral(", ") + *line;
    return text;
}

std::optional<QString> VudavRail::cliVersion(const std::optional<QString> &versionLine)
{
    if (!versionLine)
        return std::nullopt;
    // Read as the settings screen reads it, so no line shows a version here
    // that the agent CLI's setup calls unreadable, or another spelling of it.
    const CLIVersionCheck check = CorvelModel::checkCLIVersion(*versionLine);
    if (check.kind == CLIVersionCheck::Kind::unreadable)
        return std::nullopt;
    return check.version;
}

std::optional<QString> VudavRail::shortVersion(const std::optional<QString> &versionLine)
{
    const auto version = cliVersion(versionLine);
    if (!version)
        return std::nullopt;
    return QStringLiteral("Muse ") + *version;
}

namespace {

// Only exactly 1 takes the singular: 0 gives "0 tasks", 1 gives "1 task". Both words are read as
// Latin-1.
QString countedCaption(qint64 count, const char *one, const char *many)
{
    if (count == 1)
        return QStringLiteral("1 ") + QLatin1String(one);
    return QString::number(count) + u' ' + QLatin1String(many);
}

} // namespace

QString VudavHostedScreens::connectorCountCaption(qint64 count)
{
    return countedCaption(count, "connector", "connectors");
}

QString VudavHostedScreens::routineCountCaption(qint64 count)
{
    return countedCaption(count, "routine", "routines");
}

QString VudavHostedScreens::taskCountCaption(qint64 count)
{
    return countedCaption(count, "task", "tasks");
}

QString VudavHostedScreens::skillsCountCaption(qint64 revisions, qint64 host)
{
    return QString::number(revisions) + QStringLiteral(" revisions \u00B7 ") + QString::number(host) + QStringLiteral(" host");
}

QString VudavHostedScreens::settingsCaption(bool connected, bool connecting, bool sleeping,
                                            const std::optional<QString> &versionLine)
{
    // Used only by the connected and not connected captions; connecting and sleeping leave the
    // version out even when it is known.
    const auto version = VudavRail::cliVersion(versionLine);
    if (connected)
        return version ? QStringLiteral("Connected \u00B7 Muse ") + *version : QStringLiteral("Connected");
    if (connecting)
        return QStringLiteral("Connecting\u2026");
    if (sleeping)
        return QStringLiteral("Sleeping \u00B7 reconnects on send");
    return version ? QStringLiteral("Not connected \u00B7 Muse ") + *version : QStringLiteral("Not connected");
}

} // namespace corvel
