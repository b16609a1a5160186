#pragma once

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

} // namespace corvel::StaticSitePreview
