#include "ui/shell/VudavLinkPolicy.h"

#include "core/platform/FileOpener.h"

#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtCore/QTextBoundaryFinder>
#include <QtCore/QUrlQuery>

namespace corvel {

namespace {

// The first `limit` user-perceived characters of text, with "…" when cut.
QString shortenedAddress(const QString &text, int limit)
{
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (graphemes.toNextBoundary() != -1) {
        if (++count == limit) {
            const qsizetype end = graphemes.position();
            if (end < text.size())
                return text.left(end) + QChar(0x2026);
            break;
        }
    }
    return text;
}

// The address as the link wrote it. Decoded, an escaped space would split it
// where it is pasted, an escaped direction override would reorder the
// sentence around it, and a look-alike host would read as the one it imitates.
QString linkText(const QUrl &url)
{
    return url.toString(QUrl::FullyEncoded);
}

} // namespace

std::optional<QString> VudavLinkPolicy::refusal(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    const bool allowedScheme = scheme == QLatin1String("http") || scheme == QLatin1String("https")
            || scheme == QLatin1String("mailto");
    if (allowedScheme && (scheme == QLatin1String("mailto") || !url.host().isEmpty()))
        return std::nullopt;
    const QString blocked = scheme.isEmpty() ? QStringLiteral("a link with no scheme")
                                             : QStringLiteral("a ") + scheme + QStringLiteral(": link");
    return QStringLiteral("Blocked ") + blocked + QStringLiteral(" (") + shortenedAddress(linkText(url), 120)
            + QStringLiteral("). Corvel opens only web and email links \u2014 the address was copied to the clipboard.");
}

QString VudavLinkPolicy::openFailure(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    const QString kind = scheme == QLatin1String("mailto") ? QStringLiteral("email links")
                       : url.isLocalFile()                 ? QStringLiteral("this kind of file")
                                                           : QStringLiteral("web links");
    const QString shown = url.isLocalFile() ? url.toLocalFile() : linkText(url);
    return QStringLiteral("Could not open ") + shortenedAddress(shown, 120) + QStringLiteral(" \u2014 this computer has no app for ")
           + kind + QStringLiteral(". Copy the address to open it elsewhere.");
}

QUrl VudavLinkPolicy::handedToDesktop(const QUrl &url)
{
    if (url.scheme().toLower() != QLatin1String("mailto") || !url.hasQuery())
        return url;
    // A reply's link could otherwise open a message with a private file of
    // this computer attached, one Send away from leaving it. Fields are
    // named as a mail app reads them, decoded and in any letter case.
    const QUrlQuery query(url);
    const auto decoded = query.queryItems(QUrl::FullyDecoded);
    const auto encoded = query.queryItems(QUrl::FullyEncoded);
    QStringList kept;
    for (qsizetype i = 0; i < decoded.size() && i < encoded.size(); ++i) {
        const QString name = decoded[i].first.trimmed().toLower();
        if (name == QLatin1String("attach") || name == QLatin1String("attachment"))
            continue;
        kept << (encoded[i].second.isEmpty() ? encoded[i].first : encoded[i].first + u'=' + encoded[i].second);
    }
    if (kept.size() == decoded.size())
        return url;
    QUrl out = url;
    if (kept.isEmpty())
        out.setQuery(QString());
    else
        out.setQuery(kept.join(u'&'), QUrl::StrictMode);
    return out;
}

LinkPolicy::LinkPolicy(QObject *parent) : QObject(parent) { }

std::optional<QString> LinkPolicy::openOrCopy(const QUrl &url)
{
    const auto sentence = VudavLinkPolicy::refusal(url);
    if (!sentence) {
        // An address with nowhere to go is said, never dropped in silence.
        // Not Qt's URL handler: it finds xdg-open (or a browser) through
        // every PATH entry, a relative one naming the folder Corvel was
        // started from among them.
        if (!FileOpener().launch(VudavLinkPolicy::handedToDesktop(url)))
            Q_EMIT openFailed(VudavLinkPolicy::openFailure(url), linkText(url));
        return std::nullopt;
    }
    copyAddress(linkText(url));
    return sentence;
}

void LinkPolicy::reportOpenFailure(const QString &sentence, const QString &address)
{
    Q_EMIT openFailed(sentence, address);
}

void LinkPolicy::copyAddress(const QString &address)
{
    if (QClipboard *clipboard = QGuiApplication::clipboard()) {
        clipboard->clear();
        clipboard->setText(address);
    }
}

void LinkPolicy::open(const QUrl &url)
{
    if (const auto sentence = openOrCopy(url))
        Q_EMIT refused(*sentence);
}

void LinkPolicy::openInSheet(const QUrl &url)
{
    if (const auto sentence = openOrCopy(url))
        Q_EMIT refusedInSheet(*sentence);
}

} // namespace corvel
