#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>

#include <optional>
#include <vector>

namespace corvel {

// A sheet of the window as the quit policy sees it.
struct OpenSheet
{
    int id = 0;
    bool visible = true;
    // Cleared by sheets that hold nothing to lose (the task screen's compact sheets).
    bool preventsQuit = true;
    // Set by a sheet that lets a quit through but keeps the window under it
    // out of reach (the first-run walkthrough): the window's shortcuts wait
    // while it shows, as they do for a sheet that prevents quitting.
    bool holdsKeys = false;
    // An alert or a file chooser shown as a sheet.
    bool isPanel = false;
    // The sheet shown on top of this one, if any.
    std::optional<int> attachedSheet;
};

/**
 * The open sheets of the window, in the order they were opened. Sheets
 * register when they show and leave when they close; the window's QML
 * popups do so through the design system's sheet guard (VudavSheetQuitGuard).
 * The policy's three effects (terminate, show the refusal on a sheet, bring
 * a sheet forward with a beep) are signals the application acts on.
 */
class WindowSheets : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    const std::vector<OpenSheet> &sheets() const { return m_sheets; }

    // Returns the new sheet's id; `parentSheet` names the sheet it is shown
    // on. A sheet that holds keys holds the window's shortcuts, also while it
    // lets a quit through.
    Q_INVOKABLE int opened(bool isPanel, bool allowsQuit, int parentSheet = 0, bool holdsKeys = false);
    Q_INVOKABLE void closed(int id);
    Q_INVOKABLE void setVisible(int id, bool visible);
    // What a sheet's content marker does: this sheet never holds up a quit.
    Q_INVOKABLE void allowQuitWhileOpen(int id);
    // Gives the keys back to a sheet, as an alert shown on it closes.
    Q_INVOKABLE void bringForward(int id) { Q_EMIT bringForwardRequested(id); }

Q_SIGNALS:
    // A sheet opened, closed, showed, hid or came to hold nothing to lose.
    void sheetsChanged();
    void terminateRequested();
    // Show the refusal alert on this sheet.
    void blockedAlertRequested(int sheetId, const QString &title, const QString &detail);
    void bringForwardRequested(int sheetId);
    void beepRequested();
    // An alert of the quit sequence, shown on the window.
    void alertRequested(const QString &title, const QString &detail);

private:
    std::vector<OpenSheet> m_sheets;
    int m_nextId = 1;
};

namespace SheetQuitPolicy {

inline const QString blockedTitle = QStringLiteral("Finish or cancel the open sheet first");
inline const QString blockedDetail =
    QStringLiteral("Corvel did not quit, so nothing you entered there is lost. Save or cancel it, then quit again.");

// The first visible sheet that still prevents quitting.
std::optional<OpenSheet> blockingSheet(const std::vector<OpenSheet> &sheets);
// The first visible sheet that holds the window's shortcuts.
std::optional<OpenSheet> keyHoldingSheet(const std::vector<OpenSheet> &sheets);
// What the quit menu item calls instead of quitting directly.
void requestQuit(WindowSheets &window);

} // namespace SheetQuitPolicy
} // namespace corvel
