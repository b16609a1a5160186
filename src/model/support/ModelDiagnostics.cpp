#include "model/support/ModelDiagnostics.h"

#include "model/CorvelModel.h"

#include "agent/HostSkillsCommand.h"
#include "core/json/Json.h"
#include "core/platform/UserAccount.h"
#include "core/secrets/SecretReference.h"
#include "core/util/Clock.h"
#include "core/util/Errors.h"
#include "core/util/Log.h"
#include "core/util/OwnerOnlyFile.h"
#include "core/util/PrivateTemp.h"
#include "core/util/SerialExecutor.h"
#include "core/util/Uuid.h"
#include "model/support/DiagnosticsErrors.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSysInfo>

#include <QCoro/QCoroFuture>

#include <algorithm>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvel {

namespace {

const QString diagSupportAddress = QStringLiteral("support@corvel.dev");

QString diagHomeFolder()
{
    if (qEnvironmentVariableIsSet("HOME"))
        return qEnvironmentVariable("HOME");
    return UserAccount::homeFolder();
}

// Every string of a JSON value scrubbed in place, so that a value holding a
// quote, a backslash or a control character is caught before the serializer
// escapes it into a spelling the text-level scrub no longer matches.
void diagScrubStrings(Json &value, bool redacted, const QList<NamedSecret> &secrets)
{
    if (value.is_string()) {
        const QString text = QString::fromStdString(value.get<std::string>());
        value = ModelDiagnostics::scrubDiagnostics(text, redacted, secrets).toStdString();
    } else if (value.is_array() || value.is_object()) {
        for (auto &element : value)
            diagScrubStrings(element, redacted, secrets);
    }
}

// Sorted keys at every level: the context and the inventory are compared
// across bundles, so their layout must not depend on insertion order.
Json diagSorted(const Json &value)
{
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto &element : value)
            out.push_back(diagSorted(element));
        return out;
    }
    if (!value.is_object())
        return value;
    std::vector<std::string> keys;
    for (auto it = value.begin(); it != value.end(); ++it)
        keys.push_back(it.key());
    std::sort(keys.begin(), keys.end());
    Json out = Json::object();
    for (const auto &key : keys)
        out[key] = diagSorted(value.at(key));
    return out;
}

// Scrubbed string by string, serialized pretty with sorted keys, then scrubbed as text.
QString diagSerialize(Json value, bool redacted, const QList<NamedSecret> &secrets)
{
    diagScrubStrings(value, redacted, secrets);
    const std::string text = diagSorted(value).dump(2);
    return ModelDiagnostics::scrubDiagnostics(QString::fromStdString(text), redacted, secrets);
}

QString diagReadme()
{
    const QStringList lines = {
        QStringLiteral("Corvel diagnostics bundle."),
        QString(),
        QStringLiteral("This folder holds versions, schema versions, counts, the"),
        QStringLiteral("attention ledger, current error strings, and a store file"),
        QStringLiteral("inventory (names + sizes — never chat contents, skills, or"),
        QStringLiteral("secrets). Home paths collapse to ~; with redaction on,"),
        QStringLiteral("known secret values are scrubbed too. Review every file"),
        QStringLiteral("before sending it anywhere."),
        QString(),
        QStringLiteral("Crash logs are NOT in here: this computer keeps them in"),
        QStringLiteral("the system journal (coredumpctl list in the terminal shows"),
        QStringLiteral("them). Attach the matching coredumpctl info for a crash."),
        QString(),
        QStringLiteral("Unified logs are NOT in here either. To add the last hour"),
        QStringLiteral("of Corvel's own log (user-derived values appear as"),
        QStringLiteral("<private>), run in the terminal and review before sending:"),
        QStringLiteral("  journalctl --user --since -1h --grep '") + QString::fromLatin1(Log::subsystem)
                + QStringLiteral("' > ~/Desktop/corvel-log.txt"),
        QString(),
        QStringLiteral("Support: ") + diagSupportAddress + QStringLiteral(" (best effort)."),
    };
    return lines.join(QLatin1Char('\n'));
}

} // namespace

