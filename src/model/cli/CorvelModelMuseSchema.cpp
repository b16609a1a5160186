/*
 * Identifies the protocol schema of the CLI in use and words what Corvel can say about that CLI. A
 * capture runs the CLI's schema export into a temporary folder and stores the fingerprint with the
 * host generation it belongs to. The compatibility derived from it, together with the version
 * found for the CLI, feeds the diagnostics record, the short provenance line and the sentence that
 * tells whether the build was tested. The last two methods choose the first step of the connect
 * sheet and open or update its request.
 */
#include "model/CorvelModel.h"

#include "agent/MCPAuthCommand.h"
#include "agent/ProcessGroupRunner.h"
#include "agent/RuntimeService.h"
#include "core/cli/MuseCLIVersion.h"
#include "core/cli/MuseUpdateCheck.h"
#include "core/util/PrivateTemp.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QPointer>

#include <qcoro/qcorofuture.h>

namespace corvel {

namespace {

// The manifest is read with one byte to spare, so that an oversized file is
// seen as oversized rather than cut to a valid-looking prefix.
QByteArray readSchemaManifest(const QString &folder)
{
    // A manifest that is missing or cannot be opened gives an empty array, which the caller treats
    // as no fingerprint.
    QFile file(QDir(folder).filePath(QStringLiteral("manifest.json")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(MuseSchema::kMaxManifestBytes + 1);
}

} // namespace

// The parameters are taken by value because the coroutine goes on using them after it suspends,
// when a caller's temporaries may be gone. Failures do not reach the caller as exceptions; each
// gives an empty result.
QCoro::Task<std::optional<QString>> CorvelModel::captureSchemaFingerprint(QString executable, double timeoutSeconds,
                                                                         std::stop_token stop)
{
    QString folder;
    try {
        folder = PrivateTemp::makeFolder(QStringLiteral("corvel-msp-schema-"));
    } catch (...) {
        co_return std::nullopt;
    }
    ProcessGroupRunner::Options options;
    options.executable = executable;
    // The folder goes last, after the fixed export arguments, and is where the manifest is looked
    // for afterwards.
    options.arguments = MuseSchema::exportArguments() << folder;
    options.environment = MCPAuthCommand::childEnvironment(executable);
    options.timeoutSeconds = timeoutSeconds;
    options.stdoutCap = 16384;
    options.stderrTailCap = 8192;
    options.cancelGraceSeconds = 0;
    options.stop = stop;
    std::optional<QString> fingerprint;
    try {
        const QFuture<ProcessGroupRunner::Output> run = ProcessGroupRunner::run(options);
        const ProcessGroupRunner::Output output = co_await run;
        // Output of a run that exited with an error is not read, even if it left a manifest
        // behind.
        if (output.status == 0) {
            const QByteArray manifest = readSchemaManifest(folder);
            if (!manifest.isEmpty())
                fingerprint = MuseSchema::fingerprintInManifest(manifest);
        }
    } catch (...) {
        fingerprint.reset();
    }
    // Reached after a success and after a failure alike, because the handler above swallows the
    // exception instead of leaving the function. An early return added between the folder's
    // creation and this line would leave the folder on disk.
    QDir(folder).removeRecursively();
    co_return fingerprint;
}

QCoro::Task<void> CorvelModel::captureHostSchemaFingerprintIfNeeded()
{
    if (museSchemaFingerprintOverride() || !runtime())
        co_return;
    const quint64 generation = runtime()->currentGeneration();
    // Both parts are needed: a failed capture stores its generation with no fingerprint, and must
    // not pass for a finished one.
    if (museSchemaFingerprintGeneration() == generation && museSchemaFingerprint())
        co_return;
    const std::optional<QString> path = museExecutableInUse();
    if (!path || path->isEmpty())
        co_return;
    const QPointer<CorvelModel> alive(this);
    // A quit stops it: left to its time limit, an export that hangs would
    // go on after Corvel.
    auto capture = captureSchemaFingerprint(*path, 30, m_checksStop.get_token());
    const std::optional<QString> fingerprint = co_await std::move(capture);
    if (!alive)
        co_return;
    // Stored under the generation read before the run: a host that
    // reconnected meanwhile is captured again by the next call.
    setMuseSchemaFingerprint(fingerprint);
    // With 3 read before the run and the host at 4 by now, 3 is stored and the next call sees a
    // mismatch. The generation is stored after a failure too, which is how museSchemaCaptureFailed
    // tells a failed capture from one never tried.
    setMuseSchemaFingerprintGeneration(generation);
}

bool CorvelModel::museSchemaCaptureFailed() const
{
    if (museSchemaFingerprintOverride() || !museSchemaFingerprintGeneration())
        return false;
    return !museSchemaFingerprint();
}

// Shortens only when something is really left out: a tail of 8 characters or fewer, or a text
// without a usable colon, comes back unchanged. Leading colons are dropped from a shortened text,
// so ":abc:0123456789" becomes "abc:01234567…".
QString CorvelModel::shortFingerprint(const QString &text)
{
    // Colons that would close an empty first piece do not count as the split.
    qsizetype start = 0;
    while (start < text.size() && text.at(start) == QLatin1Char(':'))
        ++start;
    const qsizetype colon = text.indexOf(QLatin1Char(':'), start);
    if (colon < 0)
        return text;
    const QString head = text.mid(start, colon - start);
    const QString tail = text.mid(colon + 1);
    if (tail.size() < 9)
        return text;
    return head + QLatin1Char(':') + tail.left(8) + QChar(0x2026);
}

// Sources are tried from the most specific to the least: the version recorded for the exact path
// in use, then the installed version in the launcher's state, then the last version line if it
// parses.
std::optional<QString> CorvelModel::museResolvedVersion() const
{
    const std::optional<QString> path = museExecutableInUse();
    if (path && museResolvedVersions().contains(*path))
        return museResolvedVersions().value(*path);
    if (const std::optional<QString> folder = museLauncherDirectory()) {
        if (const auto installed = MuseLauncherState::read(*folder).installedVersion)
            return installed->text();
    }
    if (const auto line = cliVersionLine()) {
        if (const auto version = MuseCLIVersion::parseVersionLine(*line))
            return version->text();
    }
    return std::nullopt;
}

// Each compatibility case fills in the same two schema keys, so a reader of the record need not
// handle missing ones.
QMap<QString, QString> CorvelModel::museRuntimeProvenance() const
{
    QStringList testedFingerprints;
    QStringList testedVersions;
    for (const MuseSchema::QualifiedProtocol &build : MuseSchema::qualified()) {
        testedFingerprints.append(build.fingerprint);
        testedVersions.append(build.cliVersion);
    }
    QMap<QString, QString> record;
    record.insert(QStringLiteral("testedSchemaFingerprint"), testedFingerprints.join(QStringLiteral(", ")));
    record.insert(QStringLiteral("testedAgainstCLI"), testedVersions.join(QStringLiteral(", ")));
    record.insert(QStringLiteral("resolvedVersion"), museResolvedVersion().value_or(QStringLiteral("unknown")));
    const MuseSchemaCompatibility compatibility = museSchemaCompatibility();
    switch (compatibility.kind) {
    case MuseSchemaCompatibility::Kind::matches:
        record.insert(QStringLiteral("schemaFingerprint"), compatibility.host);
        record.insert(QStringLiteral("schemaCompatibility"), QStringLiteral("tested"));
        if (const auto build = MuseSchema::qualifiedProtocol(compatibility.host)) {
            // Inserting an existing key replaces its value: the joined lists of all tested builds
            // give way to the one build that matched.
            record.insert(QStringLiteral("testedSchemaFingerprint"), build->fingerprint);
            record.insert(QStringLiteral("testedAgainstCLI"), build->cliVersion);
        }
        break;
    case MuseSchemaCompatibility::Kind::differs:
        record.insert(QStringLiteral("schemaFingerprint"), compatibility.host);
        record.insert(QStringLiteral("schemaCompatibility"), QStringLiteral("untested"));
        break;
    case MuseSchemaCompatibility::Kind::unchecked:
        record.insert(QStringLiteral("schemaFingerprint"), QStringLiteral("unchecked"));
        record.insert(QStringLiteral("schemaCompatibility"), QStringLiteral("unchecked"));
        break;
    }
    return record;
}

QString CorvelModel::museRuntimeProvenanceLine() const
{
    QString line = QStringLiteral("muse ") + museResolvedVersion().value_or(QStringLiteral("version unknown"));
    const MuseSchemaCompatibility compatibility = museSchemaCompatibility();
    if (compatibility.kind != MuseSchemaCompatibility::Kind::unchecked)
        line += QStringLiteral(" \u00b7 schema ") + shortFingerprint(compatibility.host);
    return line;
}

// Version and fingerprint have to come from the same entry. If 1.0 was tested with schema A and
// 1.1 with schema B, a CLI that reports 1.0 but exports B is not a tested build.
bool CorvelModel::cliIsTestedBuild() const
{
    if (!cliVersionLine())
        return false;
    const std::optional<MuseCLIVersion> version = MuseCLIVersion::parseVersionLine(*cliVersionLine());
    if (!version)
        return false;
    const MuseSchemaCompatibility compatibility = museSchemaCompatibility();
    if (compatibility.kind != MuseSchemaCompatibility::Kind::matches)
        return false;
    for (const MuseSchema::QualifiedProtocol &build : MuseSchema::qualified())
        if (build.cliVersion == version->text() && build.fingerprint == compatibility.host)
            return true;
    return false;
}

// The fallback stands in when there is no version line or it does not parse. The wording then goes
// from strongest to weakest: version and schema confirmed, version known but schema unchecked, and
// finally no confirmation at all.
QString CorvelModel::currentCLIVersionDetail(const QString &fallback) const
{
    QString version = fallback;
    if (cliVersionLine()) {
        if (const auto parsed = MuseCLIVersion::parseVersionLine(*cliVersionLine()))
            version = parsed->text();
    }
    if (cliIsTestedBuild())
        return QStringLiteral("muse ") + version + QStringLiteral(" \u2014 verified with this release.");
    const QStringList tested = testedCLIBuilds();
    // A version on the tested list is not proof without the schema, so the sentence says why that
    // is open: the capture failed, or has not been tried yet.
    if (museSchemaCompatibility().kind == MuseSchemaCompatibility::Kind::unchecked && tested.contains(version)) {
        const QString middle = museSchemaCaptureFailed()
                ? QStringLiteral("against, but Corvel could not read its schema, so it ")
                : QStringLiteral("against; Corvel has not checked its schema yet, so it ");
        return QStringLiteral("muse ") + version + QStringLiteral(" \u2014 a build this release was tested ") + middle
                + QStringLiteral("is not confirmed.");
    }
    return QStringLiteral("muse ") + version
            + QStringLiteral(" \u2014 supported; not confirmed as a build this release was tested against (")
            + tested.join(QStringLiteral(", ")) + QStringLiteral(").");
}

// A requested step is honoured only with the CLI present; without it each request leads to
// install, since the other steps need an executable.
ConnectMuseStep CorvelModel::connectMuseInitialStep(const std::optional<ConnectMuseRequest> &request) const
{
    if (request && request->step) {
        if (*request->step == ConnectMuseStep::install || !museCLIFound())
            return ConnectMuseStep::install;
        return *request->step;
    }
    return ConnectMuseRequest::firstIncompleteStep(museCLIFound(), museAccount().isSignedIn());
}

// An old verification result is cleared so the sheet does not open on it, while a running one is
// left to finish. For a request already open, an empty step or reason means keep the present
// value, not clear it.
void CorvelModel::requestConnectMuse(std::optional<ConnectMuseStep> step, std::optional<QString> reason)
{
    if (connectVerification().phase != ConnectVerification::Phase::verifying)
        setConnectVerification({});
    std::optional<ConnectMuseRequest> request = connectMuseRequest();
    if (!request) {
        request = ConnectMuseRequest::make(step, std::move(reason));
    } else {
        if (step)
            request->step = step;
        if (reason)
            request->reason = std::move(reason);
    }
    setConnectMuseRequest(request);
}

} // namespace corvel
