#pragma once

#include "core/review/VudavDiff.h"

#include <QtCore/QObject>

namespace corvel {

// The diff view's parsing: texts up to the inline limit are parsed at once
// through the cache; larger ones on a worker thread, while the view shows
// its parsing state. A worker's result is stored only when it belongs to the
// text still loaded: a superseded parse, or one that ends after the
// scheduler is gone, is dropped and the cache keeps its previous entry.
// GUI thread only.
class VudavDiffParseScheduler : public QObject
{
    Q_OBJECT

public:
    explicit VudavDiffParseScheduler(QObject *parent = nullptr);
    ~VudavDiffParseScheduler() override;

    void setText(const QString &text);
    const QString &text() const { return m_text; }
    // True while the loaded text waits for its worker parse.
    bool parsing() const { return m_parsing; }
    // The parse of the loaded text; the previous one while parsing.
    const VudavDiffFile &file() const { return m_cache.heldFile(); }
    VudavDiffParseCache &cache() { return m_cache; }
    // Raised each time a worker's parse is stored, so the view draws again.
    quint64 parseGeneration() const { return m_parseGeneration; }

Q_SIGNALS:
    void changed();

private:
    VudavDiffParseCache m_cache;
    QString m_text;
    bool m_parsing = false;
    quint64 m_request = 0;
    quint64 m_parseGeneration = 0;
};

} // namespace corvel
