#include "core/prefs/PreferenceStore.h"

#include "core/util/Errors.h"
#include "core/util/Files.h"
#include "core/util/Log.h"
#include "core/util/OwnerOnlyFile.h"
#include "core/util/SerialExecutor.h"

#include <QtCore/QFile>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <thread>

namespace corvel {

namespace {

std::string keyText(const QString &key)
{
    return key.toStdString();
}

// The file's values under the store's prefix; throws for a file that is no
// JSON object.
Json storedValues(const QByteArray &bytes)
{
    Json document = json::parse(bytes);
    if (!document.is_object())
        throw DecodingError(QStringLiteral("expected an object"));
    Json values = Json::object();
    for (auto it = document.begin(); it != document.end(); ++it) {
        if (QString::fromStdString(it.key()).startsWith(QLatin1String(PreferenceStore::keyPrefix)))
            values[it.key()] = it.value();
    }
    return values;
}

} // namespace

PreferenceStore::PreferenceStore(QString path, QObject *parent)
    : QObject(parent)
    , m_path(std::move(path))
    , m_writer(std::make_unique<SerialExecutor>())
{
    load();
}

// The writer goes first and waits for the writes still queued.
PreferenceStore::~PreferenceStore() = default;

void PreferenceStore::load()
{
    if (m_path.isEmpty())
        return;
    QByteArray bytes;
    try {
        bytes = files::readFile(m_path);
    } catch (const PosixError &e) {
        if (e.code() != ENOENT) {
            qCWarning(Log::store()) << "preferences unreadable:" << e.description();
            // Perhaps for a moment only (no descriptor free, an I/O error):
            // the first write tries the file again before it sets it aside.
            m_unread = files::exists(m_path);
        }
        return;
    }
    try {
        m_values = storedValues(bytes);
    } catch (const Error &e) {
        qCWarning(Log::store()) << "preferences file" << m_path << "is not valid:" << e.description();
        m_setAsidePending = true;
    }
}

bool PreferenceStore::acceptsKey(const QString &key) const
{
    if (key.startsWith(QLatin1String(keyPrefix)) && key.size() > qsizetype(std::char_traits<char>::length(keyPrefix)))
        return true;
    qCWarning(Log::store()) << "refusing preference key without the" << keyPrefix << "prefix:" << key;
    return false;
}

bool PreferenceStore::contains(const QString &key) const
{
    std::lock_guard lock(m_mutex);
    return m_values.contains(keyText(key));
}

std::optional<Json> PreferenceStore::value(const QString &key) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_values.find(keyText(key));
    if (it == m_values.end())
        return std::nullopt;
    return *it;
}

QStringList PreferenceStore::keys() const
{
    std::lock_guard lock(m_mutex);
    QStringList result;
    for (auto it = m_values.begin(); it != m_values.end(); ++it)
        result.append(QString::fromStdString(it.key()));
    return result;
}

std::optional<bool> PreferenceStore::storedBool(const QString &key) const
{
    auto v = value(key);
    if (v && v->is_boolean())
        return v->get<bool>();
    return std::nullopt;
}

bool PreferenceStore::boolValue(const QString &key) const
{
    auto v = value(key);
    if (!v)
        return false;
    if (v->is_boolean())
        return v->get<bool>();
    if (v->is_number())
        return v->get<double>() != 0.0;
    if (v->is_string()) {
        const QString text = QString::fromStdString(v->get<std::string>()).trimmed().toLower();
        if (text == QLatin1String("true") || text == QLatin1String("yes") || text == QLatin1String("y"))
            return true;
        bool ok = false;
        const double n = text.toDouble(&ok);
        return ok && n != 0.0;
    }
    return false;
}

std::optional<qint64> PreferenceStore::integer(const QString &key) const
{
    auto v = value(key);
    if (!v || !v->is_number())
        return std::nullopt;
    if (v->is_number_integer())
        return v->get<qint64>();
    const double d = v->get<double>();
    if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9.0e18)
        return qint64(d);
    return std::nullopt;
}

std::optional<double> PreferenceStore::number(const QString &key) const
{
    auto v = value(key);
    if (!v || !v->is_number())
        return std::nullopt;
    return v->get<double>();
}

std::optional<QString> PreferenceStore::string(const QString &key) const
{
    auto v = value(key);
    if (!v || !v->is_string())
        return std::nullopt;
    return QString::fromStdString(v->get<std::string>());
}

std::optional<QStringList> PreferenceStore::stringList(const QString &key) const
{
    auto v = value(key);
    if (!v || !v->is_array())
        return std::nullopt;
    QStringList result;
    for (const auto &element : *v) {
        if (!element.is_string())
            return std::nullopt;
        result.append(QString::fromStdString(element.get<std::string>()));
    }
    return result;
}

void PreferenceStore::setBool(const QString &key, bool value) { assign(key, Json(value)); }
void PreferenceStore::setInteger(const QString &key, qint64 value) { assign(key, Json(value)); }
void PreferenceStore::setNumber(const QString &key, double value) { assign(key, Json(value)); }
void PreferenceStore::setString(const QString &key, const QString &value) { assign(key, Json(value.toStdString())); }
void PreferenceStore::setStringList(const QString &key, const QStringList &value) { assign(key, Json(value)); }
void PreferenceStore::setValue(const QString &key, const Json &value) { assign(key, value); }
void PreferenceStore::remove(const QString &key) { assign(key, std::nullopt); }