ModelDiagnostics::ModelDiagnostics(CorvelModel *model) : m_model(model) { }

namespace {

// The model the bundle describes; gone only when a caller kept a task past it.
const CorvelModel &diagModel(const QPointer<CorvelModel> &model)
{
    if (!model)
        throw Error(QStringLiteral("The application state is gone; no bundle was created."));
    return *model;
}

} // namespace

const QStringList &ModelDiagnostics::diagnosticsFiles()
{
    static const QStringList names = {
        QStringLiteral("context.json"),         QStringLiteral("attention.json"), QStringLiteral("errors.txt"),
        QStringLiteral("store-inventory.json"), QStringLiteral("README.txt"),
    };
    return names;
}

QString ModelDiagnostics::scrubDiagnostics(const QString &text, bool redacted, const QList<NamedSecret> &secrets)
{
    QString out = text;
    QString home = diagHomeFolder();
    // "/home/me/" is the folder "/home/me": its trailing slash belongs to the
    // paths under it, which collapse to "~/…".
    while (home.size() > 1 && home.endsWith(QLatin1Char('/')))
        home.chop(1);
    // The root folder is no home to hide: every slash of the text would go.
    if (!home.isEmpty() && QDir::cleanPath(home) != QStringLiteral("/")) {
        // A home reached through a link (a linked /home) is also written with
        // the link resolved: project roots and the paths in errors are. The
        // longer spelling goes first, so neither leaves a piece of the other.
        const QString resolved = QFileInfo(home).canonicalFilePath();
        QStringList spellings{ home };
        if (!resolved.isEmpty() && resolved != home)
            spellings.insert(resolved.size() > home.size() ? 0 : 1, resolved);
        for (const QString &spelling : std::as_const(spellings))
            out.replace(spelling, QStringLiteral("~"), Qt::CaseSensitive);
    }
    if (!redacted)
        return out;
    return SecretReference::redacted(out, secrets);
}

QString ModelDiagnostics::sourceRevision(const QVariantMap &info)
{
    const QVariant value = info.value(QStringLiteral("CRVSourceRevision"));
    if (value.typeId() == QMetaType::QString && !value.toString().isEmpty())
        return value.toString();
    return QStringLiteral("unstamped");
}

QString ModelDiagnostics::diagnosticsContext(bool redacted, const QList<NamedSecret> &secrets) const
{
    const CorvelModel &m = diagModel(m_model);
    Json cli = Json::object();
    cli["path"] = m.effectiveMusePath().value_or(QStringLiteral("not found")).toStdString();
    cli["version"] = m.cliVersionLine().value_or(QStringLiteral("unchecked")).toStdString();
    const QMap<QString, QString> provenance = m.museRuntimeProvenance();
    for (auto it = provenance.begin(); it != provenance.end(); ++it)
        cli[it.key().toStdString()] = it.value().toStdString();

    Json schemas = Json::object();
    for (const char *store : { "projects", "objectives", "routines", "teamTasks", "snapshots", "skills", "conversations",
                               "checkpoints" })
        schemas[store] = 1;

    Json context = Json::object();
    context["app"] = appVersion.toStdString();
    context["sourceRevision"] = sourceRevision(buildInfo).toStdString();
    context["cli"] = cli;
    context["storeSchemas"] = schemas;
    context["counts"] = Json{ { "projects", m.projects().size() },
                              { "objectives", m.objectives().size() },
                              { "routines", m.routines().size() },
                              { "attention", m.attentionLedger().size() } };
    context["flags"] = Json{ { "providerLoggedIn", m.providerAuth().loggedIn }, { "runtimeConnected", m.runtimeConnected() } };
    context["os"] = QSysInfo::prettyProductName().toStdString();
    context["date"] = m.clock().now().toQDateTime().toUTC().toString(Qt::ISODate).toStdString();
    if (!redacted && m.providerAuth().email)
        context["providerEmail"] = m.providerAuth().email->toStdString();
    return diagSerialize(std::move(context), redacted, secrets);
}

QString ModelDiagnostics::diagnosticsInventory() const
{
    return inventoryOf(diagModel(m_model).storeDirectory());
}

