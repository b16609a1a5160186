/*
 * Turns a name into one of six fixed colours by hashing its UTF-8 bytes modulo the palette's size,
 * unless a valid pick chooses the entry directly.
 */
#include "ui/design/VudavIdentity.h"

#include "ui/design/VudavColor.h"

namespace corvel::VudavIdentity {

const std::vector<QColor> &palette()
{
    static const std::vector<QColor> colours{ VudavColor::fromHex(0x4ED0A6), VudavColor::fromHex(0x7FD3FF),
                                              VudavColor::fromHex(0x2F6BE0), VudavColor::fromHex(0xFF8F7A),
                                              VudavColor::fromHex(0xB48CFF), VudavColor::fromHex(0xFFB340) };
    return colours;
}

int index(const QString &name)
{
    // FNV-1a steps with our own start value, so results differ from plain FNV-1a.
    quint64 value = 0x003435EAB95F14C7ULL;
    for (const char byte : name.toUtf8()) {
        // Cast to quint8 first: where char is signed, byte 0xC3 would sign-extend and change the
        // upper bits too.
        value ^= quint64(quint8(byte));
        value *= 0x100000001B3ULL;
    }
    return int(value % quint64(palette().size()));
}

QColor color(const QString &name)
{
    return palette().at(size_t(index(name)));
}

QColor color(const QString &name, std::optional<qint64> pick)
{
    // Pick 5 gives the last colour; 6 or -1 falls back to the name's.
    if (pick && *pick >= 0 && quint64(*pick) < palette().size())
        return palette().at(size_t(*pick));
    return color(name);
}

} // namespace corvel::VudavIdentity
