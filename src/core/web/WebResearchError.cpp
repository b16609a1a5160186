/*
 * Turns each failure of web fetching and search into the sentence shown to the user. The
 * constructor has the text built first, hands it to the Error base, then keeps the raw values for
 * callers that compare or branch on them.
 */
#include "core/web/WebResearchError.h"

namespace corvel {

WebResearchError::WebResearchError(Case kind, const QString &payload, int status)
    : Error(describe(kind, payload, status)), m_case(kind), m_payload(payload), m_status(status)
{
}

// Static because it runs while the base is being built, before m_case, m_payload and m_status are
// initialised.
QString WebResearchError::describe(Case kind, const QString &s, int status)
{
    switch (kind) {
    case Case::invalidURL:
        return QStringLiteral("not a usable URL: \u201C") + s + QStringLiteral("\u201D");
    case Case::disallowedScheme:
        return QStringLiteral("refused URL scheme \u201C") + s + QStringLiteral("\u201D (http/https only)");
    case Case::httpStatus:
        // The status goes in before the URL is appended, so a "%1" or "%20" in the URL is never
        // taken for a placeholder.
        return QStringLiteral("HTTP %1 for ").arg(status) + s;
    case Case::unsupportedContentType:
        return QStringLiteral("not fetchable text (") + (s.isEmpty() ? QStringLiteral("unknown type") : s)
            + QStringLiteral(")");
    case Case::fetchFailed:
        return s;
    case Case::timedOut:
        return QStringLiteral("fetch exceeded its total deadline (") + s + QStringLiteral(")");
    case Case::privateDestination:
        return QStringLiteral("refused private or local network destination ") + s
            + QStringLiteral(" \u2014 web fetch only reaches public hosts");
    case Case::insecureRedirect:
        return QStringLiteral("refused redirect from https to plain http (") + s + QStringLiteral(")");
    case Case::emptyQuery:
        return QStringLiteral("empty search query");
    case Case::tooManyRedirects:
        return QStringLiteral("refused: more than 5 redirects");
    }
    return s;
}

} // namespace corvel
