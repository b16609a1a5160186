#include "ui/task/StaticPreviewSite.h"

#include "core/web/StaticSitePreview.h"
#include "ui/task/StaticPreviewWeb.h"

#include <QtCore/QFile>
#include <QtWebEngineCore/QWebEngineUrlRequestInfo>
#include <QtWebEngineCore/QWebEngineUrlRequestInterceptor>
#include <QtWebEngineCore/QWebEngineUrlRequestJob>
#include <QtWebEngineCore/QWebEngineUrlScheme>
#include <QtWebEngineCore/QWebEngineUrlSchemeHandler>
#include <QtWebEngineQuick/QQuickWebEngineProfile>

namespace corvel {

namespace {

// Registered when the module is loaded, before the engine starts (it takes
// no new schemes afterwards) and before any profile exists.
void registerPreviewScheme()
{
    QWebEngineUrlScheme previewScheme(StaticPreviewWeb::scheme);
    previewScheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    // Not a local scheme: its pages get no file access of any kind. CORS
    // lets a page's scripts and modules load their own files by XHR.
    previewScheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(previewScheme);
}
Q_CONSTRUCTOR_FUNCTION(registerPreviewScheme)

} // namespace

// Serves a staged copy's files, resolved beneath the copy's folder only.
class StaticPreviewSchemeHandler : public QWebEngineUrlSchemeHandler
{
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;

    void setRoot(const QString &folder)
    {
        m_root = folder.isEmpty() ? UniqueFd() : StaticSitePreview::openServedRoot(folder);
    }

    void requestStarted(QWebEngineUrlRequestJob *job) override
    {
        const QUrl url = job->requestUrl();
        if (!m_root || !StaticPreviewWeb::allowsInView(url) || job->requestMethod() != "GET") {
            job->fail(QWebEngineUrlRequestJob::RequestDenied);
            return;
        }
        StaticSitePreview::ServedFile served =
                StaticSitePreview::openServed(m_root.get(), url.path(QUrl::FullyEncoded).toUtf8());
        switch (served.outcome) {
        case StaticSitePreview::ServedFile::Outcome::refused:
            job->fail(QWebEngineUrlRequestJob::RequestDenied);
            return;
        case StaticSitePreview::ServedFile::Outcome::notFound:
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        case StaticSitePreview::ServedFile::Outcome::found:
            break;
        }
        auto *file = new QFile;
        if (!file->open(served.fd.get(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            delete file;
            job->fail(QWebEngineUrlRequestJob::RequestFailed);
            return;
        }
        served.fd.release();
        // The engine reads the file until the job ends and never owns it.
        QObject::connect(job, &QObject::destroyed, file, &QObject::deleteLater);
        job->reply(served.mimeType, file);
    }

private:
    UniqueFd m_root;
};

namespace {

// Every request a preview page makes, for any purpose, stays on the copy.
class StaticPreviewRequestGuard : public QWebEngineUrlRequestInterceptor
{
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;

    void interceptRequest(QWebEngineUrlRequestInfo &info) override
    {
        if (!StaticPreviewWeb::allowsInView(info.requestUrl()))
            info.block(true);
    }
};

} // namespace

StaticPreviewSite::StaticPreviewSite(QObject *parent) : QObject(parent), m_profile(new QQuickWebEngineProfile)
{
    m_profile->setOffTheRecord(true);
    m_profile->setHttpCacheType(QQuickWebEngineProfile::MemoryHttpCache);
    m_profile->setPersistentCookiesPolicy(QQuickWebEngineProfile::NoPersistentCookies);
    m_profile->setSpellCheckEnabled(false);
    // Owned by the profile, so they outlive every use the profile makes of them.
    m_handler = new StaticPreviewSchemeHandler(m_profile);
    m_profile->installUrlSchemeHandler(StaticPreviewWeb::scheme, m_handler);
    m_profile->setUrlRequestInterceptor(new StaticPreviewRequestGuard(m_profile));
}

StaticPreviewSite::~StaticPreviewSite()
{
    // The web view that uses the profile goes in the same teardown; the
    // profile must outlive its page.
    m_profile->deleteLater();
}

void StaticPreviewSite::setFolder(const QString &folder)
{
    if (m_folder == folder)
        return;
    m_folder = folder;
    m_handler->setRoot(folder);
    Q_EMIT folderChanged();
}

QObject *StaticPreviewSite::profile() const
{
    return m_profile;
}

QUrl StaticPreviewSite::pageUrl() const
{
    return QUrl(QStringLiteral("%1://%2/index.html").arg(QLatin1String(StaticPreviewWeb::scheme), QLatin1String(StaticPreviewWeb::host)));
}

} // namespace corvel
