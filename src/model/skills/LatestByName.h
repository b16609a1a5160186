#pragma once

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>

#include <algorithm>
#include <utility>
#include <vector>

namespace corvel {

/**
 * The newest item of each name, sorted by name in Unicode code-point order.
 *
 * Walks the items once, finding each name's kept item by its name, and sorts
 * the kept ones once: a library of years of imports costs its size, not its
 * size times its names, on every redraw that lists it. The first item of a
 * name is kept until a later one is newer (`newer(later, kept)`).
 */
template<typename T, typename NameOf, typename Newer>
QList<T> latestByName(const QList<T> &items, NameOf nameOf, Newer newer)
{
    QList<T> kept;
    QHash<QString, qsizetype> place;
    for (const T &item : items) {
        const QString name = nameOf(item);
        const auto found = place.constFind(name);
        if (found == place.cend()) {
            place.insert(name, kept.size());
            kept.append(item);
        } else if (newer(item, kept.at(*found))) {
            kept[*found] = item;
        }
    }
    // Code points, not UTF-16 units: each name is converted once.
    std::vector<std::pair<QList<uint>, qsizetype>> order;
    order.reserve(size_t(kept.size()));
    for (qsizetype i = 0; i < kept.size(); ++i)
        order.emplace_back(nameOf(kept.at(i)).toUcs4(), i);
    std::sort(order.begin(), order.end(), [](const auto &a, const auto &b) {
        return std::lexicographical_compare(a.first.begin(), a.first.end(), b.first.begin(), b.first.end());
    });
    QList<T> sorted;
    sorted.reserve(kept.size());
    for (const auto &entry : order)
        sorted.append(kept.at(entry.second));
    return sorted;
}

} // namespace corvel
