#include "core/secrets/SecretReference.h"

#include "core/util/Text.h"

#include <deque>
#include <vector>

namespace corvel {

namespace {

// The script as user-perceived characters, except that CR LF is two: the
// shell ends a line at every LF, and the CR before it is part of the line.
class Graphemes
{
public:
    explicit Graphemes(const QString &text)
    {
        for (const QString &item : text::graphemes(text)) {
            if (item == u"\r\n") {
                m_items.append(QStringLiteral("\r"));
                m_items.append(QStringLiteral("\n"));
            } else {
                m_items.append(item);
            }
        }
    }

    qsizetype size() const { return m_items.size(); }
    const QString &at(qsizetype i) const { return m_items[i]; }
    bool is(qsizetype i, char16_t c) const
    {
        return i >= 0 && i < m_items.size() && m_items[i].size() == 1 && m_items[i][0] == QChar(c);
    }
    bool isAnyOf(qsizetype i, std::u16string_view set) const
    {
        if (i < 0 || i >= m_items.size() || m_items[i].size() != 1)
            return false;
        return set.find(m_items[i][0].unicode()) != std::u16string_view::npos;
    }
    // Whether a character joins an ASCII mark, space or control to other code
    // points, as a combining mark on a quote does. The shell reads that quote
    // as a quote; this lexer sees one ordinary character.
    bool hidesAsciiMark() const
    {
        for (const QString &item : m_items) {
            if (item.size() < 2)
                continue;
            for (QChar c : item) {
                const char16_t u = c.unicode();
                if (u < 0x80 && !((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9')))
                    return true;
            }
        }
        return false;
    }
    QString join(qsizetype from, qsizetype to) const
    {
        QString out;
        for (qsizetype i = from; i < to; ++i)
            out += m_items[i];
        return out;
    }

    // The name of a reference starting at i and its length in characters
    // (scheme included), or none.
    std::optional<std::pair<QString, qsizetype>> referenceAt(qsizetype i) const
    {
        const std::u16string_view scheme(SecretReference::scheme, SecretReference::schemeLength);
        if (i + SecretReference::schemeLength > m_items.size())
            return std::nullopt;
        for (qsizetype k = 0; k < SecretReference::schemeLength; ++k)
            if (!is(i + k, scheme[size_t(k)]))
                return std::nullopt;
        qsizetype j = i + SecretReference::schemeLength;
        QString name;
        while (j < m_items.size() && SecretName::isNameCharacter(m_items[j])) {
            name += m_items[j];
            ++j;
        }
        if (name.isEmpty())
            return std::nullopt;
        return std::pair{ name, j - i };
    }

private:
    QStringList m_items;
};

struct Recorder
{
    const SecretReference::Resolve &resolve;
    SecretReference::Substitution result;

    std::optional<QString> lookUp(const QString &name)
    {
        std::optional<QString> value = resolve(name);
        QStringList &list = value ? result.resolved : result.missing;
        if (!list.contains(name))
            list.append(name);
        return value;
    }
};

struct HeredocEntry
{
    QString delimiter;
    bool quoted = false;
    bool stripTabs = false;
};

QString withoutLeadingTabs(const QString &line)
{
    qsizetype i = 0;
    while (i < line.size() && line[i] == u'\t')
        ++i;
    return line.mid(i);
}

// A here-document operator at the first of two "<", or none.
struct HeredocOperator
{
    HeredocEntry entry;
    qsizetype end = 0;
};

std::optional<HeredocOperator> parseHeredocOperator(const Graphemes &g, qsizetype at)
{
    HeredocOperator op;
    qsizetype j = at + 2;
    if (g.is(j, u'-')) {
        op.entry.stripTabs = true;
        ++j;
    }
    while (g.is(j, u' ') || g.is(j, u'\t'))
        ++j;
    if (j >= g.size())
        return std::nullopt;
    char16_t quote = 0;
    while (j < g.size()) {
        if (!quote) {
            if (g.isAnyOf(j, u" \t\n;&|<>()"))
                break;
            if (g.is(j, u'\'') || g.is(j, u'"')) {
                quote = g.at(j)[0].unicode();
                op.entry.quoted = true;
                ++j;
                continue;
            }
            if (g.is(j, u'\\')) {
                if (j + 1 >= g.size())
                    return std::nullopt;
                // A backslash before a line break only joins the lines; it
                // quotes nothing, and the body is still expanded.
                if (!g.is(j + 1, u'\n')) {
                    op.entry.quoted = true;
                    op.entry.delimiter += g.at(j + 1);
                }
                j += 2;
                continue;
            }
            op.entry.delimiter += g.at(j);
            ++j;
            continue;
        }
        if (g.is(j, quote)) {
            quote = 0;
            ++j;
            continue;
        }
        if (quote == u'"' && g.is(j, u'\\') && g.isAnyOf(j + 1, u"\\$`\"\n")) {
            if (!g.is(j + 1, u'\n'))
                op.entry.delimiter += g.at(j + 1);
            j += 2;
            continue;
        }
        op.entry.delimiter += g.at(j);
        ++j;
    }
    if (quote)
        return std::nullopt;
    if (!op.entry.quoted && (op.entry.delimiter.isEmpty() || op.entry.delimiter.startsWith(u'#')))
        return std::nullopt;
    op.end = j;
    return op;
}

// ansiC is inside $'...', where a backslash escapes the next character.
enum class LexState { normal, single, dquote, ansiC, comment, escape, heredocBody };

// A command substitution, backquoted command or parameter expansion the
// shell parses again: a value inserted there with the quoting of the
// surrounding text could run as code, so a resolved reference inside one
// refuses the script.
struct Expansion
{
    enum class Kind { paren, backquote, brace, bracket } kind;
    LexState resume;
    int depth = 0;
    // A "case" inside makes its ")" unbalanced; the frame then never closes.
    bool sticky = false;
    bool arithmeticCommand = false;
};

} // namespace

SecretReference::Substitution SecretReference::substitute(const QString &text, const Resolve &resolve)
{
    Recorder rec{ resolve, {} };
    if (!text.contains(QStringView(scheme))) {
        rec.result.text = text;
        return rec.result;
    }
    const Graphemes g(text);
    for (qsizetype i = 0; i < g.size();) {
        if (const auto ref = g.referenceAt(i)) {
            const std::optional<QString> value = rec.lookUp(ref->first);
            rec.result.text += value ? *value : reference(ref->first);
            i += ref->second;
        } else {
            rec.result.text += g.at(i++);
        }
    }
    return rec.result;
}

SecretReference::Substitution SecretReference::substituteForShell(const QString &script, const Resolve &resolve)
{
    Recorder rec{ resolve, {} };
    const Graphemes g(script);
    QString &out = rec.result.text;

    LexState state = LexState::normal;
    LexState escapeReturn = LexState::normal;
    HeredocEntry body;
    std::deque<HeredocEntry> pending;
    bool delimiterCollision = false;
    bool dynamicDelimiter = false;
    bool lineContinuation = false;
    bool valueInExpansion = false;
    // Somewhere zsh or bash may read the quoting otherwise than this lexer,
    // or than each other: the script then runs only if no value goes in.
    bool ambiguous = g.hidesAsciiMark();
    // Where the last "$" copied as text stands, and the last ")" that closed
    // a command substitution: a value right after such a "$" would become
    // part of an expansion, and a "#" right after such a ")" is part of the
    // word.
    qsizetype bareDollarAt = -1;
    qsizetype substitutionClosedAt = -1;
    bool bodyHasExpansion = false;
    bool bodyResolved = false;
    std::vector<Expansion> expansions;

    auto startNextBodyOr = [&](LexState otherwise) {
        if (pending.empty()) {
            state = otherwise;
            return;
        }
        body = pending.front();
        pending.pop_front();
        bodyHasExpansion = false;
        bodyResolved = false;
        state = LexState::heredocBody;
    };
    // Writes a reference's replacement; quoteValue gives the value's form.
    auto writeReference = [&](const QString &name, auto quoteValue) {
        const std::optional<QString> value = rec.lookUp(name);
        if (!value) {
            out += reference(name);
            return;
        }
        if (!expansions.empty())
            valueInExpansion = true;
        out += quoteValue(*value);
    };
    // Openers and closers of expansions in normal and double-quoted text;
    // returns the characters consumed, or 0.
    auto trackExpansion = [&](qsizetype i) -> qsizetype {
        // "((...))" is an arithmetic command in both shells, evaluated like
        // "$((...))": a value inside it runs its command substitutions.
        if (state == LexState::normal && g.is(i, u'(') && g.is(i + 1, u'(')) {
            expansions.push_back({ Expansion::Kind::paren, state, 0, false, true });
            out += g.at(i);
            return 1;
        }
        if (g.is(i, u'$') && g.is(i + 1, u'(')) {
            expansions.push_back({ Expansion::Kind::paren, state });
            out += g.at(i) + g.at(i + 1);
            state = LexState::normal;
            return 2;
        }
        if (g.is(i, u'$') && g.is(i + 1, u'{')) {
            expansions.push_back({ Expansion::Kind::brace, state });
            out += g.at(i) + g.at(i + 1);
            return 2;
        }
        // "$[...]", the older spelling of arithmetic in both shells, and in
        // zsh a subscript straight after a parameter ("$name[...]", also
        // with the flags "^", "=" and "~" before the name): their evaluation
        // runs the command substitutions it finds in a value.
        if (g.is(i, u'$')) {
            qsizetype j = i + 1;
            while (g.isAnyOf(j, u"^=~"))
                ++j;
            while (j < g.size() && g.at(j).size() == 1
                   && (g.at(j)[0].isLetterOrNumber() || g.at(j)[0] == u'_') && g.at(j)[0].unicode() < 0x80)
                ++j;
            if (g.is(j, u'[')) {
                expansions.push_back({ Expansion::Kind::bracket, state });
                out += g.join(i, j + 1);
                return j + 1 - i;
            }
        }
        if (g.is(i, u'`')) {
            out += g.at(i);
            if (!expansions.empty() && expansions.back().kind == Expansion::Kind::backquote) {
                state = expansions.back().resume;
                expansions.pop_back();
            } else {
                expansions.push_back({ Expansion::Kind::backquote, state });
                state = LexState::normal;
            }
            return 1;
        }
        if (expansions.empty())
            return 0;
        Expansion &top = expansions.back();
        if (top.kind == Expansion::Kind::paren && state == LexState::normal) {
            if (g.is(i, u'(')) {
                ++top.depth;
            } else if (g.is(i, u')')) {
                if (top.depth > 0) {
                    --top.depth;
                } else if (!top.sticky) {
                    out += g.at(i);
                    state = top.resume;
                    // After an arithmetic command's "))" a "#" is read as
                    // after any other ")".
                    if (!top.arithmeticCommand)
                        substitutionClosedAt = i;
                    expansions.pop_back();
                    return 1;
                }
            } else if (g.at(i) == u"c" && g.join(i, std::min(i + 4, g.size())) == u"case"
                       && (i == 0 || g.isAnyOf(i - 1, u" \t\n;(&|")) && (i + 4 >= g.size() || g.isAnyOf(i + 4, u" \t\n"))) {
                top.sticky = true;
            }
        }
        if (top.kind == Expansion::Kind::bracket) {
            if (g.is(i, u'[')) {
                ++top.depth;
            } else if (g.is(i, u']')) {
                if (top.depth > 0) {
                    --top.depth;
                } else {
                    out += g.at(i);
                    state = top.resume;
                    expansions.pop_back();
                    return 1;
                }
            }
        }
        if (top.kind == Expansion::Kind::brace && g.is(i, u'}')) {
            out += g.at(i);
            state = top.resume;
            expansions.pop_back();
            return 1;
        }
        return 0;
    };
    auto newline = [&](qsizetype i) {
        out += g.at(i);
        startNextBodyOr(LexState::normal);
    };

    qsizetype i = 0;
    while (i < g.size()) {
        switch (state) {
        case LexState::normal: {
            if (g.is(i, u'\\')) {
                out += g.at(i++);
                escapeReturn = LexState::normal;
                state = LexState::escape;
                break;
            }
            if (g.is(i, u'\'')) {
                out += g.at(i++);
                state = LexState::single;
                break;
            }
            if (g.is(i, u'"')) {
                out += g.at(i++);
                state = LexState::dquote;
                break;
            }
            if (g.is(i, u'\n')) {
                newline(i++);
                break;
            }
            if (g.is(i, u'#') && (i == 0 || (g.isAnyOf(i - 1, u" \t\n;(&|)<>") && substitutionClosedAt != i - 1))) {
                // After a subshell's ")" or a redirection both shells start a
                // comment, but in zsh the same characters also close a glob
                // group or a numeric range such as "<->", after which "#" is
                // text.
                if (g.isAnyOf(i - 1, u")<>"))
                    ambiguous = true;
                out += g.at(i++);
                state = LexState::comment;
                break;
            }
            if (g.is(i, u'$')) {
                qsizetype dollars = 1;
                while (g.is(i + dollars, u'$'))
                    ++dollars;
                if (g.is(i + dollars, u'\'')) {
                    // zsh reads every "$'" as the start of an ANSI-C string;
                    // bash first pairs the dollars as "$$".
                    if (dollars % 2 == 0)
                        ambiguous = true;
                    out += g.join(i, i + dollars + 1);
                    i += dollars + 1;
                    state = LexState::ansiC;
                    break;
                }
            }
            if (g.is(i, u'<') && g.is(i + 1, u'<')) {
                if (g.is(i + 2, u'<')) {
                    out += g.join(i, i + 3);
                    i += 3;
                    break;
                }
                if (const auto op = parseHeredocOperator(g, i)) {
                    const QString written = g.join(i, op->end);
                    out += written;
                    if (written.contains(u'$') || written.contains(u'`'))
                        dynamicDelimiter = true;
                    pending.push_back(op->entry);
                    rec.result.holdsHeredoc = true;
                    i = op->end;
                } else {
                    out += g.at(i++);
                }
                break;
            }
            if (const qsizetype used = trackExpansion(i)) {
                i += used;
                break;
            }
            if (const auto ref = g.referenceAt(i)) {
                if (i > 0 && bareDollarAt == i - 1)
                    ambiguous = true;
                writeReference(ref->first, [](const QString &v) { return shellArmor(v); });
                i += ref->second;
                break;
            }
            if (g.is(i, u'$'))
                bareDollarAt = i;
            out += g.at(i++);
            break;
        }
        case LexState::single: {
            if (g.is(i, u'\'')) {
                out += g.at(i++);
                state = LexState::normal;
                break;
            }
            if (const auto ref = g.referenceAt(i)) {
                writeReference(ref->first, [](const QString &v) {
                    return QStringLiteral("'\"") + shellDoubleQuoteEscape(v) + QStringLiteral("\"'");
                });
                i += ref->second;
                break;
            }
            out += g.at(i++);
            break;
        }
        case LexState::dquote: {
            if (g.is(i, u'\\')) {
                out += g.at(i++);
                escapeReturn = LexState::dquote;
                state = LexState::escape;
                break;
            }
            if (g.is(i, u'"')) {
                out += g.at(i++);
                state = LexState::normal;
                break;
            }
            if (const qsizetype used = trackExpansion(i)) {
                i += used;
                break;
            }
            if (const auto ref = g.referenceAt(i)) {
                if (i > 0 && bareDollarAt == i - 1)
                    ambiguous = true;
                writeReference(ref->first, [](const QString &v) { return shellDoubleQuoteEscape(v); });
                i += ref->second;
                break;
            }
            if (g.is(i, u'$'))
                bareDollarAt = i;
            out += g.at(i++);
            break;
        }
        case LexState::ansiC: {
            if (g.is(i, u'\\')) {
                out += g.at(i++);
                escapeReturn = LexState::ansiC;
                state = LexState::escape;
                break;
            }
            if (g.is(i, u'\'')) {
                out += g.at(i++);
                state = LexState::normal;
                break;
            }
            if (const auto ref = g.referenceAt(i)) {
                // Closes the ANSI-C string, adds the value single-quoted and
                // opens a new ANSI-C string for the rest.
                writeReference(ref->first, [](const QString &v) {
                    return u'\'' + shellArmor(v) + QStringLiteral("$'");
                });
                i += ref->second;
                break;
            }
            out += g.at(i++);
            break;
        }
        case LexState::comment: {
            if (g.is(i, u'\n')) {
                newline(i++);
                break;
            }
            if (const auto ref = g.referenceAt(i)) {
                rec.lookUp(ref->first);
                out += reference(ref->first);
                i += ref->second;
                break;
            }
            out += g.at(i++);
            break;
        }
        case LexState::escape:
            out += g.at(i++);
            state = escapeReturn;
            break;
        case LexState::heredocBody: {
            qsizetype end = i;
            while (end < g.size() && !g.is(end, u'\n'))
                ++end;
            const QString line = g.join(i, end);
            const QString candidate = body.stripTabs ? withoutLeadingTabs(line) : line;
            // The shell ends the body only at the delimiter spelt the same way.
            if (candidate == body.delimiter) {
                out += line;
                startNextBodyOr(LexState::normal);
            } else {
                QString substituted;
                bool resolvedHere = false;
                // An unescaped backslash or "$" right before a value would
                // join with the value's first character.
                qsizetype activeBackslashAt = -1;
                qsizetype dollarAt = -1;
                for (qsizetype k = i; k < end;) {
                    if (const auto ref = g.referenceAt(k)) {
                        if (!body.quoted && k > i && (activeBackslashAt == k - 1 || dollarAt == k - 1))
                            ambiguous = true;
                        const std::optional<QString> value = rec.lookUp(ref->first);
                        if (!value)
                            substituted += reference(ref->first);
                        else {
                            resolvedHere = true;
                            substituted += body.quoted ? *value : shellHeredocEscape(*value);
                        }
                        k += ref->second;
                    } else {
                        if (activeBackslashAt != k - 1) {
                            if (g.is(k, u'\\'))
                                activeBackslashAt = k;
                            else if (g.is(k, u'$'))
                                dollarAt = k;
                        }
                        substituted += g.at(k++);
                    }
                }
                for (const QString &piece : substituted.split(u'\n')) {
                    if (text::canonicallyEqual(body.stripTabs ? withoutLeadingTabs(piece) : piece, body.delimiter))
                        delimiterCollision = true;
                }
                if (!body.quoted) {
                    if (substituted.contains(QStringLiteral("\\\n")) || substituted.endsWith(u'\\'))
                        lineContinuation = true;
                    // An unquoted body expands "$(", "${" and backquotes; a
                    // value anywhere in a body that has one is refused.
                    if (line.contains(QStringLiteral("$(")) || line.contains(QStringLiteral("${"))
                        || line.contains(u'`'))
                        bodyHasExpansion = true;
                    bodyResolved = bodyResolved || resolvedHere;
                    if (bodyHasExpansion && bodyResolved)
                        valueInExpansion = true;
                }
                out += substituted;
            }
            i = end;
            if (i < g.size()) {
                out += g.at(i++);
            }
            break;
        }
        }
    }

    const bool refused = delimiterCollision || valueInExpansion
            || (!rec.result.resolved.isEmpty() && (dynamicDelimiter || lineContinuation || ambiguous));
    if (refused) {
        rec.result.text.clear();
        rec.result.unsafeHeredoc = true;
    }
    return rec.result;
}

QString SecretReference::shellArmor(const QString &value)
{
    return text::shellQuoted(value);
}

namespace {
QString backslashBefore(const QString &value, std::u16string_view specials)
{
    QString out;
    out.reserve(value.size() + 8);
    for (QChar c : value) {
        if (specials.find(c.unicode()) != std::u16string_view::npos)
            out += u'\\';
        out += c;
    }
    return out;
}
} // namespace

QString SecretReference::shellDoubleQuoteEscape(const QString &value)
{
    return backslashBefore(value, u"\\\"$`");
}

QString SecretReference::shellHeredocEscape(const QString &value)
{
    return backslashBefore(value, u"\\$`");
}

} // namespace corvel
