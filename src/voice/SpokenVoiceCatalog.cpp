/*
 * Turns the voice module's voices into options that can be listed and looked up, and keeps the
 * chosen identifier in the preferences. Both available() and installedVoice() draw on a source
 * function, so they work alike on the module's list and on a substitute. The identifier put
 * together in installedVoices() is what installedVoice() later matches, so changing its form would
 * leave stored choices without a match.
 */
#include "voice/SpokenVoiceCatalog.h"

#include "core/prefs/PreferenceStore.h"
#include "core/util/Text.h"
#include "voice/VoiceDeviceModule.h"
#include "voice/VoiceDevices.h"

#include <algorithm>

namespace corvel {

QString SpokenVoiceOption::rawValue(Quality quality)
{
    switch (quality) {
    case Quality::standard:
        return QStringLiteral("Standard");
    case Quality::enhanced:
        return QStringLiteral("Enhanced");
    case Quality::premium:
        return QStringLiteral("Premium");
    }
    // Reached only by a value outside the enum, since each quality returns above.
    return {};
}

std::optional<SpokenVoiceOption::Quality> SpokenVoiceOption::qualityFromRaw(const QString &raw)
{
    // Going through rawValue() keeps both directions in step. The match is case-sensitive:
    // "Premium" is found, "premium" gives none.
    for (auto q : { Quality::standard, Quality::enhanced, Quality::premium })
        if (rawValue(q) == raw)
            return q;
    return std::nullopt;
}

QString SpokenVoiceOption::title() const
{
    return name + QStringLiteral(" · ") + language + QStringLiteral(" · ") + rawValue(quality);
}

namespace SpokenVoiceCatalog {

QList<SpokenVoiceOption> installedVoices()
{
    QList<SpokenVoiceOption> voices;
    VoiceDevices *devices = VoiceDeviceModule::devices();
    if (!devices)
        return voices;
    // A voice Anna for en-US gets the identifier "en-US/Anna". SystemVoice carries no quality, so
    // each one is listed as standard.
    for (const SystemVoice &voice : devices->systemVoices())
        voices.append({ voice.language + QLatin1Char('/') + voice.name, voice.name, voice.language,
                        SpokenVoiceOption::Quality::standard, false });
    return voices;
}

namespace {

int qualityRank(SpokenVoiceOption::Quality q)
{
    return q == SpokenVoiceOption::Quality::premium ? 0 : q == SpokenVoiceOption::Quality::enhanced ? 1 : 2;
}

// Code-point order of the canonical forms: case-sensitive, locale-free.
int compareCanonical(const QString &a, const QString &b)
{
    // Whole code points are compared because UTF-16 units would sort characters above U+FFFF,
    // stored as surrogates, before U+E000 to U+FFFF.
    const auto x = text::nfc(a).toUcs4();
    const auto y = text::nfc(b).toUcs4();
    return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end()) ? -1 : (x == y ? 0 : 1);
}

} // namespace

QList<SpokenVoiceOption> available(const VoiceSource &source)
{
    QList<SpokenVoiceOption> voices = source ? source() : QList<SpokenVoiceOption>();
    // Options equal in all four keys keep the order the source gave them.
    std::stable_sort(voices.begin(), voices.end(), [](const SpokenVoiceOption &a, const SpokenVoiceOption &b) {
        if (int c = compareCanonical(a.language, b.language))
            return c < 0;
        if (qualityRank(a.quality) != qualityRank(b.quality))
            return qualityRank(a.quality) < qualityRank(b.quality);
        if (int c = compareCanonical(a.name, b.name))
            return c < 0;
        return compareCanonical(a.id, b.id) < 0;
    });
    return voices;
}

std::optional<SpokenVoiceOption> installedVoice(const QString &identifier, const VoiceSource &source)
{
    if (identifier.isEmpty() || !source)
        return std::nullopt;
    // Canonical equality lets an "é" stored as one code point match a voice that spells it as "e"
    // plus an accent.
    for (const auto &voice : source())
        if (text::canonicallyEqual(voice.id, identifier))
            return voice;
    return std::nullopt;
}

QString selectedIdentifier(const PreferenceStore &preferences)
{
    // Empty when nothing is stored. The identifier is not checked against the installed voices
    // here.
    return preferences.string(preferenceKey).value_or(QString());
}

void setSelectedIdentifier(PreferenceStore &preferences, const QString &identifier)
{
    preferences.setString(preferenceKey, identifier);
}

} // namespace SpokenVoiceCatalog

} // namespace corvel
