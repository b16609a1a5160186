#pragma once

#include "core/conversation/MessageText.h"
#include "core/util/Date.h"
#include "core/util/Uuid.h"

#include <QtCore/QAbstractListModel>
#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QStringList>
#include <QtCore/QVariant>

#include <algorithm>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace corvel {

/**
 * The part of every record list that QML sees without knowing the record
 * type: the row count, the role names and the change signals.
 *
 * A subclass MUST describe its rows through rowCountOf()/valueOf()/roleNames()
 * and announce every change through the begin/end pairs of QAbstractListModel.
 */
class RecordListModelBase : public QAbstractListModel
{
    Q_OBJECT
    /** @brief The number of rows, for views that show "n items" or an empty state. */
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    using QAbstractListModel::QAbstractListModel;

    int count() const { return rowCount(); }
    // The role of a name as QML writes it; -1 when the list has none.
    Q_INVOKABLE int roleOf(const QByteArray &name) const;

Q_SIGNALS:
    void countChanged();
};

namespace record_list {

// Record fields as QML reads them: ids as their text, dates as date-times,
// enums as their number, an absent optional as an undefined value.
inline QVariant toVariant(const QString &v) { return v; }
inline QVariant toVariant(const QStringList &v) { return v; }
inline QVariant toVariant(bool v) { return v; }
inline QVariant toVariant(int v) { return v; }
inline QVariant toVariant(qint64 v) { return v; }
inline QVariant toVariant(double v) { return v; }
inline QVariant toVariant(const MessageText &v) { return v.toString(); }
inline QVariant toVariant(const Uuid &v) { return v.text(); }
inline QVariant toVariant(const Date &v) { return v.toQDateTime(); }
template<typename E>
    requires std::is_enum_v<E>
QVariant toVariant(E v)
{
    return int(v);
}
template<typename T>
QVariant toVariant(const std::optional<T> &v)
{
    return v ? toVariant(*v) : QVariant();
}

} // namespace record_list

/**
 * A list of records keyed by id, for views.
 *
 * setRecords() takes the whole new list and compares it with the rows shown:
 * rows whose key went are removed, new keys are inserted, keys that changed
 * place are moved, and a row whose record changed gets one dataChanged naming
 * only the roles whose values differ. So a list that changes in one record
 * (a streamed reply's text) touches one row, and a view keeps its delegates,
 * selection and scroll position. Only a list sharing no key with the shown
 * one, or one whose keys repeat, resets the model.
 *
 * Roles start at Qt::UserRole + 1 in the order given.
 */
template<typename Record, typename Key = QString>
class RecordListModel : public RecordListModelBase
{
public:
    struct Role
    {
        QByteArray name;
        std::function<QVariant(const Record &)> value;
        // Whether two records show the same value in this role; cheaper than
        // comparing the two values as variants.
        std::function<bool(const Record &, const Record &)> same;
    };

    // A role showing one member of the record.
    template<typename M>
    static Role field(QByteArray name, M Record::*member)
    {
        return Role{ std::move(name), [member](const Record &r) { return record_list::toVariant(r.*member); },
                     [member](const Record &a, const Record &b) { return a.*member == b.*member; } };
    }
    // A role showing one member as `show` writes it, compared as the member
    // is: an enum shown as its text is compared without making the text.
    template<typename M, typename F>
    static Role fieldShownAs(QByteArray name, M Record::*member, F show)
    {
        return Role{ std::move(name), [member, show](const Record &r) { return record_list::toVariant(show(r.*member)); },
                     [member](const Record &a, const Record &b) { return a.*member == b.*member; } };
    }
    // A role computed from the record; compared through its value.
    template<typename F>
    static Role computed(QByteArray name, F f)
    {
        return Role{ std::move(name), [f](const Record &r) { return record_list::toVariant(f(r)); },
                     [f](const Record &a, const Record &b) { return f(a) == f(b); } };
    }

    RecordListModel(std::function<Key(const Record &)> key, QList<Role> roles, QObject *parent = nullptr)
        : RecordListModelBase(parent), m_key(std::move(key)), m_roles(std::move(roles))
    {
    }

    const QList<Record> &records() const { return m_rows; }

    int rowCount(const QModelIndex &parent = {}) const override
    {
        return parent.isValid() ? 0 : int(m_rows.size());
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
            return {};
        const int r = role - Qt::UserRole - 1;
        if (r < 0 || r >= m_roles.size())
            return {};
        return m_roles[r].value(m_rows[index.row()]);
    }

    QHash<int, QByteArray> roleNames() const override
    {
        QHash<int, QByteArray> names;
        for (int i = 0; i < m_roles.size(); ++i)
            names.insert(Qt::UserRole + 1 + i, m_roles[i].name);
        return names;
    }

