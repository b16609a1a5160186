// Members of CorvelModel for chats, the offline interpreter, slash commands,
// repository conventions, page clips and web search, and the review of chat
// history for saved secret values. Included once, inside the class body of
// CorvelModel (public section).

// --- Offline interpreter -------------------------------------------------------

// "capture", "new objective <title>" and "open" for the selected project;
// never throws: every outcome is the reply.
QCoro::Task<QString> interpretCommand(QString text, CommandOrigin origin, Uuid commandID);

// --- Chat threads and the active chat ------------------------------------------

QCoro::Task<ChatThread> newChat(CommandOrigin origin, Uuid commandID);
QCoro::Task<void> selectChat(Uuid id, CommandOrigin origin, Uuid commandID);
// Selects the chat's project first when it is another one.
QCoro::Task<void> openThread(ChatThread thread, CommandOrigin origin);
QCoro::Task<void> renameChat(Uuid id, QString title, CommandOrigin origin, Uuid commandID);
QCoro::Task<void> setChatPin(Uuid id, bool pinned, CommandOrigin origin, Uuid commandID);
// Refused while the chat owns a turn, a starting turn, a routine run,
// approved-plan work or a pull-request publication.
QCoro::Task<void> deleteChat(Uuid id, CommandOrigin origin, Uuid commandID);
// Throws the refusal for the first work the chat owns.
void ensureChatNotBusy(const Uuid &id, bool includingPublication) const;
// The chat a message sent now goes to, made when the project has none.
Uuid ensureActiveChatForSend();
std::optional<QString> preferredModelID() const;
void setPreferredModelID(const std::optional<QString> &modelID);
QList<ChatThread> threadsForProject(const ProjectID &project) const;
std::optional<Uuid> activeThreadID(const ProjectID &project) const;
// "You:\n…" and "Corvel:\n…" entries separated by a blank line.
QString chatTranscriptText(const Uuid &threadID) const;

// --- Slash commands ----------------------------------------------------------------

// Built-in names a custom command cannot take over.
static const QStringList builtinSlashNames;
QList<SlashSuggestion> slashSuggestions(const QString &text) const;
// Runs one parsed command; its reply lands in the chat it was typed in.
QCoro::Task<QString> runSlashCommand(SlashCommand command, QString typed, CommandOrigin origin, Uuid commandID);
QString slashHelp() const;
QCoro::Task<QString> runPlanBuiltin(QString arguments);
QString runModelBuiltin(QString arguments);
QCoro::Task<QString> runEffortBuiltin(QString arguments);
QCoro::Task<QString> runTaskBuiltin(QString arguments, CommandOrigin origin, Uuid commandID);
QString runSkillsBuiltin() const;
QString runMemoryBuiltin();
QCoro::Task<QString> runConventionsBuiltin();
QCoro::Task<QString> runStageBuiltin(QString arguments, CommandOrigin origin);
// The open task of the selected project: the preferred objective when it is
// still open, else the newest open one.
std::optional<Objective> openTaskObjective(const std::optional<Uuid> &preferredID) const;

// --- Custom commands -----------------------------------------------------------------

static QString customCommandsUserRoot(const QProcessEnvironment &environment, const QString &homeDirectory);
std::optional<QString> customCommandsProjectRoot() const;
// User commands, then the project's over them, sorted by name.
QList<CustomCommand> customCommands() const;
// Writes a starter command file and returns its path; throws PosixError.
QString createCustomCommand(bool forProject);

// --- Repository conventions ------------------------------------------------------------

static const QStringList &conventionFileNames();
static constexpr qsizetype conventionsInjectionBudget = 8000;
// The conventions setting and the trusted-workspace setting are both on.
bool effectiveRepoConventionsEnabled() const;
QCoro::Task<QList<std::pair<QString, qsizetype>>> activeConventions();
QCoro::Task<QString> conventionsInjectionBlock(std::optional<QString> root, bool enabled);
QCoro::Task<QString> conventionsInjectionBlock();

// --- Page clips and web search -------------------------------------------------------

static constexpr qsizetype clipCharBudget = 4000;
static constexpr int maxClips = 3;
// "corvel-clips" in the private per-user temporary base (or the override).
QString clipsDirectory() const;
static QString clipSlug(const QString &name);
struct ClipOutcome
{
    std::optional<QUrl> url;
    QStringList dropped;
};
// Writes one clip file and attaches it to the chat's composer (or the
// composer without a chat), keeping the chat's newest maxClips clips.
ClipOutcome clipToComposer(const QString &name, const QString &text, const QString &sourceURL,
                           const std::optional<Uuid> &threadID);
QCoro::Task<QString> runFetchBuiltin(QString arguments, Uuid threadID);
QCoro::Task<QString> runSearchBuiltin(QString arguments);