void PreferenceStore::assign(const QString &key, std::optional<Json> value)
{
    if (!acceptsKey(key))
        return;
    {
        std::lock_guard lock(m_mutex);
        const std::string k = keyText(key);
        auto it = m_values.find(k);
        if (value) {
            // Kinds stay apart: true and 1 are different values.
            if (it != m_values.end() && it->type() == value->type() && *it == *value)
                return;
            m_values[k] = std::move(*value);
        } else {
            if (it == m_values.end())
                return;
            m_values.erase(it);
        }
        if (m_unread)
            m_changedUnread.insert(k);
        ++m_changeVersion;
        m_unwritten[k] = m_changeVersion;
        queueWriteLocked();
    }
    Q_EMIT valueChanged(key);
}

void PreferenceStore::queueWriteLocked()
{
    if (m_path.isEmpty() || m_writeQueued)
        return; // the queued write takes its copy when it starts, this change included
    m_writeQueued = true;
    m_writer->submit([this] { writeFromQueue(); });
}

void PreferenceStore::writeFromQueue()
{
    QByteArray bytes;
    quint64 version = 0;
    bool setAside = false;
    std::exception_ptr failure;
    {
        std::lock_guard lock(m_mutex);
        m_writeQueued = false;
        if (m_path.isEmpty() || (m_writtenVersion >= m_changeVersion && !m_writeFailure))
            return;
    }
    takeUpUnreadFile();
    {
        std::lock_guard lock(m_mutex);
        setAside = m_setAsidePending;
    }
    // What is on disk now: another Corvel sharing the file may have written
    // it since this store read it.
    std::optional<Json> onDisk;
    if (!setAside) {
        try {
            onDisk = storedValues(files::readFile(m_path));
        } catch (const Error &) {
        }
    }
    {
        std::lock_guard lock(m_mutex);
        version = m_changeVersion;
        if (onDisk) {
            Json merged = std::move(*onDisk);
            for (const auto &[key, changed] : m_unwritten) {
                Q_UNUSED(changed);
                if (const auto it = m_values.find(key); it != m_values.end())
                    merged[key] = *it;
                else
                    merged.erase(key);
            }
            bytes = json::encodeBytes(merged);
        } else {
            bytes = json::encodeBytes(m_values);
        }
    }
    try {
        if (setAside) {
            // A copy set aside at an earlier launch may be the only one left
            // of what it held: a file damaged again goes beside it.
            QString aside = m_path + QStringLiteral(".unreadable");
            for (int n = 2; files::exists(aside); ++n)
                aside = m_path + QStringLiteral(".unreadable-") + QString::number(n);
            if (std::rename(QFile::encodeName(m_path).constData(), QFile::encodeName(aside).constData()) != 0
                && errno != ENOENT)
                throw PosixError(errno, QStringLiteral("rename ") + m_path);
            std::lock_guard lock(m_mutex);
            m_setAsidePending = false;
        }
        OwnerOnlyFile::write(bytes, m_path);
    } catch (const Error &e) {
        qCWarning(Log::store()) << "preferences not saved:" << e.description();
        failure = std::current_exception();
    }
    std::lock_guard lock(m_mutex);
    if (!failure)
        std::erase_if(m_unwritten, [version](const auto &entry) { return entry.second <= version; });
    m_writtenVersion = std::max(m_writtenVersion, version);
    // Each write carries the whole document: the last one tells what is on disk.
    m_writeFailure = failure;
}

void PreferenceStore::takeUpUnreadFile()
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_unread)
            return;
    }
    // The file holds every preference of earlier runs: read now, its values
    // join those changed since, which win; only a file that still cannot be
    // read, or does not decode, is set aside.
    std::optional<Json> stored;
    bool present = true;
    try {
        stored = storedValues(files::readFile(m_path));
    } catch (const PosixError &e) {
        present = e.code() != ENOENT;
        if (present)
            qCWarning(Log::store()) << "preferences still unreadable:" << e.description();
    } catch (const Error &e) {
        qCWarning(Log::store()) << "preferences file" << m_path << "is not valid:" << e.description();
    }
    std::lock_guard lock(m_mutex);
    if (stored) {
        for (auto it = stored->begin(); it != stored->end(); ++it)
            if (!m_changedUnread.contains(it.key()))
                m_values[it.key()] = it.value();
    }
    m_setAsidePending = present && !stored;
    m_unread = false;
    m_changedUnread.clear();
}

std::exception_ptr PreferenceStore::writeFailure() const
{
    std::lock_guard lock(m_mutex);
    return m_writeFailure;
}

QFuture<void> PreferenceStore::flush()
{
    // Behind every write queued so far; writes again what none took, or all
    // of it when the last write failed.
    return m_writer->submit([this] { writeFromQueue(); });
}

void PreferenceStore::waitForWrites()
{
    // Polls instead of queueing a job of its own: at process exit (where the
    // last writes are awaited) the thread pool may no longer take new work.
    for (;;) {
        {
            std::lock_guard lock(m_mutex);
            if (!m_writeQueued && m_writtenVersion >= m_changeVersion)
                return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void PreferenceStore::removePersistentDomain()
{
    // No write queued or running earlier may bring the file back.
    waitForWrites();
    std::lock_guard lock(m_mutex);
    m_values = Json::object();
    m_setAsidePending = false;
    m_unread = false;
    m_changedUnread.clear();
    m_unwritten.clear();
    m_writtenVersion = m_changeVersion;
    m_writeFailure = nullptr;
    if (!m_path.isEmpty())
        std::remove(QFile::encodeName(m_path).constData());
}

} // namespace corvel
