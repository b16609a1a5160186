#pragma once

#include <QtCore/QString>

#include <optional>

namespace corvel {

// How a CLI test or save result reads: as good news, a caution or a failure.
enum class ReceiptTone { success, warning, failure };

/**
 * The result line of one of the settings screen's CLI tests, with what
 * keeps a late result out: a generation renewed by every new test, every
 * save and every time the screen goes away; the id of the one test still
 * pending; and the path the test ran against, compared with the path in
 * effect when it ends.
 */
class CLIProbeFeedback
{
public:
    struct Probe
    {
        quint64 id = 0;
        quint64 generation = 0;
        QString path;
    };

    virtual ~CLIProbeFeedback() = default;

    const std::optional<QString> &receipt() const { return m_receipt; }
    bool testing() const { return m_testing; }
    quint64 generation() const { return m_generation; }

    // Forgets the receipt and refuses whatever was started before.
    quint64 renewGeneration();

protected:
    // None while a test runs; otherwise a new generation, no receipt and
    // this probe pending.
    std::optional<Probe> begin(const QString &path);
    // Whether the probe's result may be shown: it was the pending one (which
    // also ends `testing`), nothing renewed the generation, and the path in
    // effect is still the one it tested.
    bool finish(const Probe &probe, const QString &currentPath);

    std::optional<QString> m_receipt;

private:
    bool m_testing = false;
    quint64 m_generation = 0;
    quint64 m_nextProbe = 0;
    std::optional<quint64> m_pendingProbe;
};

// The CLI section's test and save receipts, each with its tone.
class CLISettingsFeedback : public CLIProbeFeedback
{
public:
    ReceiptTone tone() const { return m_tone; }

    std::optional<Probe> beginProbe(const QString &path) { return begin(path); }
    void finishProbe(const Probe &probe, const QString &line, const QString &currentPath);
    // Sets the receipt only while the generation is still the given one.
    void publish(const QString &receipt, ReceiptTone tone, quint64 generation);

    static ReceiptTone toneFor(const QString &line);

private:
    ReceiptTone m_tone = ReceiptTone::success;
};

// The setup checklist's version check.
class CLISetupVersionFeedback : public CLIProbeFeedback
{
public:
    // None also for an empty path.
    std::optional<Probe> beginProbe(const QString &path);
    // Whether the result was published.
    bool finishProbe(const Probe &probe, const QString &line, const QString &currentPath);
};

namespace CLIReceipts {

// The CLI section's wording of a version test's line.
QString cliTestReceipt(const QString &line);
// The setup checklist's wording of the same line.
QString setupVersionReceipt(const QString &line);
// Whether the line is a failure of the test itself rather than the CLI's answer.
bool isTestFailure(const QString &line);

} // namespace CLIReceipts

} // namespace corvel