QString ModelDiagnostics::inventoryOf(const std::optional<QString> &folder)
{
    Json entries = Json::array();
    if (folder) {
        QDir dir(*folder);
        QStringList names = dir.exists()
                ? dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort)
                : QStringList();
        std::sort(names.begin(), names.end());
        for (const QString &name : std::as_const(names)) {
            if (!name.endsWith(QStringLiteral(".json")))
                continue;
            Json entry = Json::object();
            entry["file"] = name.toStdString();
            const QFileInfo info(dir.filePath(name));
            if (info.exists())
                entry["bytes"] = info.size();
            Json version = "unreadable";
            QFile file(info.filePath());
            if (info.isFile() && file.open(QIODevice::ReadOnly)) {
                // Parsed from the bytes as read, with no second copy: the history can be
                // hundreds of megabytes.
                const QByteArray bytes = file.readAll();
                const Json parsed = Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
                if (parsed.is_object() && parsed.contains("schemaVersion") && parsed["schemaVersion"].is_number_integer())
                    version = parsed["schemaVersion"];
            }
            entry["schemaVersion"] = version;
            entries.push_back(std::move(entry));
        }
    }
    return QString::fromStdString(diagSorted(entries).dump(2));
}

ModelDiagnostics::Bodies ModelDiagnostics::diagnosticsFileBodies(bool redacted, const QList<NamedSecret> &secrets) const
{
    return diagnosticsFileBodies(redacted, secrets, diagnosticsInventory());
}

ModelDiagnostics::Bodies ModelDiagnostics::diagnosticsFileBodies(bool redacted, const QList<NamedSecret> &secrets,
                                                                 const QString &inventoryText) const
{
    const CorvelModel &m = diagModel(m_model);
    Bodies bodies;
    bodies.insert(QStringLiteral("context.json"), diagnosticsContext(redacted, secrets));

    Json ledger = Json::array();
    QString attention;
    try {
        for (const AttentionItem &item : m.attentionLedger())
            ledger.push_back(item);
        diagScrubStrings(ledger, redacted, secrets);
        attention = QString::fromStdString(ledger.dump());
    } catch (const std::exception &) {
        attention = QStringLiteral("[]");
    }
    bodies.insert(QStringLiteral("attention.json"), scrubDiagnostics(attention, redacted, secrets));

    QStringList errors;
    for (const std::optional<QString> &text : { m.runtimeError(), m.changesError(), m.checkpointError(), m.worktreeError(),
                                                m.skillsError(), m.persistenceError(), m.liveTurnError() }) {
        if (text && !text->isEmpty())
            errors << *text;
    }
    const QString errorText = errors.isEmpty() ? QStringLiteral("(no current errors)")
                                               : errors.join(QStringLiteral("\n---\n"));
    bodies.insert(QStringLiteral("errors.txt"), scrubDiagnostics(errorText, redacted, secrets));

    // The inventory again as a value, so file names are scrubbed before they are escaped.
    const Json inventory = Json::parse(inventoryText.toStdString(), nullptr, false);
    bodies.insert(QStringLiteral("store-inventory.json"),
                  inventory.is_discarded() ? QStringLiteral("[]") : diagSerialize(inventory, redacted, secrets));
    bodies.insert(QStringLiteral("README.txt"), diagReadme());
    return bodies;
}

QCoro::Task<ModelDiagnostics::Bodies> ModelDiagnostics::diagnosticsFileBodiesForReview(bool redacted) const
{
    QPointer<CorvelModel> model = m_model;
    QList<NamedSecret> secrets;
    if (redacted) {
        if (!model)
            diagModel(model);
        const std::optional<SecretRedactionSnapshot> snapshot = co_await model->redactionSnapshotWithEpoch();
        if (!snapshot)
            throw DiagnosticsRedactionError();
        secrets = snapshot->pairs;
    }
    // Every store file is read whole and parsed: seconds of work for a long
    // history, which the window's thread would spend frozen.
    const std::optional<QString> folder = diagModel(model).storeDirectory();
    QFuture<QString> listing = startOnOwnThread<QString>([folder] { return inventoryOf(folder); });
    const QString inventory = co_await listing;
    co_return diagnosticsFileBodies(redacted, secrets, inventory);
}

