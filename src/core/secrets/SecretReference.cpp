#include "core/secrets/SecretReference.h"

#include "core/util/Text.h"

#include <algorithm>

namespace corvel::SecretReference {

QString reference(const QString &name)
{
    return QString::fromUtf16(scheme) + name;
}

QList<NamedSecret> usableSecrets(const QList<NamedSecret> &secrets)
{
    QList<std::pair<qsizetype, NamedSecret>> sized;
    for (const NamedSecret &s : secrets) {
        // Cheap rejection first: fewer code units can never make enough characters.
        if (s.value.size() < minimumValueLength)
            continue;
        const qsizetype length = text::graphemeCount(s.value);
        if (length >= minimumValueLength)
            sized.append({ length, s });
    }
    std::stable_sort(sized.begin(), sized.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    QList<NamedSecret> out;
    out.reserve(sized.size());
    for (auto &[length, s] : sized)
        out.append(std::move(s));
    return out;
}

QString redactedWithUsable(const QString &text, const QList<NamedSecret> &usable)
{
    QString out = text;
    for (const NamedSecret &s : usable) {
        if (out.contains(s.value, Qt::CaseSensitive))
            out.replace(s.value, reference(s.name), Qt::CaseSensitive);
    }
    return out;
}

QString redacted(const QString &text, const QList<NamedSecret> &secrets)
{
    return redactedWithUsable(text, usableSecrets(secrets));
}

bool containsAnyUsable(const QString &text, const QList<NamedSecret> &usable)
{
    return std::any_of(usable.begin(), usable.end(),
                       [&](const NamedSecret &s) { return text.contains(s.value, Qt::CaseSensitive); });
}

} // namespace corvel::SecretReference
