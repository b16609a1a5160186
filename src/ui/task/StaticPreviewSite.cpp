#include "ui/task/StaticPreviewSite.h"

#include "core/web/StaticSitePreview.h"
#include "ui/shell/VudavLinkPolicy.h"

#include <QtCore/QFile>
#include <QtWebEngineCore/QWebEngineUrlRequestInfo>
#include <QtWebEngineCore/QWebEngineUrlRequestInterceptor>
#include <QtWebEngineCore/QWebEngineUrlRequestJob>
#include <QtWebEngineCore/QWebEngineUrlScheme>
#include <QtWebEngineCore/QWebEngineUrlSchemeHandler>
#include <QtWebEngineQuick/QQuickWebEngineProfile>
#include <QtWebEngineQuick/QtWebEngineQuick>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace corvel {

namespace StaticPreviewWeb {

void prepare(int &argc, char **&argv)
{
    static bool prepared = false;
    if (prepared)
        return;
    prepared = true;
    // Chromium will not start its sandbox as root (containers, CI); only
    // there is it turned off, and for the engine alone: a switch among the
    // engine's arguments rather than the environment variable, which the
    // agent, its tools and every shell would inherit.
    if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX")) {
        static std::vector<char *> withSwitch;
        static char separator[] = "--webEngineArgs";
        static char noSandbox[] = "--no-sandbox";
        withSwitch.assign(argv, argv + argc);
        const bool separated = std::any_of(withSwitch.begin(), withSwitch.end(),
                                           [](const char *a) { return std::strcmp(a, separator) == 0; });
        if (!separated)
            withSwitch.push_back(separator);
        withSwitch.push_back(noSandbox);
        argc = int(withSwitch.size());
        withSwitch.push_back(nullptr);
        argv = withSwitch.data();
    }
    QWebEngineUrlScheme previewScheme(scheme);
    previewScheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    // Not a local scheme: its pages get no file access of any kind. CORS
    // lets a page's scripts and modules load their own files by XHR.
    previewScheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(previewScheme);
    QtWebEngineQuick::initialize();
}

bool allowsInView(const QUrl &url)
{
    return url.scheme() == QLatin1String(scheme) && url.host() == QLatin1String(host) && url.userInfo().isEmpty()
           && url.port() == -1;
}

bool offersExternally(const QUrl &url, bool userClicked)
{
    if (!userClicked || allowsInView(url))
        return false;
    const QString kind = url.scheme().toLower();
    return (kind == QLatin1String("http") || kind == QLatin1String("https"))
           && !VudavLinkPolicy::refusal(url).has_value();
}

} // namespace StaticPreviewWeb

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
