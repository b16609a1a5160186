/*
 * Keeps the list of open sheets and decides from it whether a quit goes ahead. Sheets enter,
 * change and leave through WindowSheets, which signals after each change; requestQuit() reads that
 * list and answers with signals alone.
 */
#include "app/SheetQuitPolicy.h"

#include <algorithm>

namespace corvel {

int WindowSheets::opened(bool isPanel, bool allowsQuit, int parentSheet, bool holdsKeys)
{
    const int id = m_nextId++;
    m_sheets.push_back({ id, true, !allowsQuit, holdsKeys, isPanel, std::nullopt });
    // Ids start at 1, so 0 stands for no parent. A parent remembers one sheet on top: a second one
    // opened on it replaces the first.
    if (parentSheet) {
        for (OpenSheet &s : m_sheets)
            if (s.id == parentSheet)
                s.attachedSheet = id;
    }
    Q_EMIT sheetsChanged();
    return id;
}

void WindowSheets::closed(int id)
{
    std::erase_if(m_sheets, [id](const OpenSheet &s) { return s.id == id; });
    // A parent must forget the closed sheet, or the next quit attempt would bring forward an id
    // that is gone.
    for (OpenSheet &s : m_sheets)
        if (s.attachedSheet == id)
            s.attachedSheet.reset();
    Q_EMIT sheetsChanged();
}

void WindowSheets::setVisible(int id, bool visible)
{
    for (OpenSheet &s : m_sheets)
        if (s.id == id)
            s.visible = visible;
    Q_EMIT sheetsChanged();
}

void WindowSheets::allowQuitWhileOpen(int id)
{
    for (OpenSheet &s : m_sheets)
        if (s.id == id)
            s.preventsQuit = false;
    Q_EMIT sheetsChanged();
}

namespace SheetQuitPolicy {

std::optional<OpenSheet> blockingSheet(const std::vector<OpenSheet> &sheets)
{
    for (const OpenSheet &s : sheets)
        if (s.visible && s.preventsQuit)
            return s;
    return std::nullopt;
}

std::optional<OpenSheet> keyHoldingSheet(const std::vector<OpenSheet> &sheets)
{
    for (const OpenSheet &s : sheets)
        if (s.visible && (s.preventsQuit || s.holdsKeys))
            return s;
    return std::nullopt;
}

void requestQuit(WindowSheets &window)
{
    // A copy, so slots may open or close sheets meanwhile. With a blocking sheet 1 under alert 2,
    // sheet 1 is found and its attached 2 comes forward.
    const auto sheet = blockingSheet(window.sheets());
    if (!sheet) {
        Q_EMIT window.terminateRequested();
        return;
    }
    if (!sheet->isPanel && !sheet->attachedSheet) {
        // Closing the alert returns the user to the sheet, untouched.
        Q_EMIT window.blockedAlertRequested(sheet->id, blockedTitle, blockedDetail);
        return;
    }
    // An alert is already up (ours from an earlier attempt, or the sheet is one): no second one on top.
    Q_EMIT window.bringForwardRequested(sheet->attachedSheet.value_or(sheet->id));
    Q_EMIT window.beepRequested();
}

} // namespace SheetQuitPolicy
} // namespace corvel
