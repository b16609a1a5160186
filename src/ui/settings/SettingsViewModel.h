#pragma once

#include "ui/settings/CLISettingsFeedback.h"
#include "ui/settings/SettingsIA.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QVariantList>
#include <QtCore/QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace corvel {

class DiagnosticsSheetModel;

class AppNotificationCenter;
class CorvelModel;
class PreferenceStore;
class MemorySettingsViewModel;
class SecretsSettingsModel;
class UpdateSettingsBridge;
class VoiceSettingsModel;

// The build's version text and information dictionary, as the application
// gave them to SettingsViewModel::setBuildInfo.
QString settingsAppVersion();
QVariantMap settingsBuildInformation();

/**
 * The settings screen: the category sidebar and its search, the header,
 * which sections show, and the state and actions of every section it fills
 * itself. It lives as long as the screen is shown; only the remembered
 * category outlives it, in the preferences. Stored settings are read from
 * the model or the preferences on every read, never copied.
 *
 * Every property notifies through changed().
 */
class SettingsViewModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    /** @brief The application model. */
    Q_PROPERTY(QObject *model READ modelObject WRITE setModelObject NOTIFY changed)
    /** @brief The window's notification centre; the process's own when unset. */
    Q_PROPERTY(QObject *notifications READ notifications WRITE setNotifications NOTIFY changed)

    // --- Frame ---
    /** @brief One map per category: raw, title, icon, selected. */
    Q_PROPERTY(QVariantList categories READ categories NOTIFY changed)
    Q_PROPERTY(QString selectedCategory READ selectedCategory WRITE setSelectedCategory NOTIFY changed)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY changed)
    Q_PROPERTY(bool isSearching READ isSearching NOTIFY changed)
    /** @brief Raw values of the sections shown, in table order. */
    Q_PROPERTY(QStringList visibleSections READ visibleSections NOTIFY changed)
    Q_PROPERTY(bool showHeader READ showHeader NOTIFY changed)
    Q_PROPERTY(QString detailAnnouncement READ detailAnnouncement NOTIFY changed)
    /** @brief The category's blurb; empty while searching or when it has none. */
    Q_PROPERTY(QString blurb READ blurb NOTIFY changed)
    /** @brief The no-match line; empty unless a search finds nothing. */
    Q_PROPERTY(QString noMatchText READ noMatchText NOTIFY changed)
    Q_PROPERTY(QString searchResultsValue READ searchResultsValue NOTIFY changed)

    // --- Appearance and keyboard ---
    Q_PROPERTY(QString appearance READ appearance WRITE setAppearance NOTIFY changed)
    /** @brief One map per shortcut row: title, keys. */
    Q_PROPERTY(QVariantList keyboardRows READ keyboardRows WRITE setKeyboardRows NOTIFY changed)
    Q_PROPERTY(QString keyboardNote READ keyboardNote CONSTANT)

    // --- Agent CLI ---
    Q_PROPERTY(QString foundAtText READ foundAtText NOTIFY changed)
    Q_PROPERTY(QString overrideDraft READ overrideDraft WRITE setOverrideDraft NOTIFY changed)
    Q_PROPERTY(bool clearEnabled READ clearEnabled NOTIFY changed)
    Q_PROPERTY(bool testEnabled READ testEnabled NOTIFY changed)
    Q_PROPERTY(bool cliTesting READ cliTesting NOTIFY changed)
    Q_PROPERTY(QString cliReceipt READ cliReceipt NOTIFY changed)
    /** @brief "success", "warning" or "failure". */
    Q_PROPERTY(QString cliReceiptTone READ cliReceiptTone NOTIFY changed)
    Q_PROPERTY(QString saveError READ saveError NOTIFY changed)
    Q_PROPERTY(QString updatesStatusLine READ updatesStatusLine NOTIFY changed)

    // --- Account ---
    Q_PROPERTY(QString providerStatus READ providerStatus NOTIFY changed)
    Q_PROPERTY(bool providerLoggedIn READ providerLoggedIn NOTIFY changed)
    Q_PROPERTY(QString billingNote READ billingNote NOTIFY changed)
    Q_PROPERTY(bool signOutEnabled READ signOutEnabled NOTIFY changed)
    Q_PROPERTY(bool showSignOutWarning READ showSignOutWarning NOTIFY changed)
    Q_PROPERTY(QString providerAuthNote READ providerAuthNote NOTIFY changed)
    Q_PROPERTY(bool confirmingSignOut READ confirmingSignOut NOTIFY changed)
    Q_PROPERTY(QString manageSubscriptionURL READ manageSubscriptionURL CONSTANT)

    // --- Sandbox ---
    /** @brief "", "restricted", "enabled" or "proxy-only". */
    Q_PROPERTY(QString networkMode READ networkMode WRITE setNetworkMode NOTIFY changed)
    Q_PROPERTY(bool trustWorkspace READ trustWorkspace WRITE setTrustWorkspace NOTIFY changed)
    Q_PROPERTY(bool memoryOnly READ memoryOnly WRITE setMemoryOnly NOTIFY changed)
    Q_PROPERTY(bool disableShell READ disableShell WRITE setDisableShell NOTIFY changed)
    Q_PROPERTY(bool disableWrite READ disableWrite WRITE setDisableWrite NOTIFY changed)
    Q_PROPERTY(bool disableSandbox READ disableSandbox WRITE setDisableSandbox NOTIFY changed)
    Q_PROPERTY(QString postureNotice READ postureNotice NOTIFY changed)

    // --- Defaults ---
    Q_PROPERTY(bool focusedMode READ focusedMode WRITE setFocusedMode NOTIFY changed)
    /** @brief The stored raw value; empty for the agent's own default. */
    Q_PROPERTY(QString approvalMode READ approvalMode WRITE setApprovalMode NOTIFY changed)
    Q_PROPERTY(QString reasoningEffort READ reasoningEffort WRITE setReasoningEffort NOTIFY changed)
    /** @brief One map per choice: title, value. */
    Q_PROPERTY(QVariantList approvalChoices READ approvalChoices CONSTANT)
    Q_PROPERTY(QVariantList effortChoices READ effortChoices CONSTANT)
    Q_PROPERTY(QVariantList networkChoices READ networkChoices CONSTANT)

    // --- Custom commands ---
    /** @brief One map per command: name, description, scope. */
    Q_PROPERTY(QVariantList commandRows READ commandRows NOTIFY changed)
    Q_PROPERTY(bool projectCommandEnabled READ projectCommandEnabled NOTIFY changed)
    Q_PROPERTY(QString customCommandNotice READ customCommandNotice NOTIFY changed)

    // --- Data ---
    Q_PROPERTY(bool showDataFolderButton READ showDataFolderButton NOTIFY changed)
    Q_PROPERTY(QString dataNotice READ dataNotice NOTIFY changed)

    // --- Toolchain ---
    Q_PROPERTY(QString toolchainDraft READ toolchainDraft WRITE setToolchainDraft NOTIFY changed)
    Q_PROPERTY(QString toolchainReceipt READ toolchainReceipt NOTIFY changed)
    /** @brief The effective PATH preview; empty when no muse is known. */
    Q_PROPERTY(QString toolchainPreview READ toolchainPreview NOTIFY changed)

    // --- Setup ---
    Q_PROPERTY(bool setupExpanded READ setupExpanded WRITE setSetupExpanded NOTIFY changed)
    Q_PROPERTY(QString setupLabel READ setupLabel NOTIFY changed)
    Q_PROPERTY(QString setupDisclosureLabel READ setupDisclosureLabel NOTIFY changed)
    Q_PROPERTY(QString connectionStatus READ connectionStatus NOTIFY changed)
    Q_PROPERTY(bool connectionGood READ connectionGood NOTIFY changed)
    /** @brief Three maps: label, value, good. */
    Q_PROPERTY(QVariantList readinessRows READ readinessRows NOTIFY changed)
    /** @brief Five maps: step, title, done, detail, accessibleName. */
    Q_PROPERTY(QVariantList setupSteps READ setupSteps NOTIFY changed)
    Q_PROPERTY(bool showInstallButton READ showInstallButton NOTIFY changed)
    Q_PROPERTY(bool hasInstallCommand READ hasInstallCommand NOTIFY changed)
    Q_PROPERTY(bool showInstallCommandBlock READ showInstallCommandBlock NOTIFY changed)
    Q_PROPERTY(QString installCommand READ installCommand NOTIFY changed)
    Q_PROPERTY(QString installDisclosure READ installDisclosure NOTIFY changed)
    Q_PROPERTY(QString installDocsURL READ installDocsURL CONSTANT)
    Q_PROPERTY(QString setupInstallReceipt READ setupInstallReceipt NOTIFY changed)
    Q_PROPERTY(bool setupTesting READ setupTesting NOTIFY changed)
    Q_PROPERTY(QString setupVersionReceipt READ setupVersionReceipt NOTIFY changed)
    Q_PROPERTY(bool checkEnabled READ checkEnabled NOTIFY changed)
    Q_PROPERTY(bool signInVisible READ signInVisible NOTIFY changed)
    Q_PROPERTY(bool signInEnabled READ signInEnabled NOTIFY changed)
    /** @brief The CLI's browser sign-in runs. */
    Q_PROPERTY(bool providerLoginRunning READ providerLoginRunning NOTIFY changed)
    Q_PROPERTY(QString setupAddError READ setupAddError NOTIFY changed)

    // --- About ---
    Q_PROPERTY(QString versionText READ versionText CONSTANT)
    Q_PROPERTY(QString publisher READ publisher CONSTANT)
    Q_PROPERTY(QString copyrightLine READ copyrightLine CONSTANT)
    Q_PROPERTY(QString termsURL READ termsURL CONSTANT)
    Q_PROPERTY(QString privacyURL READ privacyURL CONSTANT)
    /** @brief Whether the acknowledgements file is installed. */
    Q_PROPERTY(bool acknowledgementsAvailable READ acknowledgementsAvailable CONSTANT)
    Q_PROPERTY(QString guideHelp READ guideHelp CONSTANT)
    Q_PROPERTY(QString updatesStatus READ updatesStatus NOTIFY changed)
    /** @brief The update layer started in this run: its switches and check show. */
    Q_PROPERTY(bool updatesConfigured READ updatesConfigured NOTIFY changed)
    Q_PROPERTY(bool automaticallyChecks READ automaticallyChecks WRITE setAutomaticallyChecks NOTIFY changed)
    Q_PROPERTY(bool automaticallyDownloads READ automaticallyDownloads WRITE setAutomaticallyDownloads NOTIFY changed)
    Q_PROPERTY(QString lastChecked READ lastChecked NOTIFY changed)
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY changed)
    /** @brief The first-run walkthrough shows again, as a replay. */
    Q_PROPERTY(bool showingOnboarding READ showingOnboarding WRITE setShowingOnboarding NOTIFY changed)

    /** @brief The secrets pane, made once so a half-typed secret survives a rebuild. */
    Q_PROPERTY(QObject *secretsContent READ secretsContent NOTIFY changed)
    /** @brief The diagnostics section and its bundle sheet; null without a model. */
    Q_PROPERTY(QObject *diagnostics READ diagnostics NOTIFY changed)
    /** @brief The memory pane. */
    Q_PROPERTY(QObject *memoryContent READ memoryContent NOTIFY changed)
    Q_PROPERTY(QObject *voiceContent READ voiceContent NOTIFY changed)

