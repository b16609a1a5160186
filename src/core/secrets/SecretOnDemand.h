#pragma once

// libsecret is opened the first time the keyring backend calls into it (see
// SecretOnDemand.cpp, which defines the entry points secret.h declares).

#include <glib.h>

namespace corvel::SecretOnDemand {

// Drops the reference to an item a search returned (GObject's unref, from
// the library loaded under libsecret).
void unrefItem(gpointer item);

} // namespace corvel::SecretOnDemand
