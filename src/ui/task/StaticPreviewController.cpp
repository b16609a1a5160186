/*
 * Runs a caller's staging coroutine and publishes its folder, failure text and loading flag
 * through one changed signal. Each load takes a new number from m_generation and each dismissal
 * advances it, so a staging that ends late can tell it was overtaken. The folder on show is
 * deleted on dismissal or with the object.
 */
#include "ui/task/StaticPreviewController.h"

#include "core/web/StaticSitePreview.h"
#include "model/VudavUserMessage.h"

#include <QtCore/QPointer>

namespace corvel {

StaticPreviewController::~StaticPreviewController()
{
    // A copy on show belongs to this preview alone.
    if (m_folder)
        StaticSitePreview::removeStaged(*m_folder);
}

void StaticPreviewController::setState(std::optional<QString> folder, std::optional<QString> error, bool loading)
{
    if (m_folder == folder && m_error == error && m_isLoading == loading)
        return;
    m_folder = std::move(folder);
    m_error = std::move(error);
    m_isLoading = loading;
    Q_EMIT changed();
}

QCoro::Task<void> StaticPreviewController::load(std::function<bool()> isCurrent,
                                                std::function<QCoro::Task<QString>()> stage)
{
    if (m_isLoading || m_folder)
        co_return;
    const int token = ++m_generation;
    setState(std::nullopt, std::nullopt, true);
    // The object may be destroyed while the staging is awaited, so after the wait no member is
    // touched before self is checked.
    QPointer<StaticPreviewController> self(this);
    std::optional<QString> staged;
    std::exception_ptr failure;
    try {
        auto staging = stage();
        staged = co_await staging;
    } catch (...) {
        failure = std::current_exception();
    }
    const bool current = self && self->m_generation == token && isCurrent();
    if (staged && !current) {
        StaticSitePreview::removeStaged(*staged);
        staged.reset();
    }
    if (!self)
        co_return;
    const bool stillOurs = m_generation == token;
    if (staged)
        setState(staged, m_error, stillOurs ? false : m_isLoading);
    else if (failure && current)
        setState(m_folder, QStringLiteral("Preview unavailable: ") + VudavUserMessage::describe(failure),
                 stillOurs ? false : m_isLoading);
    else if (stillOurs)
        setState(m_folder, m_error, false);
}

void StaticPreviewController::dismiss()
{
    // A staging still in flight now holds an old number: when it ends, it deletes its own copy
    // instead of showing it.
    ++m_generation;
    if (m_folder)
        StaticSitePreview::removeStaged(*m_folder);
    setState(std::nullopt, std::nullopt, false);
}

} // namespace corvel
