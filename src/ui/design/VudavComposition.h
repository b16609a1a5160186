#pragma once

#include <QtGui/QGuiApplication>
#include <QtGui/QInputMethod>

namespace corvel {

// Whether a send may go now that an input method may still be composing in
// the field. The draft does not hold the words still being composed: sent
// now, the message would go without them and they would land in the emptied
// field. An input method that commits when asked gives them to the field at
// once; the field then clears `composing`, which is why it is taken by
// reference and read again, and the send goes on with them.
inline bool finishComposition(const bool &composing)
{
    if (composing)
        QGuiApplication::inputMethod()->commit();
    return !composing;
}

} // namespace corvel
