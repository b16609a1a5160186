#pragma once

#include "model/support/ModelDiagnostics.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QUrl>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace corvel {

/**
 * The diagnostics sheet: the review text of the bundle with the redaction
 * switch, and Save, which writes exactly the reviewed bodies and archives
 * them at the chosen place. It also carries the settings screen's
 * Diagnostics section: the last outcome line and the two technical lines.
 *
 * Preview results are applied only when no newer preview was asked for and
 * the switch still has the value they were made for; a save is never
 * cancelled, and while it runs the switch, Cancel and Save are disabled.
 * done() carries the outcome line; the presenter closes the sheet there.
 */
class DiagnosticsSheetModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the settings screen or the window shell")

    Q_PROPERTY(bool redacted READ redacted WRITE setRedacted NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString failure READ failure NOTIFY changed)
    Q_PROPERTY(QString preview READ preview NOTIFY changed)
    Q_PROPERTY(bool canSave READ canSave NOTIFY changed)
    Q_PROPERTY(QString saveTitle READ saveTitle NOTIFY changed)
    Q_PROPERTY(QString note READ note NOTIFY changed)
    Q_PROPERTY(QString serveArgumentsLine READ serveArgumentsLine NOTIFY changed)
    Q_PROPERTY(QString protocolLine READ protocolLine NOTIFY changed)
    Q_PROPERTY(QUrl suggestedFile READ suggestedFile CONSTANT)

public:
    explicit DiagnosticsSheetModel(CorvelModel *model, QObject *parent = nullptr);

    // The build's version text and information dictionary, for "context.json".
    void setBuildInfo(const QString &appVersion, const QVariantMap &info);
    // Test seam: the tar executable the archive is made with.
    void setTarExecutable(const QString &path) { m_diagnostics.tarExecutable = path; }

    static inline const QString preparingText = QStringLiteral("Preparing preview…");
    static inline const QString unavailableText = QStringLiteral("Preview unavailable. No bundle was created.");
    static inline const QString cancelledLine = QStringLiteral("Diagnostics export cancelled.");
    static inline const QString savedPrefix = QStringLiteral("Diagnostics bundle saved: ");
    static inline const QString suggestedFileName = QStringLiteral("corvel-diagnostics.tgz");
    static constexpr double archiveTimeoutSeconds = 60;

    bool redacted() const { return m_redacted; }
    void setRedacted(bool on);
    bool busy() const { return m_busy; }
    QString failure() const { return m_failure.value_or(QString()); }
    QString preview() const { return m_preview; }
    bool canSave() const { return !m_busy && m_reviewed.has_value(); }
    QString saveTitle() const { return m_busy ? QStringLiteral("Saving…") : QStringLiteral("Save Bundle…"); }
    QString note() const { return m_note.value_or(QString()); }
    QString serveArgumentsLine() const;
    QString protocolLine() const;
    // Where the save dialog starts: the bundle's name in the user's downloads
    // folder, or at home when there is none.
    static QUrl suggestedFile();

    // The sheet is shown: everything as at its first showing, and the first
    // preview.
    Q_INVOKABLE void open();
    Q_INVOKABLE void cancel();
    // The destination the save dialog confirmed; an empty one changes nothing.
    Q_INVOKABLE void save(const QUrl &destination);
    // The section's remembered outcome line (the settings screen's presenter).
    Q_INVOKABLE void setNote(const QString &line);

    // The bodies the current preview shows, for tests.
    const std::optional<ModelDiagnostics::Bodies> &reviewedBodies() const { return m_reviewed; }

Q_SIGNALS:
    void changed();
    void done(const QString &line);

private:
    QCoro::Task<void> loadPreview(quint64 generation, bool value);
    QCoro::Task<void> runSave(ModelDiagnostics::Bodies bodies, QString destination);

    QPointer<CorvelModel> m_model;
    ModelDiagnostics m_diagnostics;
    bool m_redacted = true;
    bool m_busy = false;
    std::optional<QString> m_failure;
    QString m_preview = preparingText;
    std::optional<ModelDiagnostics::Bodies> m_reviewed;
    std::optional<QString> m_note;
    quint64 m_generation = 0;
};

} // namespace corvel
