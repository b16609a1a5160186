#include "ui/task/AttachmentChipModel.h"

#include "core/util/Text.h"

#include <QtCore/QFileInfo>
#include <QtGui/QImageReader>

namespace corvel {

void AttachmentChipModel::setUrl(const QUrl &url)
{
    if (m_url == url)
        return;
    m_url = url;
    Q_EMIT urlChanged();
}

QString AttachmentChipModel::fileName() const
{
    return m_url.fileName().isEmpty() ? QFileInfo(m_url.path()).fileName() : m_url.fileName();
}

QString AttachmentChipModel::shownName() const
{
    return text::onOneLine(fileName());
}

void AttachmentChipModel::requestThumbnail(qreal scale)
{
    if (!m_thumbnail.isEmpty())
        return;
    ++m_requests;
    m_scale = scale > 0 ? scale : 2.0;
    // Only a regular file whose header names a picture format gets one; the
    // picture itself is decoded by the view, scaled to the request's size.
    const QFileInfo info(m_url.toLocalFile());
    if (!m_url.isLocalFile() || !info.isFile())
        return;
    QImageReader reader(info.filePath());
    if (!reader.canRead())
        return;
    m_thumbnail = m_url;
    Q_EMIT thumbnailChanged();
}

} // namespace corvel
