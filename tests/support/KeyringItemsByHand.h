#pragma once

#include <QtCore/QList>
#include <QtCore/QString>

namespace corvel::test {

// Keyring items made as a person makes them with secret-tool, outside
// Corvel's own store: more than one under a name, in another collection,
// under a name Corvel would refuse, or holding bytes that are no text
// (written as printf reads them). Cleared when it goes.
class KeyringItemsByHand
{
public:
    struct Item
    {
        QString account;
        QString value;
        // secret-tool's collection; empty for the default one.
        QString collection;
    };
    KeyringItemsByHand(QString service, QList<Item> items);
    ~KeyringItemsByHand();
    bool seeded() const { return m_seeded; }

private:
    QString m_service;
    QList<Item> m_items;
    bool m_seeded = true;
};

} // namespace corvel::test
