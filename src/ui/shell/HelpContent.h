#pragma once

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

namespace corvel {

struct HelpTopic
{
    QString id;
    QString title;
    QString summary;
    QStringList paragraphs;
    friend bool operator==(const HelpTopic &, const HelpTopic &) = default;
};

// The guide's twelve topics, written into the application, and their search.
namespace HelpContent {

const QList<HelpTopic> &topics();
// The topics whose title, summary and paragraphs, joined by single spaces,
// hold the trimmed, lower-cased query; all of them for a blank query. Ids
// are not searched.
QList<HelpTopic> topics(const QString &query);

} // namespace HelpContent
} // namespace corvel
