/*
 * Gives preference scopes their text, reads it back, and names the level a value is inherited
 * from.
 */
#include "model/records/ModelNestedRecords.h"

namespace corvel {

QString rawValue(PrefScope scope)
{
    switch (scope) {
    case PrefScope::chat: return QStringLiteral("chat");
    case PrefScope::project: return QStringLiteral("project");
    case PrefScope::global: return QStringLiteral("global");
    case PrefScope::host: return QStringLiteral("host");
    }
    // Reached only by a value outside the named cases, such as one cast from an integer.
    return {};
}

std::optional<PrefScope> prefScopeFromRaw(const QString &raw)
{
    // Compares against rawValue, so the texts are written once; a new scope must be added to this
    // list as well, or its text will not be recognised.
    for (PrefScope s : { PrefScope::chat, PrefScope::project, PrefScope::global, PrefScope::host })
        if (rawValue(s) == raw)
            return s;
    return std::nullopt;
}

std::optional<QString> inheritedSuffix(PrefScope scope)
{
    switch (scope) {
    case PrefScope::project: return QStringLiteral("project");
    case PrefScope::global: return QStringLiteral("global");
    case PrefScope::chat:
    case PrefScope::host: return std::nullopt;
    }
    return std::nullopt;
}

} // namespace corvel
