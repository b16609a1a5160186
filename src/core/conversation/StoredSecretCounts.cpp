/*
 * Adds up counts of stored texts by kind and words them for a sentence, with phrase() as its
 * subject and verb() agreeing with the same four counts.
 */
#include "core/conversation/StoredSecretCounts.h"

#include "core/records/Plural.h"

#include <QtCore/QStringList>

namespace corvel {

StoredSecretCounts &StoredSecretCounts::operator+=(const StoredSecretCounts &other)
{
    messages += other.messages;
    titles += other.titles;
    drafts += other.drafts;
    planSteps += other.planSteps;
    return *this;
}

QString StoredSecretCounts::phrase() const
{
    QStringList parts;
    const auto add = [&](int n, const QString &noun) {
        if (n > 0)
            parts.append(Plural::count(n, noun));
    };
    add(messages, QStringLiteral("message"));
    add(drafts, QStringLiteral("draft"));
    add(titles, QStringLiteral("title"));
    add(planSteps, QStringLiteral("plan step"));
    // A single kind stands alone; with none, the fallback counts zero messages, so the phrase is
    // never left without a subject.
    if (parts.size() < 2)
        return parts.value(0, Plural::count(0, QStringLiteral("message")));
    const QString last = parts.takeLast();
    return parts.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

QString StoredSecretCounts::verb() const
{
    // Widening the first term makes the whole sum 64-bit, so four large counts can't overflow int.
    return Plural::verb(qint64(messages) + titles + drafts + planSteps);
}

} // namespace corvel
