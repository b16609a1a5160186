#pragma once

#include "core/json/Json.h"

#include <QtCore/QFuture>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

namespace corvel {

class SerialExecutor;

/**
 * A typed preference domain kept in one JSON file.
 *
 * Every key begins with "corvel."; a key without that prefix is refused (a
 * warning is logged and nothing changes), so stray keys never reach the file.
 * Values keep their kind: a Boolean, a whole number, a floating-point number,
 * a text, a list and any other JSON value are stored as themselves, and each
 * typed read answers only for the kind it asks for. A read of the wrong kind
 * is "nothing", never a conversion; the one exception is boolValue(), which
 * reads a key the lenient way a toggle expects.
 *
 * Every change is written atomically (a reader of the file sees the old
 * document or the new one) and owner-only, on the store's own serial write
 * queue, so no caller waits for the disk. Changes made while a write is
 * queued join it: a burst of changes (the navigation's eight keys) costs one
 * or two writes, not one each. flush() tells when everything changed so far
 * is on disk; destroying the store waits for its queue. A failed write keeps
 * the new value in memory, is logged and is kept as writeFailure() until a
 * write succeeds: the next change, or the next flush(), writes the whole
 * document again. No setter throws. Assigning the value a key already holds
 * writes nothing and announces nothing.
 *
 * A file that cannot be read as a JSON object is moved aside to
 * "<file>.unreadable" before the first write, so that a damaged file is kept
 * for inspection instead of being overwritten.
 *
 * Safe to use from any thread; valueChanged() is emitted on the thread that
 * made the change, after the lock is released.
 */
class PreferenceStore : public QObject
{
    Q_OBJECT

public:
    static constexpr const char *keyPrefix = "corvel.";

    // A store backed by the file at path (read at once when it exists). An
    // empty path gives a store that lives in memory only.
    explicit PreferenceStore(QString path, QObject *parent = nullptr);
    ~PreferenceStore() override;

    const QString &path() const { return m_path; }

    bool contains(const QString &key) const;
    // The value under key, whatever its kind.
    std::optional<Json> value(const QString &key) const;
    QStringList keys() const;

    // The stored Boolean; nothing when absent or of another kind.
    std::optional<bool> storedBool(const QString &key) const;
    // The lenient reading of a toggle: a Boolean as it is, a number as
    // "not zero", a text as true when it reads "true", "yes", "y" or a
    // non-zero number (any letter case); false when absent or anything else.
    bool boolValue(const QString &key) const;
    // A whole number (a floating-point value with no fraction counts too).
    std::optional<qint64> integer(const QString &key) const;
    // Any number.
    std::optional<double> number(const QString &key) const;
    std::optional<QString> string(const QString &key) const;
    // A list whose every element is a text; nothing for any other list.
    std::optional<QStringList> stringList(const QString &key) const;

    void setBool(const QString &key, bool value);
    void setInteger(const QString &key, qint64 value);
    void setNumber(const QString &key, double value);
    void setString(const QString &key, const QString &value);
    void setStringList(const QString &key, const QStringList &value);
    void setValue(const QString &key, const Json &value);
    void remove(const QString &key);

    // Forgets every value and deletes the file: the end of a private domain.
    void removePersistentDomain();

    // Ends once every change made before the call is written (or its write
    // failed and was logged). After a failed write it writes again.
    QFuture<void> flush();
    // Why the last write failed; none once a later write succeeded.
    std::exception_ptr writeFailure() const;
    // Blocks until every change made before the call is handled: for quit,
    // threads and tests.
    void waitForWrites();

Q_SIGNALS:
    // A key's value was set to something else or removed.
    void valueChanged(const QString &key);

private:
    bool acceptsKey(const QString &key) const;
    void assign(const QString &key, std::optional<Json> value);
    void load();
    void queueWriteLocked();
    void writeFromQueue();
    void takeUpUnreadFile();

    mutable std::mutex m_mutex;
    const QString m_path;
    Json m_values = Json::object();
    bool m_setAsidePending = false;
    // The file was there but could not be read at the start: until a write
    // reads it, the keys changed since then (set or removed).
    bool m_unread = false;
    std::set<std::string> m_changedUnread;
    // Under m_mutex: the keys this store changed (set or removed) that no
    // write has yet put on disk, each with the change's version. Another
    // Corvel may write the same file; a write keeps its values for every
    // other key.
    std::map<std::string, quint64> m_unwritten;
    // Under m_mutex: changes made, changes handed to a finished write, and
    // whether a queued write has yet to take its copy of the values.
    quint64 m_changeVersion = 0;
    quint64 m_writtenVersion = 0;
    bool m_writeQueued = false;
    // The last write's error, under m_mutex: what was handed to it is not on disk.
    std::exception_ptr m_writeFailure;
    // Last, so that it is destroyed first: its queued writes still use the fields.
    std::unique_ptr<SerialExecutor> m_writer;
};

} // namespace corvel