public:
    explicit SettingsViewModel(QObject *parent = nullptr);
    explicit SettingsViewModel(CorvelModel &model, QObject *parent = nullptr);
    ~SettingsViewModel() override;

    QObject *modelObject() const;
    void setModelObject(QObject *model);
    QObject *notifications() const;
    void setNotifications(QObject *center);

    // --- Frame ---
    SettingsCategory category() const { return m_selectedCategory; }
    QVariantList categories() const;
    QString selectedCategory() const { return SettingsIA::rawValue(m_selectedCategory); }
    void setSelectedCategory(const QString &raw);
    void selectCategory(SettingsCategory category);
    QString searchText() const { return m_searchText; }
    void setSearchText(const QString &text);
    bool isSearching() const;
    QList<SettingsSectionID> visibleSectionIDs() const;
    QStringList visibleSections() const;
    bool showHeader() const { return !visibleSectionIDs().isEmpty(); }
    QString detailAnnouncement() const;
    QString blurb() const;
    QString noMatchText() const;
    QString searchResultsValue() const;
    // "In <category>." and the section's caption, while searching; else empty.
    Q_INVOKABLE QString scopeLine(const QString &rawSection) const;
    Q_INVOKABLE QString sectionTitle(const QString &rawSection) const;
    // Moves the selection within the categories, without wrapping; the key
    // press is always taken.
    Q_INVOKABLE bool moveCategory(int offset);
    // Someone asked for a category (the command palette); anything but a
    // category's raw value is ignored.
    Q_INVOKABLE void showCategory(const QVariant &object);
    Q_INVOKABLE void appeared();
    Q_INVOKABLE void disappeared();

    // --- Appearance and keyboard ---
    QString appearance() const;
    void setAppearance(const QString &raw);
    QVariantList keyboardRows() const { return m_keyboardRows; }
    void setKeyboardRows(const QVariantList &rows);
    // Where send and the terminal toggle live, with this desktop's key names.
    static QString keyboardNote();

    // --- Agent CLI ---
    QString detectedPath() const { return m_detectedPath.value_or(QString()); }
    QString foundAtText() const;
    QString overrideDraft() const { return m_overrideDraft; }
    void setOverrideDraft(const QString &text);
    bool clearEnabled() const;
    bool testEnabled() const;
    bool cliTesting() const { return m_cliFeedback.testing(); }
    QString cliReceipt() const { return m_cliFeedback.receipt().value_or(QString()); }
    QString cliReceiptTone() const;
    QString saveError() const { return m_saveError.value_or(QString()); }
    QString updatesStatusLine() const;
    Q_INVOKABLE void applyOverride();
    Q_INVOKABLE void locate(const QString &pathOrUrl);
    Q_INVOKABLE void clearOverride();
    Q_INVOKABLE void testEffective();

    // --- Account ---
    QString providerStatus() const;
    bool providerLoggedIn() const;
    QString billingNote() const;
    bool signOutEnabled() const;
    bool showSignOutWarning() const;
    QString providerAuthNote() const;
    bool confirmingSignOut() const { return m_confirmingSignOut; }
    static QString manageSubscriptionURL();
    // Asks the window's connect sheet to open at "install" or "signIn".
    Q_INVOKABLE void requestConnect(const QString &step);
    Q_INVOKABLE void askSignOut();
    Q_INVOKABLE void confirmSignOut();
    Q_INVOKABLE void cancelSignOut();

    // --- Sandbox ---
    QString networkMode() const;
    void setNetworkMode(const QString &mode);
    bool trustWorkspace() const;
    void setTrustWorkspace(bool on);
    bool memoryOnly() const;
    void setMemoryOnly(bool on);
    bool disableShell() const;
    void setDisableShell(bool on);
    bool disableWrite() const;
    void setDisableWrite(bool on);
    bool disableSandbox() const;
    void setDisableSandbox(bool on);
    QString postureNotice() const { return m_postureNotice.value_or(QString()); }

    // --- Defaults ---
    bool focusedMode() const;
    void setFocusedMode(bool on);
    QString approvalMode() const;
    void setApprovalMode(const QString &raw);
    QString reasoningEffort() const;
    void setReasoningEffort(const QString &raw);
    static QVariantList approvalChoices();
    static QVariantList effortChoices();
    static QVariantList networkChoices();

    // --- Custom commands ---
    QVariantList commandRows() const;
    bool projectCommandEnabled() const;
    QString customCommandNotice() const { return m_customCommandNotice.value_or(QString()); }
    Q_INVOKABLE void newCommand(bool forProject);
    Q_INVOKABLE void showCommandsFolder();

    // --- Data ---
    bool showDataFolderButton() const;
    QString dataNotice() const { return m_dataNotice.value_or(QString()); }
    Q_INVOKABLE void revealDataFolder();
    Q_INVOKABLE void revealMuseSettings();
    // The agent CLI's settings file, which holds the connectors.
    QString museSettingsPath() const;

    // --- Toolchain ---
    QString toolchainDraft() const { return m_toolchainDraft; }
    void setToolchainDraft(const QString &text);
    QString toolchainReceipt() const { return m_toolchainReceipt.value_or(QString()); }
    QString toolchainPreview() const;
    Q_INVOKABLE void saveToolchain();

    // --- Setup ---
    bool setupExpanded() const { return m_setupExpanded; }
    void setSetupExpanded(bool expanded);
    QString setupLabel() const;
    QString setupDisclosureLabel() const;
    QString connectionStatus() const;
    bool connectionGood() const;
    QVariantList readinessRows() const;
    QString signInDetail() const;
    QString setupVersionDetail() const;
    QVariantList setupSteps() const;
    bool showInstallButton() const;
    bool hasInstallCommand() const;
    bool showInstallCommandBlock() const;
    QString installCommand() const;
    QString installDisclosure() const;
    static QString installDocsURL();
    QString setupInstallReceipt() const { return m_setupInstallReceipt.value_or(QString()); }
    bool setupTesting() const { return m_setupFeedback.testing(); }
    QString setupVersionReceipt() const { return m_setupFeedback.receipt().value_or(QString()); }
    bool checkEnabled() const;
    bool signInVisible() const;
    bool signInEnabled() const;
    bool providerLoginRunning() const;
    QString setupAddError() const { return m_setupAddError.value_or(QString()); }
    Q_INVOKABLE void copyInstallCommand();
    Q_INVOKABLE void openTerminal();
    Q_INVOKABLE void checkSetupVersion();
    Q_INVOKABLE void addSetupProject(const QString &pathOrUrl);

    // --- About ---
    static QString versionText();
    static QString publisher();
    static QString copyrightLine();
    static QString termsURL();
    static QString privacyURL();
    static bool acknowledgementsAvailable();
    static QString guideHelp();
    // Posts the window's guide request.
    Q_INVOKABLE void showGuide();
    // Opens the acknowledgements file with the desktop's text viewer.
    Q_INVOKABLE void openAcknowledgements();
    // The update layer's state, from the process's update bridge and the
    // build's information.
    QString updatesStatus() const;
    bool updatesConfigured() const;
    bool automaticallyChecks() const;
    void setAutomaticallyChecks(bool on);
    bool automaticallyDownloads() const;
    void setAutomaticallyDownloads(bool on);
    QString lastChecked() const;
    bool canCheckForUpdates() const;
    // Posts the update layer's check request.
    Q_INVOKABLE void checkForUpdates();
    bool showingOnboarding() const { return m_showingOnboarding; }
    void setShowingOnboarding(bool showing);

    QObject *secretsContent() const;
    QObject *diagnostics() const;
    // The build's version text and information, written into the diagnostics
    // bundle; the application sets them once at start.
    static void setBuildInfo(const QString &appVersion, const QVariantMap &info);
    QObject *memoryContent() const;
    QObject *voiceContent() const;
    // How many saves, tests, checks and adds the screen started still run.
    int runningWork() const { return *m_running; }

