#pragma once

#include <QtCore/QString>

#include <exception>
#include <optional>
#include <string>

namespace corvel {

// Root of every error the system throws. Components derive their own typed
// errors from it; the user-facing wording is chosen elsewhere from the type.
class Error : public std::exception
{
public:
    Error() = default;
    explicit Error(QString description) : m_description(std::move(description)) { }

    // The component's own readable text; empty for errors that carry none.
    const QString &description() const noexcept { return m_description; }
    const char *what() const noexcept override;

private:
    QString m_description;
    mutable std::string m_what;
};

// A failed system call, worded as "<operation>: <strerror text>".
class PosixError : public Error
{
public:
    PosixError(int code, const QString &operation);
    int code() const noexcept { return m_code; }

private:
    int m_code;
};

// Bytes that could not be read as the expected JSON form.
class DecodingError : public Error
{
public:
    using Error::Error;
};

// A store file written by a newer version of the application; such a file is
// never rewritten.
class NewerSchemaError : public Error
{
public:
    explicit NewerSchemaError(qint64 found)
        : Error(QStringLiteral("The file was written by a newer version (schema %1).").arg(found)), m_found(found) { }
    qint64 foundVersion() const noexcept { return m_found; }

private:
    qint64 m_found;
};

// The readable text of any error: an Error's description, another
// exception's what(); absent for anything else (and for no error at all).
std::optional<QString> errorText(const std::exception_ptr &error);

} // namespace corvel
