#pragma once

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace corvel {

class CorvelModel;

// A starter prompt an empty chat offers. A card never sends: it only puts
// its prompt into the composer.
struct VudavStarterCard
{
    QString id;
    // A VudavIcon raw value.
    QString icon;
    QString title;
    QString detail;
    QString prompt;

    friend bool operator==(const VudavStarterCard &, const VudavStarterCard &) = default;

    static const QList<VudavStarterCard> &all();
    // Why the cards are disabled now: the agent CLI is missing or the host
    // is neither connected, connecting nor resting after idling. None when usable.
    static std::optional<QString> blockedReason(const CorvelModel &model);
    // The sentence for live turns being impossible, with or without the CLI.
    static QString offlineSentence(bool cliFound);
};

} // namespace corvel
