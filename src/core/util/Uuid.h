#pragma once

#include <QtCore/QHashFunctions>
#include <QtCore/QString>
#include <QtCore/QUuid>

#include <functional>
#include <optional>
#include <string>

namespace corvel {

// A UUID written as upper-case hyphenated text; lower case is accepted on reading.
class Uuid
{
public:
    Uuid() = default;
    static Uuid create();
    // Only the bare 36-character hyphenated form is accepted (no braces, no URN).
    static std::optional<Uuid> parse(QStringView text);
    static Uuid fromQUuid(const QUuid &u) { Uuid r; r.m_value = u; return r; }

    QString text() const;
    std::string stdText() const;
    bool isNull() const { return m_value.isNull(); }
    const QUuid &quuid() const { return m_value; }

    friend bool operator==(const Uuid &a, const Uuid &b) { return a.m_value == b.m_value; }
    friend bool operator!=(const Uuid &a, const Uuid &b) { return !(a == b); }
    friend bool operator<(const Uuid &a, const Uuid &b) { return a.m_value < b.m_value; }

private:
    QUuid m_value;
};

inline size_t qHash(const Uuid &u, size_t seed = 0) { return qHash(u.quuid(), seed); }

using ProjectID = Uuid;

} // namespace corvel

template<>
struct std::hash<corvel::Uuid>
{
    size_t operator()(const corvel::Uuid &u) const noexcept { return qHash(u.quuid()); }
};
