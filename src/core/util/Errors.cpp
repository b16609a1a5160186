/*
 * Gives errors their text, whether read through what() or from a stored exception.
 */
#include "core/util/Errors.h"

#include <cstring>

namespace corvel {

const char *Error::what() const noexcept
{
    // Built on the first call and kept, as the returned pointer must outlive the call.
    if (m_what.empty())
        m_what = m_description.isEmpty() ? std::string("corvel::Error") : m_description.toStdString();
    return m_what.c_str();
}

std::optional<QString> errorText(const std::exception_ptr &error)
{
    // Rethrowing reveals the type. Error is caught before its base, so its description is used
    // rather than what().
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const Error &e) {
        return e.description();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return std::nullopt;
}

PosixError::PosixError(int code, const QString &operation)
    : Error(operation + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(code))), m_code(code)
{
}

} // namespace corvel
