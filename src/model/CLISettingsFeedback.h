#pragma once

#include "core/util/Uuid.h"

#include <QtCore/QObject>
#include <QtCore/QString>

#include <optional>

namespace corvel {

// The sentences the settings screen shows after testing the CLI path and
// after the setup checklist's version check.
namespace CLISettingsReceipts {

QString cliTestReceipt(const QString &line);
QString setupVersionReceipt(const QString &line);

} // namespace CLISettingsReceipts

/**
 * Keeps the CLI path test's receipt in step with what the user sees: a probe
 * ticket per test, results accepted only for the pending ticket, and dropped
 * when the generation (a saved override, a screen that went away) or the
 * path in use changed meanwhile.
 */
class CLISettingsFeedback : public QObject
{
    Q_OBJECT
    /** @brief The sentence under the path test; empty when none. */
    Q_PROPERTY(QString receipt READ receiptText NOTIFY receiptChanged)
    /** @brief The receipt's colour. */
    Q_PROPERTY(ReceiptTone receiptTone READ receiptTone NOTIFY receiptToneChanged)
    /** @brief A probe runs; the test button is disabled. */
    Q_PROPERTY(bool testing READ testing NOTIFY testingChanged)

public:
    enum class ReceiptTone { success, warning, failure };
    Q_ENUM(ReceiptTone)

    struct Probe
    {
        Uuid id;
        Uuid generation;
        QString path;
    };

    explicit CLISettingsFeedback(QObject *parent = nullptr);

    const std::optional<QString> &receipt() const { return m_receipt; }
    QString receiptText() const { return m_receipt.value_or(QString()); }
    ReceiptTone receiptTone() const { return m_receiptTone; }
    bool testing() const { return m_testing; }

    // None while a probe runs.
    std::optional<Probe> beginProbe(const QString &path);
    void finishProbe(const Probe &probe, const QString &line, const QString &currentPath);
    void publish(const std::optional<QString> &receipt, ReceiptTone tone, const Uuid &generation);
    Uuid invalidate();

    static ReceiptTone toneFor(const QString &line);

Q_SIGNALS:
    void receiptChanged();
    void receiptToneChanged();
    void testingChanged();

private:
    void setReceipt(std::optional<QString> value);
    void setReceiptTone(ReceiptTone value);
    void setTesting(bool value);

    std::optional<QString> m_receipt;
    ReceiptTone m_receiptTone = ReceiptTone::success;
    bool m_testing = false;
    Uuid m_generation = Uuid::create();
    std::optional<Uuid> m_pendingProbe;
};

// The same bookkeeping for the setup checklist's version check, which has no
// tone and runs nothing without a path.
class CLISetupVersionFeedback : public QObject
{
    Q_OBJECT
    /** @brief The sentence beside the version check; empty when none. */
    Q_PROPERTY(QString receipt READ receiptText NOTIFY receiptChanged)
    /** @brief A probe runs. */
    Q_PROPERTY(bool testing READ testing NOTIFY testingChanged)

public:
    using Probe = CLISettingsFeedback::Probe;

    explicit CLISetupVersionFeedback(QObject *parent = nullptr);

    const std::optional<QString> &receipt() const { return m_receipt; }
    QString receiptText() const { return m_receipt.value_or(QString()); }
    bool testing() const { return m_testing; }

    std::optional<Probe> beginProbe(const QString &path);
    // True when it published a receipt.
    bool finishProbe(const Probe &probe, const QString &line, const QString &currentPath);
    void invalidate();

Q_SIGNALS:
    void receiptChanged();
    void testingChanged();

private:
    void setReceipt(std::optional<QString> value);
    void setTesting(bool value);

    std::optional<QString> m_receipt;
    bool m_testing = false;
    Uuid m_generation = Uuid::create();
    std::optional<Uuid> m_pendingProbe;
};

} // namespace corvel
