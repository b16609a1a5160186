/*
 * Decides whether something the microphone heard is probably the spoken reply coming back.
 * voiceWords() lowercases and splits text, echoTerms() drops filler and trims endings, and
 * isEchoLikeParaphrase() measures how much of the heard term set also occurs in the reply. Both
 * sides go through the same reduction, so a change to it shifts the comparison for both.
 */
#include "model/CorvelModel.h"

#include "core/util/Text.h"

#include <QtCore/QSet>

namespace corvel {

namespace {

// Holds single letters such as "m" and "t" because voiceWords() splits at the apostrophe: "can't"
// arrives as "can" and "t".
const QSet<QString> &stopWords()
{
    static const QSet<QString> words = [] {
        QSet<QString> s;
        for (const char *w : { "a", "an", "and", "are", "as", "at", "be", "been", "being", "by", "can", "could", "did",
                               "do", "does", "for", "from", "had", "has", "have", "he", "her", "his", "i", "in", "is",
                               "it", "its", "m", "my", "of", "on", "or", "our", "she", "should", "t", "that", "the",
                               "their", "them", "there", "these", "this", "those", "to", "up", "us", "was", "we",
                               "were", "will", "with", "would", "you", "your" })
            s.insert(QString::fromLatin1(w));
        return s;
    }();
    return words;
}

bool isWordCharacter(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
        return true;
    default:
        return false;
    }
}

// Crude on purpose of matching only: "tests", "tested" and "testing" all become "test", while
// "string" becomes "str". The result is not for display.
QString normalised(const QString &piece)
{
    const qsizetype length = text::graphemeCount(piece);
    if (piece == QLatin1String("keyboard") || piece == QLatin1String("keyboards"))
        return QStringLiteral("key");
    if (length > 4 && piece.endsWith(QLatin1String("ing")))
        return piece.chopped(3);
    if (length > 4 && piece.endsWith(QLatin1String("ed")))
        return piece.chopped(2);
    if (length > 3 && piece.endsWith(QLatin1Char('s')) && !piece.endsWith(QLatin1String("ss")))
        return piece.chopped(1);
    return piece;
}

} // namespace

QStringList CorvelModel::voiceWords(const QString &input)
{
    QStringList pieces;
    QString current;
    for (char32_t c : text::lower(input).toUcs4()) {
        if (isWordCharacter(c)) {
            current += QString::fromUcs4(&c, 1);
        } else if (!current.isEmpty()) {
            pieces.append(current);
            current.clear();
        }
    }
    // Input that ends inside a word has no separator to flush it.
    if (!current.isEmpty())
        pieces.append(current);
    return pieces;
}

QSet<QString> CorvelModel::echoTerms(const QString &input)
{
    QSet<QString> terms;
    for (const QString &piece : voiceWords(input)) {
        // Filler is looked up before the ending is trimmed, so the list must hold full forms.
        if (text::graphemeCount(piece) < 2 || stopWords().contains(piece))
            continue;
        terms.insert(normalised(piece));
    }
    return terms;
}

bool CorvelModel::isEchoLikeParaphrase(const QString &transcript, const QString &reply)
{
    const QSet<QString> heard = echoTerms(transcript);
    // Fewer than three distinct terms is too little evidence, so short answers pass.
    if (heard.size() < 3)
        return false;
    const QSet<QString> spoken = echoTerms(reply);
    qsizetype shared = 0;
    for (const QString &term : heard)
        if (spoken.contains(term))
            ++shared;
    // Three quarters in whole numbers: of 5 heard terms 4 must be shared (16 >= 15), since 3 give
    // 12.
    return shared >= 3 && 4 * shared >= 3 * heard.size();
}

} // namespace corvel
