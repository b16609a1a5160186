// Members of CorvelModel for the protocol schema of the CLI serving as host,
// what diagnostics say about that CLI, and opening the connect sheet.
// Included once, inside the class body of CorvelModel (public section).

// --- Protocol schema --------------------------------------------------------------

// Runs the CLI's schema export into a private folder and reads the manifest's
// fingerprint; none on any failure or stop. The folder never outlives the call.
static QCoro::Task<std::optional<QString>> captureSchemaFingerprint(QString executable, double timeoutSeconds,
                                                                    std::stop_token stop = {});
// Captures once per host connection while it succeeds; a failed capture is
// retried by the next call.
QCoro::Task<void> captureHostSchemaFingerprintIfNeeded();
// The override when present, else the captured fingerprint.
std::optional<QString> museHostSchemaFingerprint() const
{
    return museSchemaFingerprintOverride() ? museSchemaFingerprintOverride() : museSchemaFingerprint();
}
bool museSchemaCaptureFailed() const;
MuseSchemaCompatibility museSchemaCompatibility() const { return MuseSchemaCompatibility::of(museHostSchemaFingerprint()); }
// "sha256:0123456789…" for display: the part before the first colon and the
// first 8 characters after it.
static QString shortFingerprint(const QString &text);

// --- What diagnostics say about the CLI ----------------------------------------

std::optional<QString> museResolvedVersion() const;
QMap<QString, QString> museRuntimeProvenance() const;
QString museRuntimeProvenanceLine() const;
bool cliIsTestedBuild() const;
QString currentCLIVersionDetail(const QString &fallback) const;

// --- Opening the connect sheet ------------------------------------------------------

ConnectMuseStep connectMuseInitialStep(const std::optional<ConnectMuseRequest> &request) const;
// Opens the sheet, or updates the open request's step and reason where given.
void requestConnectMuse(std::optional<ConnectMuseStep> step, std::optional<QString> reason);
