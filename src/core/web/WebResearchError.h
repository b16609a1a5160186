/*
 * Defines an error value made of a case, a payload text and a status number, from which its
 * message is derived. Callers build one through the static functions, which pair each case with
 * the payload its wording needs, and read it back through the accessors.
 */
#pragma once

#include "core/util/Errors.h"

#include <QtCore/QString>

namespace corvel {

/**
 * The one error of web page fetching and web search. The conversation shows
 * its description to the user, so each case has a fixed wording built from
 * its payload, inserted unchanged.
 */
class WebResearchError : public Error
{
public:
    enum class Case {
        invalidURL,
        disallowedScheme,
        httpStatus,
        unsupportedContentType,
        fetchFailed,
        timedOut,
        privateDestination,
        insecureRedirect,
        emptyQuery,
        tooManyRedirects,
    };

    // The braced return in these functions reaches the private constructor by implicit conversion,
    // so marking that constructor explicit would stop them compiling.
    static WebResearchError invalidURL(const QString &text) { return { Case::invalidURL, text }; }
    static WebResearchError disallowedScheme(const QString &scheme) { return { Case::disallowedScheme, scheme }; }
    // The status comes first here, but the URL is what becomes the payload.
    static WebResearchError httpStatus(int status, const QString &url) { return { Case::httpStatus, url, status }; }
    static WebResearchError unsupportedContentType(const QString &type) { return { Case::unsupportedContentType, type }; }
    static WebResearchError fetchFailed(const QString &text) { return { Case::fetchFailed, text }; }
    static WebResearchError timedOut(const QString &text) { return { Case::timedOut, text }; }
    static WebResearchError privateDestination(const QString &destination) { return { Case::privateDestination, destination }; }
    static WebResearchError insecureRedirect(const QString &target) { return { Case::insecureRedirect, target }; }
    static WebResearchError emptyQuery() { return { Case::emptyQuery, {} }; }
    static WebResearchError tooManyRedirects() { return { Case::tooManyRedirects, {} }; }

    Case kind() const noexcept { return m_case; }
    const QString &payload() const noexcept { return m_payload; }
    int status() const noexcept { return m_status; }

    // The message needs no comparison, being computed from these same three values.
    friend bool operator==(const WebResearchError &a, const WebResearchError &b)
    {
        return a.m_case == b.m_case && a.m_payload == b.m_payload && a.m_status == b.m_status;
    }

private:
    // Private, so outside code can't pair a case with a payload of the wrong meaning. Status stays
    // 0 for cases other than httpStatus.
    WebResearchError(Case kind, const QString &payload, int status = 0);
    static QString describe(Case kind, const QString &payload, int status);

    Case m_case;
    QString m_payload;
    int m_status;
};

} // namespace corvel
