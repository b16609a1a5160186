/*
 * Works out what the guide shows from the search text and the selected topic id each time it is
 * read. No result is cached, so a change to either only has to emit changed() for QML to read the
 * lists again. The same filters feed those lists and the empty message, which keeps them in
 * agreement.
 */
#include "ui/shell/VudavHelpScreenModel.h"

#include "core/util/Text.h"

namespace corvel {

VudavHelpScreenModel::VudavHelpScreenModel(QList<KeyboardRow> keyboardReference, QObject *parent)
    : QObject(parent), m_reference(std::move(keyboardReference))
{
}

void VudavHelpScreenModel::setQuery(const QString &query)
{
    // Setting the same text again emits nothing, so a field bound both ways cannot loop.
    if (m_query == query)
        return;
    m_query = query;
    Q_EMIT changed();
}

QList<HelpTopic> VudavHelpScreenModel::visibleTopics() const
{
    return HelpContent::topics(m_query);
}

QList<VudavHelpScreenModel::KeyboardRow> VudavHelpScreenModel::keyboardRows() const
{
    // Rows are lowered and composed the same way below, so an accent typed as a separate mark
    // still matches.
    const QString needle = text::nfc(text::lower(text::trimmed(m_query)));
    if (needle.isEmpty())
        return m_reference;
    // Any piece of "keyboard shortcut" keeps every row.
    const bool everyRow = QStringLiteral("keyboard shortcut").contains(needle);
    QList<KeyboardRow> rows;
    for (const KeyboardRow &row : m_reference)
        if (everyRow || text::nfc(text::lower(row.first)).contains(needle)
            || text::nfc(text::lower(row.second)).contains(needle))
            rows.append(row);
    return rows;
}

// With nothing selected the comparison is false, as an empty optional equals no id.
bool VudavHelpScreenModel::isOpen(const HelpTopic &topic) const
{
    // The raw query: a search of spaces opens every card.
    return !m_query.isEmpty() || m_selected == topic.id;
}

QString VudavHelpScreenModel::emptyMessage() const
{
    if (!visibleTopics().isEmpty() || !keyboardRows().isEmpty())
        return {};
    return QStringLiteral("Nothing in the guide matches \u201C") + m_query + QStringLiteral("\u201D.");
}

QVariantList VudavHelpScreenModel::topicRows() const
{
    QVariantList rows;
    for (const HelpTopic &topic : visibleTopics())
        rows.append(QVariantMap{ { QStringLiteral("id"), topic.id },
                                 { QStringLiteral("title"), topic.title },
                                 { QStringLiteral("summary"), topic.summary },
                                 { QStringLiteral("paragraphs"), topic.paragraphs },
                                 { QStringLiteral("open"), isOpen(topic) } });
    return rows;
}

namespace {

QVariantList helpKeyboardRowMaps(const QList<VudavHelpScreenModel::KeyboardRow> &rows)
{
    QVariantList maps;
    for (const VudavHelpScreenModel::KeyboardRow &row : rows)
        maps.append(QVariantMap{ { QStringLiteral("title"), row.first }, { QStringLiteral("keys"), row.second } });
    return maps;
}

} // namespace

QVariantList VudavHelpScreenModel::keyboardRowList() const
{
    return helpKeyboardRowMaps(keyboardRows());
}

QVariantList VudavHelpScreenModel::keyboardReferenceList() const
{
    // The reference is set only in the constructor, which lets its property be CONSTANT.
    return helpKeyboardRowMaps(m_reference);
}

void VudavHelpScreenModel::toggle(const QString &id)
{
    // Only one id is held: opening "b" while "a" is open closes "a". During a search the selection
    // still changes, but shows only once the query is empty.
    if (m_selected == id)
        m_selected.reset();
    else
        m_selected = id;
    Q_EMIT changed();
}

void VudavHelpScreenModel::reset()
{
    // Cleared directly rather than through setQuery(), so one signal covers both fields.
    m_query.clear();
    m_selected.reset();
    Q_EMIT changed();
}

} // namespace corvel
