#pragma once

#include "ui/shell/HelpContent.h"

#include <QtCore/QObject>
#include <QtCore/QPair>
#include <QtCore/QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace corvel {

/**
 * The guide's view state: the search text and the topic opened by a click.
 * Topics and keyboard rows are filtered by the search; while it is not
 * empty every card shown is open. Nothing is stored; reset() starts over,
 * as each presentation of the guide does.
 */
class VudavHelpScreenModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The guide's state belongs to the window's shell.")

    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY changed)
    /** @brief [{id, title, summary, paragraphs, open}] */
    Q_PROPERTY(QVariantList topics READ topicRows NOTIFY changed)
    /** @brief [{title, keys}] */
    Q_PROPERTY(QVariantList keyboardRows READ keyboardRowList NOTIFY changed)
    /** @brief Every row of the reference, whatever the search: [{title, keys}] */
    Q_PROPERTY(QVariantList keyboardReference READ keyboardReferenceList CONSTANT)
    /** @brief The sentence shown when nothing matches; empty otherwise. */
    Q_PROPERTY(QString emptyMessage READ emptyMessage NOTIFY changed)

public:
    using KeyboardRow = QPair<QString, QString>;

    explicit VudavHelpScreenModel(QList<KeyboardRow> keyboardReference = {}, QObject *parent = nullptr);

    QString query() const { return m_query; }
    void setQuery(const QString &query);
    std::optional<QString> selected() const { return m_selected; }

    QList<HelpTopic> visibleTopics() const;
    QList<KeyboardRow> keyboardRows() const;
    bool isOpen(const HelpTopic &topic) const;
    QString emptyMessage() const;

    QVariantList topicRows() const;
    QVariantList keyboardRowList() const;
    QVariantList keyboardReferenceList() const;

    // A click on a topic's heading: opens it, or closes it when it is the open one.
    Q_INVOKABLE void toggle(const QString &id);
    void reset();

Q_SIGNALS:
    void changed();

private:
    QList<KeyboardRow> m_reference;
    QString m_query;
    std::optional<QString> m_selected;
};

} // namespace corvel
