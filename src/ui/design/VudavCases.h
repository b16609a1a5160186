#pragma once

#include <QtCore/QString>

#include <cstddef>
#include <optional>
#include <vector>

namespace corvel::VudavCases {

// The closed vocabularies of the design system (tokens, icons, statuses) are
// enumerations numbered 0 … count-1 in table order, with a raw text per case.

template<typename E, std::size_t Count>
const std::vector<E> &all()
{
    static const std::vector<E> cases = [] {
        std::vector<E> out;
        for (std::size_t i = 0; i < Count; ++i)
            out.push_back(E(i));
        return out;
    }();
    return cases;
}

// The case whose raw text (`rawOf(row)`) is exactly `raw`, case-sensitive.
template<typename E, typename Rows, typename RawOf>
std::optional<E> fromRaw(const QString &raw, const Rows &rows, RawOf rawOf)
{
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (raw == QLatin1String(rawOf(rows[i])))
            return E(i);
    return std::nullopt;
}

} // namespace corvel::VudavCases
