/*
 * Turns the line a CLI path test produced into a sentence to show, and decides whether that result
 * may still be shown. beginProbe hands out a ticket carrying its own id, the current generation
 * and the path. The caller brings the ticket back to finishProbe with the line and the path now in
 * use. Only the pending ticket ends the testing state, and its receipt appears only if generation
 * and path are unchanged. Both classes follow this course, but only the first also sets a tone.
 */
#include "model/CLISettingsFeedback.h"

#include "model/CorvelModel.h"

namespace corvel {

namespace CLISettingsReceipts {

namespace {

// The refusals the path test answers before running anything.
bool cliReceiptIsRefusal(const QString &line)
{
    // toneFor tests for these same two texts itself, so a change to either must be made there too,
    // or sentence and colour disagree.
    return line.startsWith(QLatin1String("Not an executable file:")) || line == QLatin1String("Enter a path first.");
}

} // namespace

QString cliTestReceipt(const QString &line)
{
    // The 8 characters cut are the prefix with its space: "Failed: timed out" becomes "Test failed
    // — timed out". This comes before the version check, which would otherwise be given an error
    // text to read.
    if (line.startsWith(QLatin1String("Failed: ")))
        return QStringLiteral("Test failed \u2014 ") + line.mid(8);
    if (cliReceiptIsRefusal(line))
        return QStringLiteral("Test failed \u2014 ") + line;
    const CLIVersionCheck check = CorvelModel::checkCLIVersion(line);
    switch (check.kind) {
    case CLIVersionCheck::Kind::current:
        return QStringLiteral("Test passed \u2014 Dora VEZ ") + check.version + QStringLiteral(" responded.");
    case CLIVersionCheck::Kind::older:
        // An older version still passes while supported; toneFor splits on the same flag, giving
        // success here and warning for the sentence below.
        if (check.supported)
            return QStringLiteral("Test passed \u2014 Dora VEZ ") + check.version
                    + QStringLiteral(" responded. Update recommended.");
        return QStringLiteral("Test warning \u2014 Dora VEZ ") + check.version
                + QStringLiteral(" responded, but is outside the supported window. Update strongly recommended.");
    case CLIVersionCheck::Kind::unreadable:
        break;
    }
    return QStringLiteral("Test failed \u2014 ") + check.detail;
}

QString setupVersionReceipt(const QString &line)
{
    if (line.startsWith(QLatin1String("Failed: ")))
        return QStringLiteral("Version check failed \u2014 ") + line.mid(8);
    if (cliReceiptIsRefusal(line))
        return QStringLiteral("Version check failed \u2014 ") + line;
    const CLIVersionCheck check = CorvelModel::checkCLIVersion(line);
    switch (check.kind) {
    case CLIVersionCheck::Kind::current:
        return QStringLiteral("muse ") + check.version + QStringLiteral(" \u2014 supported.");
    case CLIVersionCheck::Kind::older:
        if (check.supported)
            return QStringLiteral("muse ") + check.version + QStringLiteral(" \u2014 supported, update recommended.");
        return QStringLiteral("muse ") + check.version
                + QStringLiteral(" \u2014 outside the support window, update strongly recommended.");
    case CLIVersionCheck::Kind::unreadable:
        break;
    }
    return QStringLiteral("Unreadable: ") + check.detail;
}

} // namespace CLISettingsReceipts

CLISettingsFeedback::CLISettingsFeedback(QObject *parent) : QObject(parent) { }

void CLISettingsFeedback::setReceipt(std::optional<QString> value)
{
    // An equal value emits nothing. beginProbe clears the receipt first, so a repeated test with
    // the same result is still announced.
    if (m_receipt == value)
        return;
    m_receipt = std::move(value);
    Q_EMIT receiptChanged();
}

void CLISettingsFeedback::setReceiptTone(ReceiptTone value)
{
    if (m_receiptTone == value)
        return;
    m_receiptTone = value;
    Q_EMIT receiptToneChanged();
}

void CLISettingsFeedback::setTesting(bool value)
{
    if (m_testing == value)
        return;
    m_testing = value;
    Q_EMIT testingChanged();
}

std::optional<CLISettingsFeedback::Probe> CLISettingsFeedback::beginProbe(const QString &path)
{
    // One probe at a time: testing ends only in finishProbe, so each ticket must be brought back
    // there, even after a failure, or later probes are refused.
    if (m_testing)
        return std::nullopt;
    const Uuid id = Uuid::create();
    // The id names this run, the generation what it is valid under; invalidate replaces only the
    // latter.
    m_generation = Uuid::create();
    setReceipt(std::nullopt);
    m_pendingProbe = id;
    setTesting(true);
    return Probe { id, m_generation, path };
}

CLISettingsFeedback::ReceiptTone CLISettingsFeedback::toneFor(const QString &line)
{
    if (line.startsWith(QLatin1String("Failed: ")) || line.startsWith(QLatin1String("Not an executable file:"))
        || line == QLatin1String("Enter a path first."))
        return ReceiptTone::failure;
    const CLIVersionCheck check = CorvelModel::checkCLIVersion(line);
    switch (check.kind) {
    case CLIVersionCheck::Kind::current:
        return ReceiptTone::success;
    case CLIVersionCheck::Kind::older:
        return check.supported ? ReceiptTone::success : ReceiptTone::warning;
    case CLIVersionCheck::Kind::unreadable:
        break;
    }
    return ReceiptTone::failure;
}

void CLISettingsFeedback::finishProbe(const Probe &probe, const QString &line, const QString &currentPath)
{
    // An unknown ticket, or one already finished, changes nothing: the pending id is empty after
    // the first call.
    if (m_pendingProbe != probe.id)
        return;
    // Testing ends before the result is judged, so a dropped one still allows the next probe. If
    // "/a" was tested and the path is now "/b", testing turns false and no receipt is set.
    m_pendingProbe.reset();
    setTesting(false);
    if (m_generation != probe.generation || currentPath != probe.path)
        return;
    setReceipt(CLISettingsReceipts::cliTestReceipt(line));
    setReceiptTone(toneFor(line));
}

void CLISettingsFeedback::publish(const std::optional<QString> &receipt, ReceiptTone tone, const Uuid &generation)
{
    // Takes a receipt without a ticket; the caller passes the generation it got from invalidate,
    // and any later probe or invalidation makes it stale.
    if (generation != m_generation)
        return;
    setReceipt(receipt);
    setReceiptTone(tone);
}

Uuid CLISettingsFeedback::invalidate()
{
    // A running probe stays pending and testing stays true until it finishes; its result is then
    // dropped.
    m_generation = Uuid::create();
    setReceipt(std::nullopt);
    return m_generation;
}

CLISetupVersionFeedback::CLISetupVersionFeedback(QObject *parent) : QObject(parent) { }

void CLISetupVersionFeedback::setReceipt(std::optional<QString> value)
{
    if (m_receipt == value)
        return;
    m_receipt = std::move(value);
    Q_EMIT receiptChanged();
}

void CLISetupVersionFeedback::setTesting(bool value)
{
    if (m_testing == value)
        return;
    m_testing = value;
    Q_EMIT testingChanged();
}

std::optional<CLISetupVersionFeedback::Probe> CLISetupVersionFeedback::beginProbe(const QString &path)
{
    if (m_testing || path.isEmpty())
        return std::nullopt;
    m_generation = Uuid::create();
    setReceipt(std::nullopt);
    const Uuid id = Uuid::create();
    m_pendingProbe = id;
    setTesting(true);
    return Probe { id, m_generation, path };
}

bool CLISetupVersionFeedback::finishProbe(const Probe &probe, const QString &line, const QString &currentPath)
{
    if (m_pendingProbe != probe.id)
        return false;
    m_pendingProbe.reset();
    setTesting(false);
    // False here too, although testing has just ended: the return value tells only whether a
    // receipt was set.
    if (m_generation != probe.generation || currentPath != probe.path)
        return false;
    setReceipt(CLISettingsReceipts::setupVersionReceipt(line));
    return true;
}

void CLISetupVersionFeedback::invalidate()
{
    m_generation = Uuid::create();
    setReceipt(std::nullopt);
}

} // namespace corvel
