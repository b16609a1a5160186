// Members of CorvelModel for the skill library and the agent CLI's own
// skills. Included once, inside the class body of CorvelModel (public section).

// --- Skill library -----------------------------------------------------------

// The library of the data folder (or, for a model without one, a private
// temporary library made on first use); never replaced while the model lives.
SkillStore &skillStore() const;
void setSkillStore(std::shared_ptr<SkillStore> store) { m_skillStore = std::move(store); }
// Opens the library of a data folder; an unreadable one is left untouched
// and a salvage library beside it is used, with the notice for skillsError.
static std::shared_ptr<SkillStore> openSkillLibrary(const QString &directory, Clock &clock, OptText *notice);

QList<SkillRevision> latestSkillRevisions() const;
QList<SkillRevision> enabledSkillsForSelected() const;
void refreshSkills();
QCoro::Task<void> enableSkill(QString name, std::optional<QString> digest, CommandOrigin origin, Uuid commandID);
QCoro::Task<std::optional<QString>> disableSkill(QString name, CommandOrigin origin, Uuid commandID);
QCoro::Task<SkillRevision> importSkill(QString path, CommandOrigin origin, Uuid commandID);
QCoro::Task<SkillRevision> importForeignSkill(ForeignSkill skill, CommandOrigin origin, Uuid commandID);
QCoro::Task<QStringList> setSkillTrust(QString name, QString digest, SkillTrust trust, CommandOrigin origin, Uuid commandID);
// Writes a new skill's SKILL.md into a private temporary folder (kept, so
// that its revision can be updated from it) and imports that folder.
QCoro::Task<SkillRevision> createSkill(QString name, QString description, CommandOrigin origin, Uuid commandID);
QCoro::Task<void> removeSkillRevision(QString digest, CommandOrigin origin, Uuid commandID);

static QList<SkillRevision> filterSkillRevisions(const QList<SkillRevision> &revisions, const QString &query);
static HostSkillList filterHostSkills(const HostSkillList &skills, const QString &query);
// Whether one host skill stays under that search (filterHostSkills keeps those).
static bool hostSkillMatches(const HostSkill &skill, const QString &query);

// --- The agent CLI's own skills ------------------------------------------------

QCoro::Task<void> refreshHostSkills(std::optional<QString> museExecutable = std::nullopt);
// The host lists skills for one folder (`hostSkillsWorkspace`, none without
// a project): true once a listing was made for the selected project's.
bool hostSkillsListedForSelection() const;
QCoro::Task<void> setHostSkillEnabled(QString id, QString scope, bool enabled, CommandOrigin origin, Uuid commandID,
                                      std::optional<QString> museExecutable = std::nullopt);
QCoro::Task<void> installSkillToHost(QString digest, CommandOrigin origin, Uuid commandID,
                                     std::optional<QString> museExecutable = std::nullopt);
QCoro::Task<SkillRevision> importHostSkill(QString id, CommandOrigin origin, Uuid commandID);
HostSkillList hostSkillsFor(const QString &name) const;
SkillReconciliation reconcileHostSkill(const HostSkill &skill, const QString &revisionDigest) const;
QString hostChangeScopeNote(const QString &scope) const;
void stageHostChange(HostChangeRequest request) { setPendingHostChange(std::move(request)); }
void clearHostChange() { setPendingHostChange(std::nullopt); }
// The home folder host paths expand against; tests point it elsewhere.
QString skillsHomeDirectory;
// Where the last skill chosen in the import panel lay, for the next opening
// of the panel; empty until one was chosen in this session.
QString skillImportFolder;

private:
QCoro::Task<SkillRevision> runSkillImport(QString path, CommandOrigin origin, Uuid commandID, AppAction action);
QCoro::Task<void> passSkillGate(AppAction action, CommandOrigin origin, Uuid commandID);
std::optional<QString> resolveHostMuse(const std::optional<QString> &argument) const;
mutable std::shared_ptr<SkillStore> m_skillStore;

public:
