/*
 * Runs the bookkeeping for CLI test probes and words their output lines into receipts. A probe
 * starts with begin(), which hands out a ticket of id, generation and path, and ends with
 * finish(), which decides whether its result may still be shown. Only then do the settings and
 * setup variants store a receipt. The CLIReceipts functions sort a line by its failure prefixes
 * first and by CorvelModel::checkCLIVersion() after that.
 */
#include "ui/settings/CLISettingsFeedback.h"

#include "model/CorvelModel.h"

namespace corvel {

// Outdates results still on their way and clears the shown receipt. It leaves m_testing set, so a
// running probe must still reach finish() before another can begin.
quint64 CLIProbeFeedback::renewGeneration()
{
    ++m_generation;
    m_receipt.reset();
    return m_generation;
}

std::optional<CLIProbeFeedback::Probe> CLIProbeFeedback::begin(const QString &path)
{
    // One probe at a time: a refused call returns before the generation moves, so the running
    // probe's result stays valid.
    if (m_testing)
        return std::nullopt;
    renewGeneration();
    const quint64 id = ++m_nextProbe;
    m_pendingProbe = id;
    m_testing = true;
    return Probe{ id, m_generation, path };
}

bool CLIProbeFeedback::finish(const Probe &probe, const QString &currentPath)
{
    if (m_pendingProbe != probe.id)
        return false;
    // The busy state ends even when the result is then rejected. Example: a probe begun at
    // generation 5, followed by renewGeneration() to 6, clears m_testing here but returns false.
    m_pendingProbe.reset();
    m_testing = false;
    return probe.generation == m_generation && probe.path == currentPath;
}

void CLISettingsFeedback::finishProbe(const Probe &probe, const QString &line, const QString &currentPath)
{
    if (!finish(probe, currentPath))
        return;
    m_receipt = CLIReceipts::cliTestReceipt(line);
    m_tone = toneFor(line);
}

void CLISettingsFeedback::publish(const QString &receipt, ReceiptTone tone, quint64 generation)
{
    // The caller passes the generation it got when its work began; a later renewal or probe makes
    // the numbers differ and the receipt is dropped.
    if (generation != this->generation())
        return;
    m_receipt = receipt;
    m_tone = tone;
}

ReceiptTone CLISettingsFeedback::toneFor(const QString &line)
{
    // Must agree with cliTestReceipt(), which tests the same three failure forms before reading a
    // version.
    if (CLIReceipts::isTestFailure(line))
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

std::optional<CLIProbeFeedback::Probe> CLISetupVersionFeedback::beginProbe(const QString &path)
{
    // Returns ahead of begin(), so an empty path keeps the previous receipt and generation.
    if (path.isEmpty())
        return std::nullopt;
    return begin(path);
}

bool CLISetupVersionFeedback::finishProbe(const Probe &probe, const QString &line, const QString &currentPath)
{
    if (!finish(probe, currentPath))
        return false;
    m_receipt = CLIReceipts::setupVersionReceipt(line);
    return true;
}

namespace CLIReceipts {

namespace {

const QString kFailedPrefix = QStringLiteral("Failed: ");
const QString kNotExecutablePrefix = QStringLiteral("Not an executable file:");
const QString kEnterPath = QStringLiteral("Enter a path first.");

} // namespace

bool isTestFailure(const QString &line)
{
    // The first two match as prefixes because detail follows them; the last must be the whole
    // line.
    return line.startsWith(kFailedPrefix) || line.startsWith(kNotExecutablePrefix) || line == kEnterPath;
}

QString cliTestReceipt(const QString &line)
{
    // The prefix is cut to avoid saying it twice: "Failed: timeout" becomes "Test failed —
    // timeout". The other two forms are kept whole.
    if (line.startsWith(kFailedPrefix))
        return QStringLiteral("Test failed \u2014 ") + line.mid(kFailedPrefix.size());
    if (line.startsWith(kNotExecutablePrefix) || line == kEnterPath)
        return QStringLiteral("Test failed \u2014 ") + line;
    const CLIVersionCheck check = CorvelModel::checkCLIVersion(line);
    switch (check.kind) {
    case CLIVersionCheck::Kind::current:
        return QStringLiteral("Test passed \u2014 Dora VEZ ") + check.version + QStringLiteral(" responded.");
    case CLIVersionCheck::Kind::older:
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
    if (line.startsWith(kFailedPrefix))
        return QStringLiteral("Version check failed \u2014 ") + line.mid(kFailedPrefix.size());
    if (line.startsWith(kNotExecutablePrefix) || line == kEnterPath)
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
    // Reached only for the unreadable kind, since the other cases return.
    return QStringLiteral("Unreadable: ") + check.detail;
}

} // namespace CLIReceipts

} // namespace corvel
