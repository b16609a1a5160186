#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace corvel {

class CorvelModel;

/**
 * The first-run walkthrough's logic: four pages (welcome, safeguards,
 * connecting the agent CLI, the end), the footer's buttons and the texts
 * that depend on whether the CLI is ready. A first run cannot be dismissed
 * and writes "corvel.onboarded" only from "Get started"; a replay can be
 * closed at any time and never writes it.
 */
class OnboardingModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QObject *model READ modelObject WRITE setModelObject NOTIFY changed)
    Q_PROPERTY(bool replay READ replay WRITE setReplay NOTIFY changed)
    /** @brief 0 welcome, 1 work, 2 connect, 3 done. */
    Q_PROPERTY(int page READ page WRITE setPage NOTIFY changed)
    Q_PROPERTY(QString stepHeading READ stepHeading NOTIFY changed)
    Q_PROPERTY(bool showClose READ replay NOTIFY changed)
    Q_PROPERTY(bool showSkip READ showSkip NOTIFY changed)
    Q_PROPERTY(bool showBack READ showBack NOTIFY changed)
    Q_PROPERTY(bool showContinue READ showContinue NOTIFY changed)
    Q_PROPERTY(bool showFinish READ showFinish NOTIFY changed)
    Q_PROPERTY(QString finishLabel READ finishLabel NOTIFY changed)
    Q_PROPERTY(bool cliFound READ cliFound NOTIFY changed)
    Q_PROPERTY(bool cliReady READ cliReady NOTIFY changed)
    Q_PROPERTY(QString cliStatusText READ cliStatusText NOTIFY changed)
    Q_PROPERTY(QString accountSummary READ accountSummary NOTIFY changed)
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY changed)
    Q_PROPERTY(QString connectButtonLabel READ connectButtonLabel NOTIFY changed)
    Q_PROPERTY(QString connectButtonAccessibleName READ connectButtonAccessibleName NOTIFY changed)
    /** @brief The last page's title and icon: set only when Muse Code is ready. */
    Q_PROPERTY(QString doneTitle READ doneTitle NOTIFY changed)
    Q_PROPERTY(QString doneIcon READ doneIcon NOTIFY changed)
    Q_PROPERTY(QString doneBody READ doneBody NOTIFY changed)
    Q_PROPERTY(bool showingConnect READ showingConnect WRITE setShowingConnect NOTIFY changed)
    /** @brief The connect sheet may not be dismissed by a gesture now. */
    Q_PROPERTY(bool connectBusy READ connectBusy NOTIFY changed)
    Q_PROPERTY(QUrl termsURL READ termsURL CONSTANT)
    Q_PROPERTY(QUrl privacyURL READ privacyURL CONSTANT)

public:
    explicit OnboardingModel(QObject *parent = nullptr);
    OnboardingModel(CorvelModel &model, bool replay, QObject *parent = nullptr);

    static constexpr int kPageCount = 4;
    // "Step n of 4: title" for a page index, none outside the pages; the
    // last page's title says whether Muse Code is ready.
    static std::optional<QString> stepHeadingFor(int index, bool cliReady);
    static QString pageTitle(int index, bool cliReady);
    static QUrl termsURL();
    static QUrl privacyURL();

    QObject *modelObject() const;
    void setModelObject(QObject *object);
    bool replay() const { return m_replay; }
    void setReplay(bool value);
    int page() const { return m_page; }
    void setPage(int page);
    QString stepHeading() const { return stepHeadingFor(m_page, cliReady()).value_or(QString()); }
    bool showSkip() const { return m_page >= 0 && m_page <= 2; }
    bool showBack() const { return m_page >= 1; }
    bool showContinue() const { return showSkip(); }
    bool showFinish() const { return m_page == 3; }
    QString finishLabel() const { return m_replay ? QStringLiteral("Done") : QStringLiteral("Get started"); }
    bool cliFound() const;
    bool cliReady() const;
    QString cliStatusText() const;
    QString accountSummary() const;
    bool signedIn() const;
    QString connectButtonLabel() const;
    QString connectButtonAccessibleName() const;
    QString doneTitle() const { return pageTitle(kPageCount - 1, cliReady()); }
    QString doneIcon() const { return cliReady() ? QStringLiteral("checkmark.circle") : QStringLiteral("info.circle"); }
    QString doneBody() const;
    bool showingConnect() const { return m_showingConnect; }
    void setShowingConnect(bool value);
    bool connectBusy() const;

    Q_INVOKABLE void appeared();
    Q_INVOKABLE void next();
    Q_INVOKABLE void back();
    Q_INVOKABLE void skip();
    Q_INVOKABLE void close();
    Q_INVOKABLE void finish();

Q_SIGNALS:
    void changed();
    void announcement(const QString &text);
    // The walkthrough ends; the presenter closes it.
    void done();

private:
    void watchReturns();

    QPointer<CorvelModel> m_model;
    bool m_replay = false;
    int m_page = 0;
    bool m_showingConnect = false;
};

} // namespace corvel
