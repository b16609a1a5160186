#pragma once

#include "model/AppNotifications.h"
#include "model/CorvelModel.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtQml/qqmlregistration.h>

namespace corvel {



/**
 * The projects screen's own state: which side columns fit the width it is
 * given, the compact bar and its two sheets, and the selected project's
 * terminal strip, expanded or collapsed as last chosen for that project.
 *
 * Main thread only. The side columns are wanted by the model
 * (sidebarVisible, inspectorVisible); whether they fit is decided here from
 * two thresholds, and only crossing one of them closes a sheet.
 */
class RidirAravScreenModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QObject *model READ modelObject WRITE setModelObject NOTIFY modelChanged)
    /** @brief The window's notification centre; the process's own when unset. */
    Q_PROPERTY(QObject *notifications READ notificationsObject WRITE setNotificationsObject NOTIFY modelChanged)
    /** @brief The width the screen occupies, in logical pixels. */
    Q_PROPERTY(qreal width READ width WRITE setWidth NOTIFY layoutChanged)
    Q_PROPERTY(bool showsSidebarColumn READ showsSidebarColumn NOTIFY layoutChanged)
    Q_PROPERTY(bool showsInspectorColumn READ showsInspectorColumn NOTIFY layoutChanged)
    Q_PROPERTY(bool showsCompactBar READ showsCompactBar NOTIFY layoutChanged)
    Q_PROPERTY(bool showsProjectsButton READ showsProjectsButton NOTIFY layoutChanged)
    Q_PROPERTY(bool showsInspectorButton READ showsInspectorButton NOTIFY layoutChanged)
    Q_PROPERTY(bool showTerminal READ showTerminal NOTIFY showTerminalChanged)
    Q_PROPERTY(bool showCompactProjects READ showCompactProjects WRITE setShowCompactProjects NOTIFY sheetsChanged)
    Q_PROPERTY(bool showCompactInspector READ showCompactInspector WRITE setShowCompactInspector NOTIFY sheetsChanged)
    /** @brief A project is selected: the terminal strip shows. */
    Q_PROPERTY(bool showsTerminalStrip READ showsTerminalStrip NOTIFY selectionChanged)
    Q_PROPERTY(QString terminalTitle READ terminalTitle NOTIFY selectionChanged)
    Q_PROPERTY(QString terminalState READ terminalState NOTIFY selectionChanged)
    Q_PROPERTY(QString terminalAccessibleName READ terminalAccessibleName NOTIFY selectionChanged)
    /** @brief The strip's key as this desktop writes it, and as QKeySequence reads it. */
    /** @brief The shell session the expanded panel shows; created when first shown. */
    Q_PROPERTY(QObject *panelSession READ panelSession NOTIFY panelSessionChanged)
    Q_PROPERTY(QString terminalShortcut READ terminalShortcut CONSTANT)
    Q_PROPERTY(QString terminalSequence READ terminalSequence CONSTANT)

public:
    static constexpr qreal sidebarMinimumWidth = 1000;
    static constexpr qreal inspectorMinimumWidth = 1280;

    explicit RidirAravScreenModel(QObject *parent = nullptr);

    QObject *modelObject() const;
    void setModelObject(QObject *model);
    QObject *notificationsObject() const;
    void setNotificationsObject(QObject *center);
    // Listens to the window notifications the screen answers.
    void listen(AppNotificationCenter &center);

    qreal width() const { return m_width; }
    void setWidth(qreal width);
    bool wideForSidebar() const { return m_width >= sidebarMinimumWidth; }
    bool wideForInspector() const { return m_width >= inspectorMinimumWidth; }
    bool showsSidebarColumn() const;
    bool showsInspectorColumn() const;
    bool showsCompactBar() const { return showsProjectsButton() || showsInspectorButton(); }
    bool showsProjectsButton() const;
    bool showsInspectorButton() const;

    bool showTerminal() const { return m_showTerminal; }
    bool showCompactProjects() const { return m_showCompactProjects; }
    void setShowCompactProjects(bool shown);
    bool showCompactInspector() const { return m_showCompactInspector; }
    void setShowCompactInspector(bool shown);

    bool showsTerminalStrip() const;
    QString terminalTitle() const;
    QString terminalState() const;
    QString terminalAccessibleName() const;
    QString terminalShortcut() const;
    QObject *panelSession();
    QString terminalSequence() const;

    Q_INVOKABLE void setTerminalExpanded(bool expanded);
    // The panel's close action: ends the project's shell, collapses the strip.
    Q_INVOKABLE void closeTerminal();
    // The toggle notification and the strip's key: nothing without a selection.
    Q_INVOKABLE void toggleTerminal();
    // Called once when the screen is shown.
    Q_INVOKABLE void appear();
    void restoreTerminalPanel();
    void drainTaskCommand();

Q_SIGNALS:
    void modelChanged();
    void layoutChanged();
    void showTerminalChanged();
    void sheetsChanged();
    void selectionChanged();
    void panelSessionChanged();
    // The user showed or hid the terminal (not a restored layout): the
    // keyboard's focus goes with it.
    void terminalExpandedByUser(bool expanded);

private:
    void setShowTerminal(bool shown);

    QPointer<CorvelModel> m_model;
    QPointer<AppNotificationCenter> m_center;
    qreal m_width = 0;
    bool m_showTerminal = false;
    bool m_readingPanelSession = false;
    bool m_showCompactProjects = false;
    bool m_showCompactInspector = false;
};

} // namespace corvel
