/*
 * Builds the argument lists and environment maps that decide which configuration a git child
 * obeys. Read-only work can take two git runs: probeArguments and probeEnvironment describe a
 * first one that lists settings, and readOnlyEnvironment turns its output, through configEntries,
 * into GIT_CONFIG_* variables for the second. The only state is a few constant lists built on
 * first use. The environment builders return a changed copy, so they can be chained without
 * touching the caller's map.
 */
#include "core/git/GitSandbox.h"

#include "core/util/Files.h"

#include <QtCore/QHash>

namespace corvel::GitSandbox {

const QStringList &readOnlyConfig()
{
    static const QStringList list{
        QStringLiteral("-c"), QStringLiteral("core.hooksPath=/dev/null"),
        QStringLiteral("-c"), QStringLiteral("core.pager=cat"),
        QStringLiteral("-c"), QStringLiteral("core.fsmonitor=false"),
        QStringLiteral("-c"), QStringLiteral("core.untrackedCache=false"),
        QStringLiteral("-c"), QStringLiteral("protocol.allow=never"),
    };
    return list;
}

const QStringList &writeConfig()
{
    static const QStringList list{ QStringLiteral("-c"), QStringLiteral("core.fsmonitor=false") };
    return list;
}

const QStringList &probeArguments()
{
    // git honours safe.directory from the command line, so the wildcard lets the probe read a
    // repository that another user owns. The probe lists it back with scope "command", which
    // configEntries does not count as trusted, so it goes no further. The pattern is in lower case
    // because git matches it against keys whose section and variable names it has lowered.
    static const QStringList list = [] {
        QStringList out{ QStringLiteral("-c"), QStringLiteral("safe.directory=*") };
        out += readOnlyConfig();
        out += QStringList{
            QStringLiteral("config"), QStringLiteral("--null"), QStringLiteral("--show-scope"),
            QStringLiteral("--get-regexp"),
            QStringLiteral("^(filter\\..+|safe\\.directory|core\\.excludesfile|core\\.autocrlf|core\\.eol)$"),
        };
        return out;
    }();
    return list;
}

// The first argument must be the subcommand, since the "-c" pairs have to stand before it and its
// own switches after it. { "diff", "--stat" } becomes the ten fixed elements, "-c",
// "core.quotePath=false", "diff", "--ignore-submodules=dirty", "--no-color", "--submodule=short",
// "--stat".
QStringList readOnlyArguments(const QStringList &arguments)
{
    QStringList out = readOnlyConfig();
    if (arguments.isEmpty())
        return out;
    // The review shows the lines git writes about a file without hunks
    // ("Binary files a/x and b/x differ"); quoted, a name beyond ASCII would
    // read as octal escapes of its bytes. A name git must still quote (a tab,
    // a line break, a double quote) keeps its quotes.
    if (arguments.first() == QLatin1String("diff"))
        out += QStringList{ QStringLiteral("-c"), QStringLiteral("core.quotePath=false") };
    out.append(arguments.first());
    if (arguments.first() == QLatin1String("status") || arguments.first() == QLatin1String("diff"))
        out.append(QStringLiteral("--ignore-submodules=dirty"));
    // The repository's own config is read, and the agent can write it: a
    // colour setting there would fill the patch text with escape codes.
    if (arguments.first() == QLatin1String("diff")) {
        out.append(QStringLiteral("--no-color"));
        // "diff.submodule=diff" would have git start a second diff inside
        // each changed submodule, which takes none of the caller's switches
        // and runs the external diff and text conversions that submodule's
        // own configuration (shipped in .git/modules) names.
        out.append(QStringLiteral("--submodule=short"));
    }
    // The caller's own switches come last, so where two conflict git follows the caller's.
    out.append(arguments.mid(1));
    return out;
}

QStringList writeArguments(const QStringList &arguments)
{
    return writeConfig() + arguments;
}

Environment scrubbed(const Environment &base)
{
    Environment env;
    for (auto it = base.cbegin(); it != base.cend(); ++it)
        if (!it.key().startsWith(QLatin1String("GIT_")))
            env.insert(it.key(), it.value());
    return env;
}

// Removes exact names, not the whole prefix as scrubbed does, so a variable such as
// GIT_SSH_COMMAND survives.
Environment unlocated(const Environment &base)
{
    static const char *const names[] = {
        "GIT_DIR",          "GIT_WORK_TREE",       "GIT_IMPLICIT_WORK_TREE",
        "GIT_INDEX_FILE",   "GIT_COMMON_DIR",      "GIT_OBJECT_DIRECTORY",
        "GIT_ALTERNATE_OBJECT_DIRECTORIES",        "GIT_GRAFT_FILE",
        "GIT_SHALLOW_FILE", "GIT_NO_REPLACE_OBJECTS", "GIT_REPLACE_REF_BASE",
        "GIT_PREFIX",       "GIT_INTERNAL_SUPER_PREFIX",
    };
    Environment env = base;
    for (const char *name : names)
        env.remove(QLatin1String(name));
    return env;
}

Environment withAbsolutePATH(const Environment &base)
{
    Environment env = base;
    // An environment without PATH stays without one; no empty entry is added.
    if (const auto path = env.constFind(QStringLiteral("PATH")); path != env.cend())
        env.insert(QStringLiteral("PATH"), files::absoluteSearchPath(path.value()));
    return env;
}

Environment probeEnvironment(const Environment &base)
{
    // Scrubbing has to come first, as it would also remove the GIT_ variables set below.
    Environment env = scrubbed(base);
    env.insert(QStringLiteral("GIT_TERMINAL_PROMPT"), QStringLiteral("0"));
    env.insert(QStringLiteral("GIT_OPTIONAL_LOCKS"), QStringLiteral("0"));
    return env;
}

Environment readOnlyEnvironment(const Environment &base, const std::optional<QByteArray> &probe)
{
    Environment env = scrubbed(base);
    env.insert(QStringLiteral("GIT_CONFIG_NOSYSTEM"), QStringLiteral("1"));
    env.insert(QStringLiteral("GIT_CONFIG_GLOBAL"), QStringLiteral("/dev/null"));
    env.insert(QStringLiteral("GIT_TERMINAL_PROMPT"), QStringLiteral("0"));
    env.insert(QStringLiteral("GIT_OPTIONAL_LOCKS"), QStringLiteral("0"));
    // In a partial clone git fetches missing objects on demand; this makes it fail instead of
    // contacting the remote.
    env.insert(QStringLiteral("GIT_NO_LAZY_FETCH"), QStringLiteral("1"));
    env.insert(QStringLiteral("GIT_PAGER"), QStringLiteral("cat"));
    if (!probe)
        return env;
    const QList<ConfigEntry> entries = configEntries(*probe);
    if (entries.isEmpty())
        return env;
    // git reads the pairs numbered from 0 to the count less one, so the count must equal the pairs
    // written: two entries give a count of 2 and the suffixes _0 and _1. Entries passed this way
    // override the same keys in the repository's configuration.
    env.insert(QStringLiteral("GIT_CONFIG_COUNT"), QString::number(entries.size()));
    for (qsizetype i = 0; i < entries.size(); ++i) {
        env.insert(QStringLiteral("GIT_CONFIG_KEY_") + QString::number(i), entries[i].first);
        env.insert(QStringLiteral("GIT_CONFIG_VALUE_") + QString::number(i), entries[i].second);
    }
    return env;
}

QList<ConfigEntry> configEntries(const QByteArray &probeOutput)
{
    // With --null and --show-scope each setting arrives as scope, NUL, key, line feed, value, NUL.
    // "global\0core.eol\nlf\0" splits into "global", "core.eol\nlf" and an empty last piece, which
    // the loop bound i + 1 < size leaves out.
    const QStringList pieces = QString::fromUtf8(probeOutput).split(QChar(0));
    QList<ConfigEntry> passThrough;
    QStringList drivers;
    QHash<QString, QHash<QString, QString>> trustedDrivers;

    for (qsizetype i = 0; i + 1 < pieces.size(); i += 2) {
        const QString &scope = pieces[i];
        const QString &record = pieces[i + 1];
        // Only the first line feed separates key from value; later ones belong to the value. No
        // line feed at all means a key written without "=", kept apart from an empty value.
        const qsizetype newline = record.indexOf(QLatin1Char('\n'));
        const QString key = newline < 0 ? record : record.left(newline);
        const std::optional<QString> value = newline < 0 ? std::nullopt : std::optional(record.mid(newline + 1));
        const bool trusted = scope == QLatin1String("global") || scope == QLatin1String("system");

        if (key.toLower().startsWith(QLatin1String("filter."))) {
            const QString rest = key.mid(7);
            // A driver name may itself contain dots, so the last one is the divider: "a.b.clean"
            // is driver "a.b", setting "clean".
            const qsizetype dot = rest.lastIndexOf(QLatin1Char('.'));
            if (dot < 0)
                continue;
            const QString driver = rest.left(dot);
            const QString setting = rest.mid(dot + 1).toLower();
            if (driver.isEmpty())
                continue;
            // Noted whatever the scope, so a driver that only the repository defines still gets
            // its overriding entries below.
            if (!drivers.contains(driver))
                drivers.append(driver);
            // A later record replaces an earlier one, so the last trusted value wins, as in git
            // itself.
            if (trusted)
                trustedDrivers[driver][setting] = value.value_or(QStringLiteral("true"));
        } else if (trusted) {
            // Repeated keys stay separate and in order, because safe.directory can hold several
            // values.
            passThrough.append({ key, value.value_or(QString()) });
        }
    }

    QList<ConfigEntry> out = passThrough;
    for (const QString &driver : drivers) {
        const auto table = trustedDrivers.value(driver);
        const QString prefix = QStringLiteral("filter.") + driver + QLatin1Char('.');
        for (const char *setting : { "clean", "smudge", "process" })
            out.append({ prefix + QLatin1String(setting), table.value(QLatin1String(setting)) });
        // "required" falls back to "false" because git fails on a required filter that has no
        // command to run, and the commands above may be empty.
        out.append({ prefix + QStringLiteral("required"), table.value(QStringLiteral("required"), QStringLiteral("false")) });
    }
    return out;
}

} // namespace corvel::GitSandbox
