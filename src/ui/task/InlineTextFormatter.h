#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QVariantList>
#include <QtCore/QVariantMap>
#include <QtGui/QColor>
#include <QtQml/QQmlParserStatus>
#include <QtQml/qqmlregistration.h>

#include <QtQuick/QQuickTextDocument>

class QTextDocument;

namespace corvel {

/**
 * Puts rendered inline markdown into a text edit's document as plain text
 * with character formats: italic, bold, monospaced, struck out and links.
 * No markup language is involved, so nothing in the text is read as HTML
 * and no image is ever loaded. Links keep their destination as the anchor;
 * the text edit reports a click through its linkActivated signal.
 *
 * The text and its runs come as one `content` ({text, runs}), so a streamed
 * change lays the document out once. Only what follows the first difference
 * from the content already shown is written again: a reply that grows at
 * its end leaves the lines above it laid out. Made in QML, it writes once
 * all its properties are set: each one set on its own would write and lay
 * out the whole text again.
 */
class InlineTextFormatter : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT

    Q_PROPERTY(QQuickTextDocument *document READ document WRITE setDocument NOTIFY changed)
    /** @brief {text, runs}: the plain text and its runs ({start, length, styles, href}). */
    Q_PROPERTY(QVariantMap content READ content WRITE setContent NOTIFY changed)
    Q_PROPERTY(QColor linkColor READ linkColor WRITE setLinkColor NOTIFY changed)
    Q_PROPERTY(QString monoFamily READ monoFamily WRITE setMonoFamily NOTIFY changed)

public:
    using QObject::QObject;

    QQuickTextDocument *document() const { return m_document; }
    void setDocument(QQuickTextDocument *document);
    QVariantMap content() const { return m_content; }
    void setContent(const QVariantMap &content);
    QColor linkColor() const { return m_linkColor; }
    void setLinkColor(const QColor &color);
    QString monoFamily() const { return m_monoFamily; }
    void setMonoFamily(const QString &family);

    void classBegin() override;
    void componentComplete() override;

    // The text and its runs into document, which holds text up to `from`
    // already, with the same formats there. Long lines are written in
    // pieces (VudavTextInView::lineCuts); says how many cuts the text has.
    static int apply(QTextDocument *document, const QString &text, const QVariantList &runs, const QColor &linkColor,
                      const QString &monoFamily, int from = 0);
    // As apply, into a document whose pieces before `from` start at `cuts`
    // (positions of the text); gives where every piece now starts, and puts
    // where the text itself cuts in `places`.
    static QList<int> applyAfterCuts(QTextDocument *document, const QString &text, const QVariantList &runs,
                                     const QColor &linkColor, const QString &monoFamily, int from,
                                     const QList<int> &cuts, QList<int> *places = nullptr);
    // Moves each cut of a long line from `from` on to the start of the last
    // line its piece shows at the document's width, so that the line goes on
    // in the next piece where it would have wrapped anyway. `cuts` are the
    // document's, as positions of the text, and follow the moves; `places`
    // (the text's own cuts, one for each) is where each is measured from, so
    // that cuts placed for one width do not drift as the width changes.
    static void alignCuts(QTextDocument *document, QList<int> &cuts, const QList<int> &places, int from = 0);
    // Where (text, runs) first differs from (shownText, shownRuns), as a
    // position in the text: everything before it reads and looks the same.
    static int firstDifference(const QString &shownText, const QVariantList &shownRuns, const QString &text,
                               const QVariantList &runs);

Q_SIGNALS:
    void changed();

private:
    void refresh(bool whole);
    void align(int from);
    void widthMaybeChanged();

    QPointer<QQuickTextDocument> m_document;
    QVariantMap m_content;
    QColor m_linkColor = QColor(0x0a, 0x84, 0xff);
    QString m_monoFamily;
    // What the document holds, to write only what changed.
    QString m_shownText;
    QVariantList m_shownRuns;
    // Where the document's pieces of long lines start, as positions of the text.
    QList<int> m_shownCuts;
    // Where the shown text itself cuts, one for each of those.
    QList<int> m_shownPlaces;
    // The width the cuts were placed for: another one places them again.
    qreal m_alignedWidth = 0;
    bool m_alignQueued = false;
    QMetaObject::Connection m_layoutWatch;
    bool m_shown = false;
    bool m_completing = false;
};

} // namespace corvel