Q_SIGNALS:
    void changed();
    // A file of Corvel's own that the desktop did not open.
    void openFailed(const QString &sentence, const QString &address);

private:
    QCoro::Task<void> runApplyOverride(quint64 generation);
    QCoro::Task<void> runTest(CLISettingsFeedback::Probe probe);
    QCoro::Task<void> runApplyPosture(quint64 generation);
    QCoro::Task<void> runSetupCheck(CLISetupVersionFeedback::Probe probe);
    QCoro::Task<void> runAddProject(QString displayName, QString path);
    QCoro::Task<void> runNewCommand(bool forProject);
    QCoro::Task<void> runSessionPrefs();
    QCoro::Task<void> runToolchainSaved(QString receipt);
    // Nothing once every setting stored so far is on disk; else the sentence
    // that says it is not (the value still applies, from memory).
    static QCoro::Task<std::optional<QString>> saveFailure(QPointer<CorvelModel> model);
    // Opens a file or folder with its default application; whether it opened.
    QCoro::Task<bool> openWithDesktop(QString path);
    // Shows an existing file or folder of Corvel's; `missing` is the notice
    // when nothing is there, any other failure is the desktop's.
    void revealExisting(const QString &path, const QString &what, const QString &missing);
    // One of the serve posture switches: stored, then applied to the session.
    void setPosture(const QString &key, bool on);
    void postureChanged();
    void connectRequestChanged();
    PreferenceStore *preferences() const;
    QString effectivePath() const;

    QPointer<CorvelModel> m_model;
    QPointer<AppNotificationCenter> m_center;
    SettingsCategory m_selectedCategory = SettingsCategory::all;
    QString m_searchText;
    QVariantList m_keyboardRows;

    std::optional<QString> m_detectedPath;
    QString m_overrideDraft;
    CLISettingsFeedback m_cliFeedback;
    std::optional<QString> m_saveError;

    bool m_confirmingSignOut = false;
    std::optional<QString> m_postureNotice;
    // Counts the posture changes: only the latest one's outcome is told.
    quint64 m_postureGeneration = 0;
    std::optional<QString> m_customCommandNotice;
    std::optional<QString> m_dataNotice;
    QString m_toolchainDraft;
    std::optional<QString> m_toolchainReceipt;

    bool m_setupExpanded = true;
    CLISetupVersionFeedback m_setupFeedback;
    std::optional<QString> m_setupInstallReceipt;
    std::optional<QString> m_setupAddError;
    bool m_showingOnboarding = false;
    QPointer<UpdateSettingsBridge> m_updates;

    QPointer<SecretsSettingsModel> m_secrets;
    QPointer<MemorySettingsViewModel> m_memory;
    QPointer<VoiceSettingsModel> m_voiceSettings;
    QPointer<DiagnosticsSheetModel> m_diagnostics;
    // How many of the screen's own tasks still run.
    std::shared_ptr<int> m_running = std::make_shared<int>(0);
};

} // namespace corvel