QString ModelDiagnostics::diagnosticsPreview(const Bodies &bodies, bool redacted)
{
    QStringList lines;
    lines << QStringLiteral("Files in this bundle (contents redacted: ") + (redacted ? QStringLiteral("true") : QStringLiteral("false"))
                    + QStringLiteral("):");
    for (const QString &name : diagnosticsFiles())
        lines << QStringLiteral("- ") + name;
    for (const QString &name : diagnosticsFiles()) {
        lines << QString() << QStringLiteral("=== ") + name + QStringLiteral(" ===");
        lines << (bodies.contains(name) ? bodies.value(name) : QStringLiteral("(missing)"));
    }
    return lines.join(QLatin1Char('\n'));
}

QString ModelDiagnostics::diagnosticsPreview(bool redacted, const QList<NamedSecret> &secrets) const
{
    return diagnosticsPreview(diagnosticsFileBodies(redacted, secrets), redacted);
}

QString ModelDiagnostics::buildDiagnosticsBundle(const Bodies &bodies)
{
    // An unredacted bundle holds e-mail addresses and error texts: keep it in
    // the private base, owner-only, and never leave a half-written one behind.
    const QString folder = PrivateTemp::base() + QStringLiteral("/corvel-diagnostics-") + Uuid::create().text();
    try {
        OwnerOnlyFile::ensureDirectory(folder);
        for (auto it = bodies.begin(); it != bodies.end(); ++it)
            OwnerOnlyFile::write(it.value().toUtf8(), folder + QLatin1Char('/') + it.key());
    } catch (...) {
        QDir(folder).removeRecursively();
        throw;
    }
    return folder;
}

QCoro::Task<QString> ModelDiagnostics::buildDiagnosticsBundle(bool redacted) const
{
    const Bodies bodies = co_await diagnosticsFileBodiesForReview(redacted);
    co_return buildDiagnosticsBundle(bodies);
}

QCoro::Task<QString> ModelDiagnostics::archiveDiagnostics(QString folder, QString destination, double timeoutSeconds) const
{
    // Packed beside the destination and put in its place only once whole: a
    // failed or cut-short save leaves no truncated archive there, and a
    // bundle the user chose to replace stays as it was.
    const QByteArray target = QFile::encodeName(destination);
    struct stat existing;
    if (::lstat(target.constData(), &existing) == 0 && S_ISLNK(existing.st_mode)) {
        QDir(folder).removeRecursively();
        throw PosixError(ELOOP, QStringLiteral("open ") + destination);
    }
    const QString partial = destination + QStringLiteral(".partial-") + Uuid::create().text();
    HostSkillsCommand command;
    command.executable = tarExecutable;
    command.arguments = { QStringLiteral("-czf"), partial, QStringLiteral("-C"), folder, QStringLiteral(".") };
    command.environment = { { QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin") } };
    command.timeoutSeconds = timeoutSeconds;
    command.outputCap = 2000000;
    // The archive is as private as the folder it packs: tar fills a file that
    // is already owner-only, whatever the umask, and keeps its mode.
    const int archive = ::open(QFile::encodeName(partial).constData(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (archive < 0 || ::fchmod(archive, 0600) != 0) {
        const int error = errno;
        if (archive >= 0) {
            ::close(archive);
            QFile::remove(partial);
        }
        QDir(folder).removeRecursively();
        throw PosixError(error, QStringLiteral("open ") + destination);
    }
    ::close(archive);
    try {
        co_await command.run();
        if (::rename(QFile::encodeName(partial).constData(), target.constData()) != 0)
            throw PosixError(errno, QStringLiteral("rename ") + destination);
    } catch (...) {
        QDir(folder).removeRecursively();
        QFile::remove(partial);
        throw;
    }
    QDir(folder).removeRecursively();
    co_return QFileInfo(destination).fileName();
}

} // namespace corvel
