#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

namespace corvel {

class PreferenceStore;

/**
 * The one preference domain of the process.
 *
 * In normal use it is the user's standard domain,
 * "$XDG_CONFIG_HOME/Corvel/dev.corvel.Corvel.json". Under the test runner and
 * in the "--smoke" and "--probe-runtime" modes it is a domain private to the
 * process ("dev.corvel.Corvel.tests.<pid>", kept in the private temporary
 * base), deleted when the process exits normally: such runs neither read nor
 * change the user's preferences, and two of them never share a domain.
 */
namespace CorvelDefaults {

enum class Domain { Standard, Private };

// The domain object; the first call, from any thread, chooses the domain.
PreferenceStore &store();

// Computed on every call: the environment holds "CORVEL_TESTING" (any value),
// or the GoogleTest runner is linked into the running process.
bool isTesting();

// Private when testing or when an argument is exactly "--smoke" or "--probe-runtime".
Domain chooseDomain(bool testing, const QStringList &arguments);

// "dev.corvel.Corvel.tests." followed by the process id.
QString testSuiteName();

QString standardDomainPath();
// Empty when no private temporary base can be had.
QString privateDomainPath();

// The process's arguments as the kernel recorded them (argv[0] included).
QStringList processArguments();

} // namespace CorvelDefaults
} // namespace corvel
