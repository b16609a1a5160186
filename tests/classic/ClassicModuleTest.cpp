#include "classic/ClassicModule.h"

#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>

#include <gtest/gtest.h>

// The module must load on its own: a view that needs the window's module
// imports it, and nothing in the module may depend on the running window.
TEST(ClassicModule, ImportsWithoutWarnings)
{
    QQmlEngine engine;
    QList<QQmlError> warnings;
    QObject::connect(&engine, &QQmlEngine::warnings, [&](const QList<QQmlError> &w) { warnings += w; });
    QQmlComponent component(&engine);
    component.setData(QByteArray("import QtQuick\nimport ") + corvel::classic::moduleUri + "\nItem {}\n", QUrl());
    std::unique_ptr<QObject> item(component.create());
    ASSERT_TRUE(item) << component.errorString().toStdString();
    EXPECT_TRUE(warnings.isEmpty());
}
