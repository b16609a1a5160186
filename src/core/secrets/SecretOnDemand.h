#pragma once

// libsecret is opened the first time the keyring backend calls into it (see
// SecretOnDemand.cpp, which defines the entry points secret.h declares).

#include <glib.h>

#include <string>

namespace corvel::SecretOnDemand {

// Drops a reference to an object libsecret handed out, a service or an item
// a search returned (GObject's unref, from the library loaded under libsecret).
void unrefObject(gpointer object);

// Takes a reference to such an object (GObject's ref).
gpointer refObject(gpointer object);

// The unique name of the process that holds the bus name a service (a
// SecretService) speaks to, asked of the bus now; empty when none holds it
// or the bus cannot be asked.
std::string currentOwner(gpointer service);

} // namespace corvel::SecretOnDemand
