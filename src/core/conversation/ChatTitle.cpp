#include "core/conversation/ChatTitle.h"

#include "core/util/Text.h"

#include <QtCore/QStringList>

namespace corvel::ChatTitle {

namespace {

// Unicode space separators and the tab, without line breaks.
bool isSpaceCharacter(const QString &grapheme)
{
    if (grapheme.size() != 1 && !(grapheme.size() == 2 && grapheme[0].isHighSurrogate()))
        return false;
    const char32_t c = grapheme.toUcs4().value(0);
    return c == U'\t' || QChar::category(c) == QChar::Separator_Space;
}

void trimSpaces(QStringList &line)
{
    while (!line.isEmpty() && isSpaceCharacter(line.first()))
        line.removeFirst();
    while (!line.isEmpty() && isSpaceCharacter(line.last()))
        line.removeLast();
}

bool isOneOf(const QString &grapheme, QStringView set)
{
    return grapheme.size() == 1 && set.contains(grapheme[0]);
}

} // namespace

std::optional<QString> from(const QString &request)
{
    const QString trimmed = text::trimmed(request);
    if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('/')))
        return std::nullopt;

    // The first non-empty line. A carriage return and line feed pair is one
    // character and does not end a line.
    const QStringList all = text::graphemes(trimmed);
    QStringList line;
    for (const QString &g : all) {
        if (g == u"\n") {
            if (!line.isEmpty())
                break;
            continue;
        }
        line.append(g);
    }

    // Leading markdown markers, each kind once, in this order.
    for (const QString &marker : { QStringLiteral("#"), QStringLiteral(">"), QStringLiteral("-"), QStringLiteral("*") }) {
        while (!line.isEmpty() && line.first() == marker) {
            line.removeFirst();
            trimSpaces(line);
        }
    }

    line.removeAll(QStringLiteral("`"));

    if (line.isEmpty() || line.join(QString()).startsWith(QLatin1String("[Attached:")))
        return std::nullopt;

    if (line.size() <= maxLength) {
        while (!line.isEmpty() && isOneOf(line.last(), u".!?,;:"))
            line.removeLast();
    } else {
        line = line.mid(0, maxLength);
        const qsizetype space = line.lastIndexOf(QStringLiteral(" "));
        // A cut at an early space would leave too short a title.
        if (space >= 21)
            line = line.mid(0, space);
        const auto trimmable = [](const QString &g) { return isOneOf(g, u" ,;:-"); };
        while (!line.isEmpty() && trimmable(line.first()))
            line.removeFirst();
        while (!line.isEmpty() && trimmable(line.last()))
            line.removeLast();
        line.append(QString(QChar(0x2026)));
    }

    if (line.isEmpty())
        return std::nullopt;
    line.first() = text::upper(line.first());
    return line.join(QString());
}

} // namespace corvel::ChatTitle
