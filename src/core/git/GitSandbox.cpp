#include "core/git/GitSandbox.h"

namespace corvel::GitSandbox {

QStringList readOnlyArguments(const QStringList &arguments)
{
    QStringList out{
        QStringLiteral("-c"), QStringLiteral("core.hooksPath=/dev/null"),
        QStringLiteral("-c"), QStringLiteral("core.pager=cat"),
        QStringLiteral("-c"), QStringLiteral("core.fsmonitor=false"),
        QStringLiteral("-c"), QStringLiteral("core.untrackedCache=false"),
        QStringLiteral("-c"), QStringLiteral("protocol.allow=never"),
    };
    if (arguments.isEmpty())
        return out;
    out.append(arguments.first());
    if (arguments.first() == QLatin1String("status") || arguments.first() == QLatin1String("diff"))
        out.append(QStringLiteral("--ignore-submodules=dirty"));
    out.append(arguments.mid(1));
    return out;
}

QMap<QString, QString> readOnlyEnvironment(const QMap<QString, QString> &base, const std::optional<QByteArray> &probe)
{
    QMap<QString, QString> env;
    for (auto it = base.cbegin(); it != base.cend(); ++it)
        if (!it.key().startsWith(QLatin1String("GIT_")))
            env.insert(it.key(), it.value());
    env.insert(QStringLiteral("GIT_CONFIG_NOSYSTEM"), QStringLiteral("1"));
    env.insert(QStringLiteral("GIT_CONFIG_GLOBAL"), QStringLiteral("/dev/null"));
    env.insert(QStringLiteral("GIT_TERMINAL_PROMPT"), QStringLiteral("0"));
    env.insert(QStringLiteral("GIT_OPTIONAL_LOCKS"), QStringLiteral("0"));
    env.insert(QStringLiteral("GIT_NO_LAZY_FETCH"), QStringLiteral("1"));
    env.insert(QStringLiteral("GIT_PAGER"), QStringLiteral("cat"));
    Q_UNUSED(probe); // configuration derived from a probe arrives with the snapshot service
    return env;
}

} // namespace corvel::GitSandbox
