#include "ui/design/VudavTextInView.h"

#include <algorithm>

#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QTextBlock>
#include <QtGui/QTextDocument>
#include <QtQuick/QQuickTextDocument>

namespace corvel {

VudavTextInView::VudavTextInView(QObject *parent) : QObject(parent) { }

void VudavTextInView::setField(QQuickItem *field)
{
    if (m_field == field)
        return;
    QObject::disconnect(m_textChanged);
    m_field = field;
    if (m_field) {
        m_textChanged = connect(m_field, SIGNAL(textChanged()), this, SLOT(textChanged()));
        textChanged();
    }
    Q_EMIT fieldChanged();
}

void VudavTextInView::textChanged()
{
    if (m_field)
        follow(m_field, m_field->property("length").toInt());
}

void VudavTextInView::follow(QQuickItem *field, qsizetype length)
{
    if (length > longTextLength)
        field->setFlag(QQuickItem::ItemObservesViewport);
}

namespace {

// Marks a block that goes on with the line of the block before it.
constexpr int continuesLineProperty = QTextFormat::UserProperty + 1;

} // namespace

bool VudavTextInView::breaksLine(QChar c)
{
    // What a text cursor's insertText turns into a new block.
    return c == u'\n' || c == u'\r' || c == QChar::ParagraphSeparator || c == QChar(0xfdd0) || c == QChar(0xfdd1);
}

QList<int> VudavTextInView::lineCuts(const QString &text)
{
    QList<int> cuts;
    const int size = int(text.size());
    if (size <= longTextLength)
        return cuts;
    for (int lineStart = 0; lineStart < size;) {
        int lineEnd = lineStart;
        while (lineEnd < size && !breaksLine(text[lineEnd]))
            ++lineEnd;
        if (lineEnd - lineStart > longTextLength) {
            // Only the text before a cut places it, so a line that grows at
            // its end keeps the cuts it has.
            for (int piece = lineStart; lineEnd - piece > linePieceLength;) {
                int cut = piece + linePieceLength;
                // After a space in the piece's second half, so that prose
                // still wraps between words.
                for (int k = cut; k > piece + linePieceLength / 2; --k) {
                    if (text[k - 1].isSpace()) {
                        cut = k;
                        break;
                    }
                }
                if (text[cut].isLowSurrogate())
                    --cut;
                cuts.append(cut);
                piece = cut;
            }
        }
        lineStart = lineEnd + 1;
    }
    return cuts;
}

void VudavTextInView::setContinuesLine(QTextBlockFormat &format)
{
    format.setProperty(continuesLineProperty, true);
}

bool VudavTextInView::continuesLine(const QTextBlock &block)
{
    return block.blockFormat().boolProperty(continuesLineProperty);
}

QString VudavTextInView::plainText(const QTextDocument *document, int from, int to)
{
    QString text;
    for (QTextBlock block = document->findBlock(from); block.isValid() && block.position() <= to;
         block = block.next()) {
        if (block.position() > from && !continuesLine(block))
            text += u'\n';
        const int start = std::max(from - block.position(), 0);
        const int end = std::min(to - block.position(), block.length() - 1);
        if (end > start)
            text += QStringView(block.text()).mid(start, end - start);
    }
    // As QTextDocumentFragment::toPlainText reads them.
    text.replace(QChar::LineSeparator, u'\n');
    text.replace(QChar::Nbsp, u' ');
    return text;
}

bool VudavTextInView::copySelection(QQuickItem *edit)
{
    auto *holder = edit ? edit->property("textDocument").value<QQuickTextDocument *>() : nullptr;
    const QTextDocument *document = holder ? holder->textDocument() : nullptr;
    if (!document)
        return false;
    const int from = edit->property("selectionStart").toInt();
    const int to = edit->property("selectionEnd").toInt();
    bool cut = false;
    for (QTextBlock block = document->findBlock(from); block.isValid() && block.position() <= to && !cut;
         block = block.next())
        cut = block.position() > from && continuesLine(block);
    if (!cut)
        return false;
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(plainText(document, from, to));
    return true;
}

} // namespace corvel
