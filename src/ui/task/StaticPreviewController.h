#pragma once

#include <QCoro/QCoroTask>

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace corvel {

/**
 * The state of one static site preview: the staged copy on show, the last
 * staging failure and whether a staging runs. A staging's outcome is used
 * only when no later request or dismissal happened meanwhile and the request
 * is still current; a copy that is not used is deleted at once.
 */
class StaticPreviewController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the task inspector")

    Q_PROPERTY(QString folder READ folderText NOTIFY changed)
    Q_PROPERTY(QString error READ errorText NOTIFY changed)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)

public:
    explicit StaticPreviewController(QObject *parent = nullptr) : QObject(parent) { }
    ~StaticPreviewController() override;

    const std::optional<QString> &folder() const { return m_folder; }
    QString folderText() const { return m_folder.value_or(QString()); }
    const std::optional<QString> &error() const { return m_error; }
    QString errorText() const { return m_error.value_or(QString()); }
    bool isLoading() const { return m_isLoading; }
    int generation() const { return m_generation; }

    // Both run on the main thread; stage returns the staged folder or throws.
    QCoro::Task<void> load(std::function<bool()> isCurrent, std::function<QCoro::Task<QString>()> stage);
    Q_INVOKABLE void dismiss();

Q_SIGNALS:
    void changed();

private:
    void setState(std::optional<QString> folder, std::optional<QString> error, bool loading);

    std::optional<QString> m_folder;
    std::optional<QString> m_error;
    bool m_isLoading = false;
    int m_generation = 0;
};

} // namespace corvel
