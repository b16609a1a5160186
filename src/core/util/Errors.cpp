#include "core/util/Errors.h"

#include <cstring>

namespace corvel {

const char *Error::what() const noexcept
{
    if (m_what.empty())
        m_what = m_description.isEmpty() ? std::string("corvel::Error") : m_description.toStdString();
    return m_what.c_str();
}

PosixError::PosixError(int code, const QString &operation)
    : Error(operation + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(code))), m_code(code)
{
}

} // namespace corvel
