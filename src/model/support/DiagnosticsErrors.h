#pragma once

#include "core/util/Errors.h"

namespace corvel {

// Redaction was asked for and the saved credentials could not all be read,
// so no bundle was built.
class DiagnosticsRedactionError : public Error
{
public:
    enum class Kind { unavailable };

    explicit DiagnosticsRedactionError(Kind kind = Kind::unavailable)
        : Error(QStringLiteral("Could not read all saved credentials for redaction. Unlock the keyring and try again; "
                               "no bundle was created.")),
          m_kind(kind)
    {
    }
    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

} // namespace corvel
