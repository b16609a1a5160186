#pragma once

#include <QtCore/QString>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickWindow>
#include <QtTest/QTest>

#include <memory>

namespace corvel::test {

// Pictures of a window for a look, light then dark, into the folder
// CORVEL_APP_TEST_SHOTS names (nothing when it is unset). The theme is the
// engine's own singleton, reached through a component made in that engine.
inline void saveWindowShots(QQmlEngine &engine, QQuickWindow *window, const QString &name)
{
    const QString folder = qEnvironmentVariable("CORVEL_APP_TEST_SHOTS");
    if (folder.isEmpty() || !window)
        return;
    QQmlComponent holder(&engine);
    holder.setData("import QtQml\nimport Corvel.Ui\nQtObject { property QtObject theme: VudavTheme }", QUrl());
    std::unique_ptr<QObject> made(holder.create());
    QObject *theme = made ? made->property("theme").value<QObject *>() : nullptr;
    for (const bool dark : { false, true }) {
        if (theme)
            theme->setProperty("dark", dark);
        QTest::qWait(150);
        window->grabWindow().save(folder + QStringLiteral("/%1-%2.png").arg(name, dark ? QStringLiteral("dark") : QStringLiteral("light")));
    }
    if (theme)
        theme->setProperty("dark", false);
}

} // namespace corvel::test
