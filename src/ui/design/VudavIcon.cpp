/*
 * Turns an icon of the app's vocabulary into the one-character string that draws it in the icon
 * font. The path has two hops: kIconRows takes an enum value to a symbol name, and symbolTable()
 * takes a symbol name to a code point. Screens may also enter at the second hop with a symbol that
 * has no enum value, so the second table is the larger one. Both tables are fixed data, and the
 * lookups change no state. The string shows as an icon only in the registered icon font, and
 * registering it is a separate step that the lookups do not take.
 */
#include "ui/design/VudavIcon.h"

#include "ui/design/VudavCases.h"
#include "ui/design/VudavFont.h"


#include <array>

namespace corvel::VudavIcons {

namespace {

// One row per VudavIcon value, found by position: the row carries no enum value of its own to
// check against.
struct IconRow
{
    const char *raw;
    const char *symbol;
};

// Row order must follow the enumerators' values, since rawValue() and symbol() index with the enum
// cast to a number. Swapping two rows swaps their icons without a compile error. The size is
// written out: a row too many fails to compile, while a row too few leaves a last entry of null
// pointers.
constexpr std::array<IconRow, 24> kIconRows{ {
    { "home", "house" },
    { "folder", "folder" },
    { "cpu", "cpu" },
    { "clock", "clock" },
    { "sparkles", "sparkles" },
    { "plug", "powerplug" },
    { "people", "person.2" },
    { "gear", "gearshape" },
    { "terminal", "terminal" },
    { "search", "magnifyingglass" },
    { "plus", "plus" },
    { "arrowUp", "arrow.up" },
    { "mic", "mic" },
    { "paperclip", "paperclip" },
    { "slash", "slash.circle" },
    { "shield", "shield" },
    { "map", "map" },
    { "flag", "flag" },
    { "diff", "plus.forwardslash.minus" },
    { "layers", "square.3.layers.3d" },
    { "check", "checkmark" },
    { "rewind", "gobackward" },
    { "branch", "arrow.triangle.branch" },
    { "pr", "arrow.triangle.merge" },
} };

// The same glyph as the "questionmark.circle" row, so a result alone does not tell a missing
// symbol from that one; hasSymbol() does.
const char32_t kUnknownSymbolCodepoint = 0xF625; // help-circle-outline

} // namespace

const std::vector<VudavIcon> &allCases()
{
    // The count comes from the table's size, so a new row needs no second number changed here.
    return VudavCases::all<VudavIcon, kIconRows.size()>();
}

QString rawValue(VudavIcon icon)
{
    // at() throws std::out_of_range for a value past the last row, where plain indexing would read
    // beyond the table.
    return QString::fromLatin1(kIconRows.at(size_t(icon)).raw);
}

std::optional<VudavIcon> fromRaw(const QString &raw)
{
    // Searches the raw column only: "gear" is a name here, while "gearshape" belongs to the symbol
    // column.
    return VudavCases::fromRaw<VudavIcon>(raw, kIconRows, [](const IconRow &row) { return row.raw; });
}

// The result is the key glyph() looks up. The "people" row, for instance, gives "person.2", which
// glyph() turns into U+F00E.
QString symbol(VudavIcon icon)
{
    return QString::fromLatin1(kIconRows.at(size_t(icon)).symbol);
}

const std::vector<SymbolGlyph> &symbolTable()
{
    // Built on the first call and kept until the process ends, so callers may hold the reference.
    // Several symbols may share a code point, as "stop" and "stop.fill" do, but each symbol should
    // have one row: glyph() takes the last match.
    static const std::vector<SymbolGlyph> table{
        // The icon vocabulary.
        { "house", "home", 0xF2DC },
        { "folder", "folder", 0xF24B },
        { "cpu", "chip", 0xF61A },
        { "clock", "clock", 0xF150 },
        { "sparkles", "auto-fix", 0xF068 },
        { "powerplug", "power-socket", 0xF427 },
        { "person.2", "account-multiple", 0xF00E },
        { "gearshape", "settings", 0xF493 },
        { "terminal", "console", 0xF18D },
        { "magnifyingglass", "magnify", 0xF349 },
        { "plus", "plus", 0xF415 },
        { "arrow.up", "arrow-up", 0xF05D },
        { "mic", "microphone", 0xF36C },
        { "paperclip", "paperclip", 0xF3E2 },
        { "slash.circle", "block-helper", 0xF0AD },
        { "shield", "shield-outline", 0xF499 },
        { "map", "map", 0xF34D },
        { "flag", "flag-outline", 0xF23D },
        { "plus.forwardslash.minus", "compare", 0xF18A },
        { "square.3.layers.3d", "layers", 0xF328 },
        { "checkmark", "check", 0xF12C },
        { "gobackward", "history", 0xF2DA },
        { "arrow.triangle.branch", "source-branch", 0xF62C },
        { "arrow.triangle.merge", "source-merge", 0xF62D },
        // Further symbols the window's screens draw.
        { "chevron.down", "chevron-down", 0xF140 },
        { "chevron.up", "chevron-up", 0xF143 },
        { "chevron.left", "chevron-left", 0xF141 },
        { "chevron.right", "chevron-right", 0xF142 },
        { "xmark", "close", 0xF156 },
        { "xmark.circle", "close-circle-outline", 0xF15A },
        { "xmark.circle.fill", "close-circle", 0xF159 },
        { "checkmark.circle", "check-circle-outline", 0xF5E1 },
        { "exclamationmark.triangle", "alert", 0xF026 },
        { "exclamationmark.circle", "alert-circle-outline", 0xF5D6 },
        { "info.circle", "information-outline", 0xF2FD },
        { "questionmark.circle", "help-circle-outline", 0xF625 },
        { "questionmark.circle.fill", "help-circle", 0xF2D7 },
        { "exclamationmark.triangle.fill", "alert", 0xF026 },
        { "lock", "lock", 0xF33E },
        { "key", "key", 0xF306 },
        { "eye", "eye", 0xF208 },
        { "eye.slash", "eye-off", 0xF209 },
        { "arrow.clockwise", "refresh", 0xF450 },
        { "arrow.uturn.backward", "undo-variant", 0xF54D },
        { "play", "play", 0xF40A },
        { "stop", "stop", 0xF4DB },
        { "stop.fill", "stop", 0xF4DB },
        { "wifi.slash", "wifi-off", 0xF5AA },
        { "pause", "pause", 0xF3E4 },
        { "pencil", "pencil", 0xF3EB },
        { "trash", "delete", 0xF1C0 },
        { "doc.on.doc", "content-copy", 0xF18F },
        { "doc", "file-outline", 0xF224 },
        { "arrow.up.right.square", "open-in-new", 0xF3CC },
        { "lightbulb", "lightbulb-outline", 0xF336 },
        { "server.rack", "server", 0xF48B },
        { "star", "star-outline", 0xF4D2 },
        { "timer", "timer", 0xF51B },
        { "minus", "minus", 0xF374 },
        { "ellipsis", "dots-horizontal", 0xF1D8 },
        { "bell", "bell-outline", 0xF09C },
        { "bolt", "flash", 0xF241 },
        { "link", "link-variant", 0xF339 },
        { "globe", "earth", 0xF1E7 },
        { "person.crop.circle", "account-circle", 0xF009 },
        { "arrow.down", "arrow-down", 0xF045 },
        { "arrow.left", "arrow-left", 0xF04D },
        { "arrow.right", "arrow-right", 0xF054 },
        { "text.bubble", "comment-text-outline", 0xF189 },
        { "list.bullet", "format-list-bulleted", 0xF279 },
        { "arrow.triangle.2.circlepath", "sync", 0xF4E6 },
        { "checkmark.circle.fill", "check-circle", 0xF5E0 },
        { "1.circle", "numeric-1-box-outline", 0xF3A6 },
        { "2.circle", "numeric-2-box-outline", 0xF3A9 },
        { "3.circle", "numeric-3-box-outline", 0xF3AC },
        { "xmark.octagon.fill", "close-octagon", 0xF15C },
        { "person.crop.circle.badge.checkmark", "account-check", 0xF008 },
        { "person.crop.circle.badge.questionmark", "account-alert", 0xF005 },
        { "checkmark.shield", "shield-outline", 0xF499 },
        // The settings screen's categories and checklist.
        { "slider.horizontal.3", "tune", 0xF62E },
        { "slider.horizontal.below.rectangle", "tune-vertical", 0xF66A },
        { "lock.shield", "shield-outline", 0xF499 },
        { "brain", "lightbulb-outline", 0xF336 },
        { "wrench.and.screwdriver", "wrench", 0xF5B7 },
        { "circle", "checkbox-blank-circle-outline", 0xF130 },
        // The project chat and sessions views.
        { "terminal.fill", "console", 0xF18D },
        { "circle.dotted", "checkbox-blank-circle-outline", 0xF130 },
        { "mic.fill", "microphone", 0xF36C },
        { "mic.slash", "microphone-off", 0xF36D },
        { "mic.slash.fill", "microphone-off", 0xF36D },
        { "mic.circle", "microphone-outline", 0xF36E },
        { "speaker.wave.2.fill", "volume-high", 0xF57E },
        { "speaker.slash.fill", "volume-off", 0xF581 },
        { "ellipsis.bubble", "comment-processing-outline", 0xF185 },
        { "waveform", "pulse", 0xF430 },
        { "waveform.circle", "voice", 0xF5CB },
        { "waveform.circle.fill", "voice", 0xF5CB },
        { "cable.connector", "ethernet-cable", 0xF201 },
        { "cable.connector.slash", "ethernet-cable-off", 0xF202 },
        { "doc.text.magnifyingglass", "file-find", 0xF21E },
        { "lock.fill", "lock", 0xF33E },
        { "stop.circle.fill", "stop-circle", 0xF666 },
        { "arrow.up.circle.fill", "arrow-up-bold-circle", 0xF05F },
        { "clock.arrow.circlepath", "history", 0xF2DA },
        { "bubble.left.and.bubble.right", "forum", 0xF28C },
    };
    return table;
}

// The match is exact and case-sensitive, as in glyph(), so the two agree on which symbols are
// known.
bool hasSymbol(const QString &symbol)
{
    for (const SymbolGlyph &row : symbolTable())
        if (symbol == QLatin1String(row.symbol))
            return true;
    return false;
}

QString glyph(const QString &symbol)
{
    // Starting from the fallback means a symbol without a row still yields a visible character,
    // never an empty string.
    char32_t codepoint = kUnknownSymbolCodepoint;
    for (const SymbolGlyph &row : symbolTable())
        if (symbol == QLatin1String(row.symbol))
            codepoint = row.codepoint;
    // The explicit length of 1 matters: the code point is a single variable with no terminating
    // zero after it. Every value in the table lies below U+10000, so the string is one UTF-16 unit
    // long.
    return QString::fromUcs4(&codepoint, 1);
}

bool ensureIconFont()
{
    // Runs once per process, and the outcome is kept: after a failure, later calls return false
    // without trying again. Font ids start at 0 and a failure is -1, hence the comparison with >=
    // 0. Going through addFontFile() lists the system's fonts first, which makes this file win
    // over an installed copy of the family.
    static const bool registered = VudavFont::addFontFile(fontResource) >= 0;
    return registered;
}

} // namespace corvel::VudavIcons