    void setRecords(const QList<Record> &next)
    {
        const int before = int(m_rows.size());
        applyChanges(next);
        if (int(m_rows.size()) != before)
            Q_EMIT countChanged();
    }

private:
    void applyChanges(const QList<Record> &next)
    {
        // The usual change edits records in place (a streamed reply's text):
        // the same keys in the same order need no matching, only comparing.
        if (sameKeysInOrder(next)) {
            for (int i = 0; i < next.size(); ++i)
                update(i, next.at(i));
            m_rows = next;
            return;
        }

        QHash<Key, int> target;
        target.reserve(next.size());
        std::vector<Key> nextKeys;
        nextKeys.reserve(size_t(next.size()));
        for (int i = 0; i < next.size(); ++i) {
            nextKeys.push_back(m_key(next[i]));
            if (target.contains(nextKeys.back())) {
                reset(next); // repeated keys cannot be matched row by row
                return;
            }
            target.insert(nextKeys.back(), i);
        }

        // Rows whose key went, removed from the end so indexes stay valid;
        // neighbouring rows go in one step.
        for (int row = int(m_rows.size()) - 1; row >= 0;) {
            if (target.contains(m_keys[size_t(row)])) {
                --row;
                continue;
            }
            int first = row;
            while (first > 0 && !target.contains(m_keys[size_t(first - 1)]))
                --first;
            if (first == 0 && row == int(m_rows.size()) - 1 && !next.isEmpty()) {
                reset(next); // nothing in common: a new list
                return;
            }
            beginRemoveRows({}, first, row);
            m_rows.remove(first, row - first + 1);
            m_keys.erase(m_keys.begin() + first, m_keys.begin() + row + 1);
            endRemoveRows();
            row = first - 1;
        }

        // Now every shown key is in next: walk next, moving shown rows into
        // place and inserting the new ones. A shown key of next not yet
        // walked past lies after the place reached, so whether a key is new
        // is asked of the shown set: searching the rows for every new key
        // costs the rows times the keys that came.
        QSet<Key> shownKeys;
        shownKeys.reserve(qsizetype(m_keys.size()));
        for (const Key &key : m_keys)
            shownKeys.insert(key);
        for (int i = 0; i < next.size(); ++i) {
            const Key &want = nextKeys[size_t(i)];
            if (i < int(m_keys.size()) && m_keys[size_t(i)] == want) {
                update(i, next[i]);
                continue;
            }
            const int shown = shownKeys.contains(want) ? indexOfKey(want, i + 1) : -1;
            if (shown < 0) {
                // A run of new keys goes in at once.
                int last = i;
                while (last + 1 < next.size() && !shownKeys.contains(nextKeys[size_t(last + 1)]))
                    ++last;
                beginInsertRows({}, i, last);
                for (int j = i; j <= last; ++j) {
                    m_rows.insert(j, next[j]);
                    m_keys.insert(m_keys.begin() + j, nextKeys[size_t(j)]);
                }
                endInsertRows();
                i = last;
                continue;
            }
            // The shown row here is the one that moved away (the rest keep
            // their order): send it down to its place rather than pulling
            // every other row up past it.
            const int displacedTarget = std::min(target.value(m_keys[size_t(i)]), int(m_keys.size()) - 1);
            if (shown == i + 1 && displacedTarget > i + 1) {
                moveRow(i, displacedTarget);
                --i; // look at this place again
                continue;
            }
            moveRow(shown, i);
            update(i, next[i]);
        }
        // Equal row for row by now; sharing the caller's list keeps one copy.
        m_rows = next;
    }

    // Moves row `from` so that it ends up at index `to`.
    void moveRow(int from, int to)
    {
        if (from == to)
            return;
        beginMoveRows({}, from, from, {}, to > from ? to + 1 : to);
        m_rows.move(from, to);
        Key key = std::move(m_keys[size_t(from)]);
        m_keys.erase(m_keys.begin() + from);
        m_keys.insert(m_keys.begin() + to, std::move(key));
        endMoveRows();
    }

    bool sameKeysInOrder(const QList<Record> &next) const
    {
        if (next.size() != qsizetype(m_keys.size()))
            return false;
        for (int i = 0; i < next.size(); ++i)
            if (!(m_keys[size_t(i)] == m_key(next.at(i))))
                return false;
        return true;
    }

    void update(int row, const Record &record)
    {
        // Read through const access: the rows may share their list with the
        // caller's, and a write access would copy all of it.
        QList<int> changed;
        const Record &shown = m_rows.at(row);
        for (int r = 0; r < m_roles.size(); ++r)
            if (!m_roles.at(r).same(shown, record))
                changed.append(Qt::UserRole + 1 + r);
        if (!changed.isEmpty()) {
            m_rows[row] = record;
            const QModelIndex at = index(row);
            Q_EMIT dataChanged(at, at, changed);
        }
    }

    int indexOfKey(const Key &key, int from) const
    {
        for (size_t i = size_t(from); i < m_keys.size(); ++i)
            if (m_keys[i] == key)
                return int(i);
        return -1;
    }

    void reset(const QList<Record> &next)
    {
        beginResetModel();
        m_rows = next;
        m_keys.clear();
        m_keys.reserve(size_t(next.size()));
        for (const Record &r : next)
            m_keys.push_back(m_key(r));
        endResetModel();
    }

    std::function<Key(const Record &)> m_key;
    QList<Role> m_roles;
    QList<Record> m_rows;
    std::vector<Key> m_keys;
};

} // namespace corvel
