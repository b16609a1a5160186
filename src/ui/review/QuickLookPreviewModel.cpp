#include "ui/review/QuickLookPreviewModel.h"

#include "core/command/VudavCommandText.h"

#include <QtCore/QBuffer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QLocale>
#include <QtCore/QMimeDatabase>
#include <QtCore/QStringDecoder>
#include <QtGui/QImageReader>

#include <cmath>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvel {

namespace {

const QString kQuickLookNothing = QStringLiteral("No preview for this kind of file.");

// Whether the bytes read as text: UTF-8 without NUL bytes. A character cut
// at the end of a read that stopped early is not a fault.
bool quickLookReadsAsText(const QByteArray &bytes, QString &text)
{
    if (bytes.contains('\0'))
        return false;
    QStringDecoder decoder(QStringDecoder::Utf8);
    text = decoder.decode(bytes);
    return !decoder.hasError();
}

// The size in the person's locale. The platform's wording says "1 bytes",
// and a size just under a unit rounds up to 1024 of the smaller one
// ("1,024.00 KiB" for a byte less than 1 MiB): such a size reads as one of
// the larger unit, which is what it rounds to.
QString quickLookSize(qint64 bytes)
{
    const QLocale locale = QLocale::system();
    if (bytes == 1)
        return locale.toString(bytes) + QStringLiteral(" byte");
    const double magnitude = std::fabs(double(bytes));
    double unit = 1024;
    for (int power = 1; power < 6 && magnitude >= unit; ++power, unit *= 1024) {
        // Two decimals, as the platform writes them.
        if (magnitude < unit * 1024 && std::round(magnitude / unit * 100) >= 1024 * 100)
            return locale.formattedDataSize(qint64(bytes < 0 ? -unit * 1024 : unit * 1024));
    }
    return locale.formattedDataSize(bytes);
}

} // namespace

QuickLookPreviewModel::QuickLookPreviewModel(QObject *parent) : QObject(parent) { }

QuickLookPreviewModel::~QuickLookPreviewModel() = default;

void QuickLookPreviewModel::setPath(const QString &path)
{
    if (path == m_path)
        return;
    m_path = path;
    load();
    Q_EMIT changed();
}

QString QuickLookPreviewModel::title() const
{
    // The project's files are named by whoever made it: the sheet names the
    // file as its row does, with its hidden characters as marks.
    return VudavCommandText::visibleName(QFileInfo(m_path).fileName());
}

void QuickLookPreviewModel::imageFailed()
{
    if (m_kind != QLatin1String("image"))
        return;
    m_kind = QStringLiteral("none");
    m_image.clear();
    m_imageSize = QSize();
    m_note = kQuickLookNothing;
    Q_EMIT changed();
}

void QuickLookPreviewModel::load()
{
    m_detail.clear();
    m_kind = QStringLiteral("none");
    m_text.clear();
    m_image.clear();
    m_imageSize = QSize();
    m_note.clear();
    if (m_path.isEmpty())
        return;

    // Opened without waiting and looked at through the open file, so what
    // is read is what was judged a regular file.
    const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        m_note = QStringLiteral("The file could not be read.");
        return;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        m_note = QStringLiteral("Only regular files can be previewed.");
        return;
    }
    m_detail = quickLookSize(st.st_size);
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        m_note = QStringLiteral("The file could not be read.");
        return;
    }
    const QByteArray head = file.read(textLimit + 1);
    file.close();
    if (head.isEmpty()) {
        m_note = QStringLiteral("The file is empty.");
        return;
    }

    const QMimeType type = QMimeDatabase().mimeTypeForFileNameAndData(m_path, head);
    const QByteArray mime = type.name().toLatin1();
    if (type.name().startsWith(QLatin1String("image/")) && QImageReader::supportedMimeTypes().contains(mime)) {
        m_kind = QStringLiteral("image");
        m_image = QUrl::fromLocalFile(m_path);
        // The sheet shows a picture no larger than its own size, which its
        // header gives.
        QBuffer header;
        header.setData(head);
        header.open(QIODevice::ReadOnly);
        m_imageSize = QImageReader(&header).size();
        return;
    }
    QString text;
    const bool cut = head.size() > textLimit;
    if (!quickLookReadsAsText(cut ? head.left(textLimit) : head, text)) {
        m_note = kQuickLookNothing;
        return;
    }
    m_kind = QStringLiteral("text");
    m_text = text;
    if (cut)
        m_note = QStringLiteral("Showing the first ") + quickLookSize(textLimit)
                + QStringLiteral(" of the file.");
}

} // namespace corvel
