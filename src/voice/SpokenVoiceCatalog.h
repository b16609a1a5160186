#pragma once

#include <QtCore/QList>
#include <QtCore/QString>

#include <functional>
#include <optional>

namespace corvel {

class PreferenceStore;

struct SpokenVoiceOption
{
    enum class Quality { standard, enhanced, premium };
    QString id;
    QString name;
    QString language;
    Quality quality = Quality::standard;
    bool isNovelty = false;

    QString title() const;
    static QString rawValue(Quality quality);
    static std::optional<Quality> qualityFromRaw(const QString &raw);
    friend bool operator==(const SpokenVoiceOption &, const SpokenVoiceOption &) = default;
};

/**
 * The installed system voices, in a fixed order, and the chosen one. Asks
 * the synthesizer afresh at every call. An identifier is the voice's
 * language tag and name, "<language>/<name>".
 */
namespace SpokenVoiceCatalog {

inline const QString preferenceKey = QStringLiteral("corvel.voice.spokenVoiceIdentifier");

using VoiceSource = std::function<QList<SpokenVoiceOption>()>;

// The synthesizer's voices, in its own order.
QList<SpokenVoiceOption> installedVoices();

// Language, then quality (premium first), then name, then identifier.
QList<SpokenVoiceOption> available(const VoiceSource &source = installedVoices);
std::optional<SpokenVoiceOption> installedVoice(const QString &identifier, const VoiceSource &source = installedVoices);

QString selectedIdentifier(const PreferenceStore &preferences);
void setSelectedIdentifier(PreferenceStore &preferences, const QString &identifier);

} // namespace SpokenVoiceCatalog

} // namespace corvel
