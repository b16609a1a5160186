#pragma once

#include <QtCore/QObject>
#include <QtCore/QStringList>
#include <QtDBus/QDBusContext>
#include <QtDBus/QDBusMessage>

// The desktop's file previewer, played on this test's own session bus under
// its real name: it records the files it is asked to show, or turns every
// request down.
class ReviewPreviewerService : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.gnome.NautilusPreviewer")

public:
    QStringList shown;
    bool refuses = false;

public Q_SLOTS:
    void ShowFile(const QString &uri, int, bool)
    {
        if (refuses) {
            sendErrorReply(QDBusError::Failed, QStringLiteral("cannot show it"));
            return;
        }
        shown << uri;
    }
    void Close() { }
};
