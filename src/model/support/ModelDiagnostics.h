#pragma once

#include "core/secrets/SecretReference.h"

#include <QtCore/QMap>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVariantMap>

#include <QCoro/QCoroTask>

#include <optional>

namespace corvel {

class CorvelModel;

/**
 * The diagnostics bundle of a model: five text files that describe the
 * installation and the current state without chat contents, skill contents
 * or secret values, their review text, the bundle folder and its archive.
 *
 * A small value on the main thread: every call rebuilds the bodies from the
 * model's current fields and files. Copy it into the awaiting frame before
 * awaiting one of its tasks; a model that is gone makes them throw.
 */
class ModelDiagnostics
{
public:
    // File name to file body.
    using Bodies = QMap<QString, QString>;

    explicit ModelDiagnostics(CorvelModel *model);

    // What the build says about itself, for "context.json": the application's
    // version text and the information dictionary its source revision is read from.
    QString appVersion = QStringLiteral("unknown");
    QVariantMap buildInfo;
    // Test seam: the tar executable the archive is made with.
    QString tarExecutable = QStringLiteral("/usr/bin/tar");

    // "context.json", "attention.json", "errors.txt", "store-inventory.json",
    // "README.txt", in this order.
    static const QStringList &diagnosticsFiles();

    // The bodies the user reviews. With redaction on, the saved credentials
    // are read first; when they cannot all be read, throws
    // DiagnosticsRedactionError and nothing is built. The store files are
    // read on a thread of their own, so a large history holds no window.
    QCoro::Task<Bodies> diagnosticsFileBodiesForReview(bool redacted) const;
    Bodies diagnosticsFileBodies(bool redacted, const QList<NamedSecret> &secrets) const;
    QString diagnosticsContext(bool redacted, const QList<NamedSecret> &secrets) const;
    // The data folder's ".json" entries by name, size and schema version, before scrubbing.
    QString diagnosticsInventory() const;

    // The home folder collapsed to "~" and, when redacted, every secret value
    // of four or more characters replaced by its reference.
    static QString scrubDiagnostics(const QString &text, bool redacted, const QList<NamedSecret> &secrets);
    // The build's "CRVSourceRevision" entry when it is non-empty text, else "unstamped".
    static QString sourceRevision(const QVariantMap &info);

    static QString diagnosticsPreview(const Bodies &bodies, bool redacted);
    QString diagnosticsPreview(bool redacted, const QList<NamedSecret> &secrets) const;

    // Writes the bodies into a new owner-only folder "corvel-diagnostics-<UUID>"
    // of the private temporary base and returns its path. A failed write
    // removes the folder again before the error is thrown.
    static QString buildDiagnosticsBundle(const Bodies &bodies);
    QCoro::Task<QString> buildDiagnosticsBundle(bool redacted) const;
    // Packs the folder into a gzip-compressed tar archive at the destination
    // and returns the destination's file name. The destination is replaced
    // only by a whole archive; a failure leaves what was there. The folder is
    // removed whether or not the archive could be made; tar's failure is
    // thrown as a HostSkillsError.
    QCoro::Task<QString> archiveDiagnostics(QString folder, QString destination, double timeoutSeconds) const;

private:
    // The inventory of folder, or of no folder; reads files only, on any thread.
    static QString inventoryOf(const std::optional<QString> &folder);
    Bodies diagnosticsFileBodies(bool redacted, const QList<NamedSecret> &secrets, const QString &inventory) const;

    QPointer<CorvelModel> m_model;
};

} // namespace corvel
