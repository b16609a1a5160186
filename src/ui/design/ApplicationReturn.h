#pragma once

#include <QtCore/QCoreApplication>
#include <QtGui/QGuiApplication>

#include <utility>

namespace corvel {

/**
 * Calls `whenBack` each time the person comes back to the application from
 * another window, for as long as `context` lives. What happened out there
 * meanwhile (a CLI installed from a terminal, a folder moved in the file
 * manager) changes nothing the model watches; a view that shows it looks
 * again here. Nothing happens without a GUI application (a test's core one).
 */
template<typename WhenBack>
void onReturnToApplication(QObject *context, WhenBack whenBack)
{
    auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (!application)
        return;
    QObject::connect(application, &QGuiApplication::applicationStateChanged, context,
                     [whenBack = std::move(whenBack)](Qt::ApplicationState state) {
                         if (state == Qt::ApplicationActive)
                             whenBack();
                     });
}

} // namespace corvel
