#pragma once

#include "core/util/Date.h"

#include <QtCore/QLoggingCategory>
#include <QtCore/QStringList>

namespace corvel::Log {

// The application's identifier, the root of every logging category.
inline constexpr const char subsystem[] = "dev.corvel.Corvel";

const QLoggingCategory &lifecycle();
const QLoggingCategory &host();
const QLoggingCategory &update();
const QLoggingCategory &store();

// "lifecycle", "host", "update", "store", in this order.
QStringList categories();

// Installs the message handler that keeps this process's own entries of the
// application's categories for recentEntries(). Idempotent.
void install();

// This process's recent entries of the application's categories from `since`
// onward, oldest first, at most `limit` (the newest ones), each as
// "<ISO 8601 UTC date> [<category>] <level>: <message>".
QStringList recentEntries(Date since, qint64 limit);

} // namespace corvel::Log
