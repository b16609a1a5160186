#pragma once

#include "core/json/Json.h"
#include "core/util/Errors.h"
#include "core/util/Files.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <cerrno>
#include <exception>
#include <optional>
#include <string>

namespace corvel {

// Another program (a newer Corvel) may have written a store file since it was
// loaded; its data must never be overwritten by ours. Throws NewerSchemaError
// when the file on disk declares a schemaVersion above `supported`; a missing
// or unreadable file is left to the write to judge.
void refuseNewerFileOnDisk(const QString &path, qint64 supported);

// The version a file's schemaVersion value declares when it is above
// `supported`: any number counts, whole or not (2.5 is newer than 1), read
// as the next whole version and capped to 64 bits; nothing for a version we
// read, or for a value that is no number. Every store's newer-file check
// goes through here.
std::optional<qint64> newerSchemaVersion(const Json &version, qint64 supported);

// The file mechanics shared by the record stores: one JSON object
// {"schemaVersion":1,"<records key>":[...]} written atomically, a newer
// version refused and never rewritten, and memory that returns to the last
// durable list when a save fails.
//
// Not thread-safe on its own: each store calls it from its serial executor.
// Record must have nlohmann to_json/from_json for corvel::Json.
template<typename Record>
class RecordStoreCore
{
public:
    static constexpr qint64 schemaVersion = 1;

    RecordStoreCore(QString filePath, std::string recordsKey)
        : m_path(std::move(filePath)), m_key(std::move(recordsKey)) { }

    const QString &filePath() const { return m_path; }
    bool isLoaded() const { return m_loaded; }
    QList<Record> &records() { return m_records; }
    const QList<Record> &records() const { return m_records; }
    const QList<Record> &durable() const { return m_durable; }

    // Re-reads the file. A missing file is an empty list. On failure memory is
    // unchanged, and until a later load succeeds every change is refused with
    // the same error, so a list that no longer matches the file can never be
    // written over it.
    void load()
    {
        try {
            auto list = readFile();
            m_records = list;
            m_durable = std::move(list);
            m_loaded = true;
            m_loadError = nullptr;
        } catch (...) {
            m_loadError = std::current_exception();
            throw;
        }
    }

    // Loads first when the store has not loaded yet.
    void ensureLoaded()
    {
        if (!m_loaded)
            load();
    }

    // For operations that change records: loaded, and the last load did not fail.
    void ensureWritable()
    {
        ensureLoaded();
        if (m_loadError)
            std::rethrow_exception(m_loadError);
    }

    // Writes the current list; on failure memory returns to the durable list
    // and the error is rethrown.
    void save()
    {
        try {
            write(m_records);
            m_durable = m_records;
        } catch (...) {
            m_records = m_durable;
            throw;
        }
    }

    // Writes the given list without touching memory.
    void write(const QList<Record> &list) const
    {
        refuseNewerFileOnDisk(m_path, schemaVersion);
        Json doc = Json::object();
        doc["schemaVersion"] = schemaVersion;
        doc[m_key] = json::encodeArray(list);
        files::writeAtomically(m_path, json::encodeBytes(doc));
    }

    // The change runs on the list in memory and is saved; a failed save undoes it.
    template<typename F>
    auto mutate(F &&change)
    {
        ensureWritable();
        if constexpr (std::is_void_v<decltype(change(m_records))>) {
            change(m_records);
            save();
        } else {
            auto result = change(m_records);
            save();
            return result;
        }
    }

    static QList<Record> decode(const QByteArray &bytes, const std::string &key)
    {
        const Json doc = json::parse(bytes);
        json::requireObject(doc, "file");
        const Json &version = json::require(doc, "schemaVersion");
        if (const auto newer = newerSchemaVersion(version, schemaVersion))
            throw NewerSchemaError(*newer);
        if (!version.is_number_integer())
            throw DecodingError(QStringLiteral("schemaVersion: expected an integer"));
        return json::decodeArray<Record>(doc, key);
    }

private:
    QList<Record> readFile() const
    {
        if (!files::exists(m_path))
            return {};
        return decode(files::readFile(m_path), m_key);
    }

    QString m_path;
    std::string m_key;
    QList<Record> m_records;
    QList<Record> m_durable;
    bool m_loaded = false;
    std::exception_ptr m_loadError;
};

} // namespace corvel
