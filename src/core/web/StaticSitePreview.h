#pragma once

#include "core/process/UniqueFd.h"
#include "core/util/Errors.h"

#include <QtCore/QSet>
#include <QtCore/QString>

namespace corvel::StaticSitePreview {

// The extensions copied into a preview, compared in lower case.
const QSet<QString> &allowedExtensions();

inline constexpr int maxFiles = 300;
inline constexpr qint64 maxTotalBytes = 20971520;
inline constexpr qint64 maxFileBytes = 5242880;

class PreviewError : public Error
{
public:
    enum class Kind { noIndex, tooLarge };
    explicit PreviewError(Kind kind);
    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

// True when a regular file named index.html, not a link, sits directly in root.
bool canPreview(const QString &projectRoot);

// Copies the site's web files into a new private folder
// "corvel-static-preview-<uuid>" and returns its path. Links are never
// followed, hidden names and build/dependency folders are never entered, and
// no partial copy survives a failure. Blocking: run it off the main thread.
QString stage(const QString &projectRoot);

// Removes a staged copy; errors are ignored.
void removeStaged(const QString &folder);

// Opens a staged copy's folder for serving; invalid when it is missing, not
// a folder or a link.
UniqueFd openServedRoot(const QString &folder);

// One file a page of a staged copy asked for.
struct ServedFile
{
    enum class Outcome {
        found,    // fd is open on a regular file beneath the root
        notFound, // nothing of that name, or not a regular file
        refused,  // the path tried to leave the root: "..", a link, a NUL
    };
    Outcome outcome = Outcome::notFound;
    UniqueFd fd;
    QByteArray mimeType;
};

// Opens what a URL path (still percent-encoded, as it came) names beneath the
// folder rootFd is open on. Every component is opened relative to the one
// before without following links, so neither "..", an escape hidden in
// percent-encoding nor a link swapped in later can reach outside. A folder
// answers with its index.html. Never blocks on a FIFO or a device.
ServedFile openServed(int rootFd, QByteArrayView encodedPath);

// The MIME type a page's file is served with, by its extension.
QByteArray servedMimeType(const QString &fileName);

} // namespace corvel::StaticSitePreview
