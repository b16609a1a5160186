/*
 * Stores each item through the secret-tool command on construction and clears it by service and
 * account on destruction. A failed store is reported as a test failure and remembered in m_seeded,
 * while the remaining items are still tried.
 */
#include "support/KeyringItemsByHand.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <utility>

namespace corvel::test {

KeyringItemsByHand::KeyringItemsByHand(QString service, QList<Item> items)
    : m_service(std::move(service)), m_items(std::move(items))
{
    for (const Item &item : m_items) {
        const QString collection = item.collection.isEmpty() ? QString() : QStringLiteral("--collection=") + item.collection;
        // The strings travel as environment variables, so the shell does not parse them as script.
        // $COLLECTION stands unquoted: when empty it vanishes instead of reaching secret-tool as
        // an empty argument.
        const RunResult stored = run({ "sh", "-c", "printf \"$VALUE\" | secret-tool store --label=by-hand $COLLECTION service \"$SERVICE\" account \"$ACCOUNT\"" },
                                     {},
                                     { { "VALUE", item.value }, { "SERVICE", m_service },
                                       { "ACCOUNT", item.account }, { "COLLECTION", collection } });
        if (stored.status != 0) {
            ADD_FAILURE() << "secret-tool could not store " << item.account.toStdString() << ": " << stored.err.toStdString();
            m_seeded = false;
        }
    }
}

KeyringItemsByHand::~KeyringItemsByHand()
{
    for (const Item &item : m_items)
        run({ "secret-tool", "clear", "service", m_service, "account", item.account });
}

} // namespace corvel::test
