#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QByteArrayView>
#include <QtCore/QString>

#include <memory>

namespace corvel {

// SHA-256 through OpenSSL, which uses the processor's hash instructions
// (several times faster than a portable implementation on large trees).
// OpenSSL is opened the first time a digest is taken, on whichever thread;
// without it, every digest throws.
class Sha256
{
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256 &) = delete;
    Sha256 &operator=(const Sha256 &) = delete;

    void addData(QByteArrayView bytes);
    // The raw 32-byte digest; the object is spent afterwards.
    QByteArray result();

    static QByteArray hash(QByteArrayView bytes);
    // 64 lower-case hexadecimal characters.
    static QString hex(QByteArrayView bytes);

private:
    struct Context;
    std::unique_ptr<Context> m_context;
};

} // namespace corvel
