/*
 * Turns the state of a CorvelModel into strings, flags and QVariant rows for a skills screen with
 * a library, a host and an other-tools pane, and turns user actions into calls on that model. The
 * model signals listed in setModelObject() lead to touch(), which renews the cached comparison
 * with the host's copies before changed() tells the view to read its getters again. An action
 * checks its preconditions and starts a coroutine that awaits the model, checks that the view
 * model still exists, and then writes a notice or moves the selection. Host changes take one step
 * more: they are staged in the model first, and performHostChange() runs the staged one. The
 * selection is kept as a digest and looked up on each read.
 */
#include "ui/skills/SkillsViewModel.h"

#include "model/AppNotifications.h"
#include "model/AwaitedFailure.h"

#include "core/command/VudavCommandText.h"
#include "core/process/BlockingPool.h"
#include "core/records/Plural.h"
#include "core/skills/SkillImport.h"
#include "core/skills/SkillStore.h"
#include "core/util/Files.h"
#include "core/util/PrivateTemp.h"
#include "core/util/Text.h"
#include "core/util/Uuid.h"
#include "model/CorvelModel.h"
#include "model/ModelRebind.h"
#include "model/VudavUserMessage.h"

#include <QCoro/QCoroFuture>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QUrl>

#include <algorithm>

namespace corvel {

namespace {

// The name a skill folder gives itself now, read as an import reads it;
// none when it cannot be read, and the import then says why.
std::optional<QString> skillNameIn(const QString &folder)
{
    try {
        // Paths are compared whole, so a SKILL.md in a subfolder, such as docs/SKILL.md, does not
        // count as the skill's own.
        for (const SkillImport::ReadFile &file : SkillImport::readSource(folder))
            if (file.path == QStringLiteral("SKILL.md"))
                return SkillImport::parseFrontmatter(QString::fromUtf8(file.bytes)).fields.value(QStringLiteral("name"));
    } catch (...) {
    }
    // Reached in two cases: reading or parsing threw, or the source was read and holds no SKILL.md
    // at its top. runImportPath() treats both as "name not known" and goes on to the import.
    return std::nullopt;
}

QString skillsViewTrimmed(const QString &text)
{
    return text.trimmed();
}

QString skillsViewShortDigest(const QString &digest)
{
    // For display only; lookups and model calls use the whole digest. A digest of twelve
    // characters or fewer comes back unchanged.
    return digest.left(12);
}

QString skillsViewTrustTitle(SkillTrust trust)
{
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // here when SkillTrust grows. Until it is handled, such a value shows as an empty title.
    switch (trust) {
    case SkillTrust::Unreviewed: return QStringLiteral("Unreviewed");
    case SkillTrust::Trusted: return QStringLiteral("Trusted");
    case SkillTrust::Untrusted: return QStringLiteral("Untrusted");
    }
    return QString();
}

// A home directory set on the model wins over the account's own. Both the scan for other tools'
// skills and the start folder of the file dialog go through here, so they agree on the place.
QString skillsViewHome(const CorvelModel &model)
{
    return model.skillsHomeDirectory.isEmpty() ? QDir::homePath() : model.skillsHomeDirectory;
}

// Returns the first copy with that id, by value, so the result does not depend on the list it was
// found in. setHostEnabled() tries the row's own position before it falls back to this.
std::optional<HostSkill> skillsViewHostSkill(const CorvelModel &model, const QString &id)
{
    for (const HostSkill &h : model.hostSkills())
        if (h.id == id)
            return h;
    return std::nullopt;
}

} // namespace

SkillsViewModel::SkillsViewModel(QObject *parent) : QObject(parent) { }

SkillsViewModel::SkillsViewModel(CorvelModel &model, QObject *parent) : QObject(parent)
{
    // Takes the same route as a model assigned later, so the signals are connected and the first
    // touch() happens in both cases.
    setModelObject(&model);
}

QObject *SkillsViewModel::modelObject() const
{
    return m_model.data();
}

void SkillsViewModel::setModelObject(QObject *object)
{
    // Each signal listed here ends in touch(), which makes the view read everything again. A
    // getter that starts to read another model property needs that property's signal in this list,
    // or the view keeps showing the old value until something else changes.
    if (!rebindModel(this, m_model, object,
                     { &CorvelModel::skillRevisionsChanged, &CorvelModel::skillsErrorChanged,
                       &CorvelModel::hostSkillsChanged, &CorvelModel::hostSkillsErrorChanged,
                       &CorvelModel::hostSkillsWorkingChanged, &CorvelModel::hostSkillsFetchedChanged,
                       &CorvelModel::pendingHostChangeChanged, &CorvelModel::projectsChanged,
                       &CorvelModel::selectedIDChanged },
                     &SkillsViewModel::touch))
        return;
    // The new model's present state has to be shown now; without this the view would wait for the
    // model's next signal.
    touch();
}

void SkillsViewModel::touch()
{
    // This must come before changed(): whoever handles that signal reads inspector(), which takes
    // the comparisons from m_reconciliation. In the other order the view would show those worked
    // out for the previous selection or listing.
    refreshReconciliationIfNeeded();
    Q_EMIT changed();
}

void SkillsViewModel::setNotice(std::optional<QString> text)
{
    // A notice has no bearing on the host comparison, so this emits changed() directly and does
    // not go through touch(). It emits even when the text is the same as before.
    m_notice = std::move(text);
    Q_EMIT changed();
}

void SkillsViewModel::startWork(QCoro::Task<void> task)
{
    // Callers return early without a model: the task runs as it is made.
    m_model->startViewWork(std::move(task));
}

// --- Frame -----------------------------------------------------------------------------

void SkillsViewModel::setSource(const QString &source)
{
    // An unknown pane name is ignored and the current pane stays, so m_source holds one of these
    // three words once it has been set here.
    if (source != QStringLiteral("library") && source != QStringLiteral("host") && source != QStringLiteral("other"))
        return;
    if (m_source == source)
        return;
    m_source = source;
    // The other-tools pane scans each time it appears.
    if (m_source == QStringLiteral("other"))
        scanForeign();
    Q_EMIT changed();
}

void SkillsViewModel::setSearchText(const QString &text)
{
    if (m_searchText == text)
        return;
    // Only the text is stored. The filtered lists are worked out from it each time a getter is
    // read, so there is no cached list to bring up to date.
    m_searchText = text;
    Q_EMIT changed();
}

void SkillsViewModel::selectRevision(const QString &digest)
{
    // An empty digest means "nothing selected" and is stored as no value. A digest unknown to the
    // model is accepted; selection() then finds nothing for it.
    std::optional<QString> next = digest.isEmpty() ? std::nullopt : std::optional<QString>(digest);
    if (m_selectedDigest == next)
        return;
    m_selectedDigest = std::move(next);
    // touch() and not a bare changed(), because another revision has another comparison key and
    // its host copies must be compared before the inspector is read.
    touch();
}

bool SkillsViewModel::moveSelection(int step)
{
    // Steps through the rows as filtered, so the selection moves to what the list shows and skips
    // what the search hides.
    const QList<SkillRevision> rows = filteredLibrary();
    if (rows.isEmpty())
        return false;
    // Stays at -1 when nothing is selected or when the selected revision is not among the filtered
    // rows, for instance an older revision or one hidden by the search.
    qsizetype at = -1;
    for (qsizetype i = 0; i < rows.size(); ++i)
        if (m_selectedDigest && rows[i].revisionDigest == *m_selectedDigest)
            at = i;
    // With five rows and no current row, step 1 picks row 0 and step -1 picks row 4. From row 4,
    // step 1 gives 5, which is clamped back to 4, so the selection stops at the ends and does not
    // wrap.
    const qsizetype next = at < 0 ? (step < 0 ? rows.size() - 1 : 0) : std::clamp<qsizetype>(at + step, 0, rows.size() - 1);
    selectRevision(rows[next].revisionDigest);
    // True means there were rows to move in, not that the selection changed: at either end it is
    // true as well.
    return true;
}

void SkillsViewModel::dismissNotice()
{
    setNotice(std::nullopt);
}

bool SkillsViewModel::isFiltering() const
{
    // A search of blanks alone does not count as filtering, so the captions keep their plain
    // total.
    return !skillsViewTrimmed(m_searchText).isEmpty();
}

// With filtering, 2 of 7 gives "2 of 7 skills matching", and the noun is plural even for a total
// of one. Without it visible is not used: a total of 1 gives "1 skill" and 0 gives "0 skills". The
// plural is a bare "s", so the noun must be one that takes it.
QString SkillsViewModel::matchCaption(qsizetype visible, qsizetype total, const QString &noun, bool filtering)
{
    if (filtering)
        return QString::number(visible) + QStringLiteral(" of ") + QString::number(total) + u' ' + noun
             + QStringLiteral("s matching");
    if (total == 1)
        return QStringLiteral("1 ") + noun;
    return QString::number(total) + u' ' + noun + u's';
}

QString SkillsViewModel::skillsError() const
{
    // No model and no error both read as an empty string, so the view needs a single test.
    return m_model ? m_model->skillsError().value_or(QString()) : QString();
}

QString SkillsViewModel::hostSkillsError() const
{
    return m_model ? m_model->hostSkillsError().value_or(QString()) : QString();
}

QString SkillsViewModel::hostSkillsErrorSummary() const
{
    return firstLineOf(hostSkillsError());
}

QString SkillsViewModel::firstLineOf(const QString &error)
{
    const qsizetype cut = error.indexOf(QLatin1Char('\n'));
    if (cut < 0)
        return error;
    // The wrapping the sentence closes with stays, after the mark of what was left out.
    const QString closing = error.endsWith(QLatin1String(").")) ? QStringLiteral(").") : QString();
    return error.left(cut).trimmed() + QStringLiteral(" \u2026") + closing;
}

QString SkillsViewModel::librarySegment() const
{
    // Counts the latest revisions, the same list the library caption uses as its total, and not
    // the full set of revisions that selection() searches.
    return QStringLiteral("Library \u00B7 ") + QString::number(m_model ? m_model->latestSkillRevisions().size() : 0);
}

QString SkillsViewModel::hostSegment() const
{
    // Before the first listing the number is left out: a zero would claim that the host has no
    // skills when it has not been asked yet.
    if (!m_model || !m_model->hostSkillsFetched())
        return QStringLiteral("Host");
    return QStringLiteral("Host \u00B7 ") + QString::number(m_model->hostSkills().size());
}

// --- Library pane ------------------------------------------------------------------------

QList<SkillRevision> SkillsViewModel::filteredLibrary() const
{
    if (!m_model)
        return {};
    return CorvelModel::filterSkillRevisions(m_model->latestSkillRevisions(), m_searchText);
}

QString SkillsViewModel::libraryCaption() const
{
    const qsizetype total = m_model ? m_model->latestSkillRevisions().size() : 0;
    return matchCaption(filteredLibrary().size(), total, QStringLiteral("skill"), isFiltering());
}

QVariantList SkillsViewModel::libraryRows() const
{
    QVariantList rows;
    for (const SkillRevision &r : filteredLibrary())
        rows.append(QVariantMap{ { QStringLiteral("digest"), r.revisionDigest },
                                 { QStringLiteral("name"), r.name },
                                 { QStringLiteral("description"), r.description },
                                 { QStringLiteral("trust"), skillTrustText(r.trust) },
                                 { QStringLiteral("trustText"), skillsViewTrustTitle(r.trust) } });
    return rows;
}

QString SkillsViewModel::libraryEmptyText() const
{
    // An empty library is reported as such even while a search is typed. The other sentence quotes
    // the search, so this text fits only when filteredLibrary() is empty.
    if (!m_model || m_model->latestSkillRevisions().isEmpty())
        return QStringLiteral("No skills imported.");
    return QStringLiteral("No skills match \u201C") + skillsViewTrimmed(m_searchText) + QStringLiteral("\u201D.");
}

bool SkillsViewModel::showLibraryImport() const
{
    return !m_model || m_model->latestSkillRevisions().isEmpty();
}

std::optional<SkillRevision> SkillsViewModel::selection() const
{
    if (!m_model || !m_selectedDigest)
        return std::nullopt;
    // Looks through all revisions, not the latest or the filtered ones, so the inspector keeps
    // showing an older revision, or one the search now hides. If the digest is gone from the model
    // the result is empty, while m_selectedDigest stays as it was.
    for (const SkillRevision &r : m_model->skillRevisions())
        if (r.revisionDigest == *m_selectedDigest)
            return r;
    return std::nullopt;
}

QString SkillsViewModel::placeholderTitle() const
{
    const bool empty = !m_model || m_model->latestSkillRevisions().isEmpty();
    return empty ? QStringLiteral("No skills in the library") : QStringLiteral("Select a skill");
}

QString SkillsViewModel::placeholderText() const
{
    const bool empty = !m_model || m_model->latestSkillRevisions().isEmpty();
    if (!empty)
        return QStringLiteral("Pick a skill in the list to see what it is, where it came from, and which projects it is "
                              "pinned to. The host CLI owns live activation.");
    return QStringLiteral("Import a skill folder, or a single SKILL.md file, to inspect it. The host CLI owns live "
                          "activation \u2014 install a revision to the host to make it live, or import a host skill "
                          "into the library.");
}

// --- Inspector ----------------------------------------------------------------------------

QVariantMap SkillsViewModel::inspector() const
{
    // An empty map is the sign for "nothing to inspect". The check of the model here also covers
    // taskAvailability() and pinBlock(), which use m_model without testing it.
    const std::optional<SkillRevision> r = selection();
    if (!r || !m_model)
        return {};
    QVariantList flags;
    for (const QString &flag : r->reviewFlags)
        flags.append(flag);
    // Only the Untrusted state disables the install button and brings up the warning; an
    // unreviewed revision leaves installEnabled true.
    const bool untrusted = r->trust == SkillTrust::Untrusted;
    // Author, license and source come with a flag of their own, because value_or() alone would
    // make an absent value look the same as an empty one. A missing version gets a sentence in
    // place of the value instead.
    return {
        { QStringLiteral("name"), r->name },
        { QStringLiteral("description"), r->description },
        { QStringLiteral("digest"), r->revisionDigest },
        { QStringLiteral("revision"), skillsViewShortDigest(r->revisionDigest) },
        { QStringLiteral("version"), r->version.value_or(QStringLiteral("unversioned (digest identifies it)")) },
        { QStringLiteral("author"), r->author.value_or(QString()) },
        { QStringLiteral("hasAuthor"), r->author.has_value() },
        { QStringLiteral("license"), r->license.value_or(QString()) },
        { QStringLiteral("hasLicense"), r->license.has_value() },
        { QStringLiteral("files"), QString::number(r->fileCount) + QStringLiteral(" (") + QString::number(r->totalBytes)
                                           + QStringLiteral(" bytes)") },
        { QStringLiteral("sourcePath"), r->sourcePath.value_or(QString()) },
        { QStringLiteral("hasSource"), r->sourcePath.has_value() },
        { QStringLiteral("reviewFlags"), flags },
        { QStringLiteral("flagsCaption"),
          QStringLiteral("Flags are advisory. Skill metadata cannot grant permissions (spec \u00A710.3).") },
        { QStringLiteral("trust"), skillTrustText(r->trust) },
        { QStringLiteral("task"), taskAvailability(*r) },
        { QStringLiteral("projects"), pinBlock(*r) },
        { QStringLiteral("hostCaption"),
          QStringLiteral("The host CLI owns live activation. Installing pushes this revision into the host library "
                         "(user scope \u2014 every project), where activation \"on\" makes it live in sessions. You "
                         "confirm the scope before anything changes.") },
        { QStringLiteral("installEnabled"), !untrusted },
        { QStringLiteral("installHelp"), untrusted ? QStringLiteral("Untrusted revisions cannot be installed to the host")
                                                   : QStringLiteral("Install this revision for your user account") },
        { QStringLiteral("untrustedWarning"),
          untrusted ? QStringLiteral("This revision is marked untrusted. Review it and change its trust before "
                                     "installing it to the host.")
                    : QString() },
    };
}

QVariantMap SkillsViewModel::taskAvailability(const SkillRevision &revision) const
{
    QVariantMap block;
    QVariantList rows;
    QString state;
    QString verdict;
    // Has to be asked first. Before a listing the model has no host copies to give, and the branch
    // below would then say "not installed" about a skill that may well be there.
    if (!m_model->hostSkillsFetched()) {
        state = QStringLiteral("notListed");
        verdict = QStringLiteral("Host skills not listed yet \u2014 Refresh below to judge availability.");
    } else {
        const HostSkillList copies = m_model->hostSkillsFor(revision.name);
        // One active copy is enough for the verdict. With a copy that is off in one scope and
        // another that is on in a second, the rows read "off" and "active" and the state is
        // "available".
        bool anyActive = false;
        for (const HostSkill &h : copies) {
            const bool active = h.isEnabled();
            anyActive = anyActive || active;
            // Reads the cache filled by refreshReconciliationIfNeeded() and compares nothing
            // itself, so building the inspector stays cheap. A copy without an entry there counts
            // as Unknown.
            const SkillReconciliation comparison = m_reconciliation.value(h.id, SkillReconciliation::Unknown);
            QString line;
            switch (comparison) {
            case SkillReconciliation::Matches: line = QStringLiteral("Host copy matches this revision."); break;
            case SkillReconciliation::Differs:
                line = QStringLiteral("The host copy differs from this revision \u2014 reinstall it to the host, or "
                                      "import the host\u2019s copy.");
                break;
            case SkillReconciliation::Unknown:
                line = QStringLiteral("Host copy unreadable \u2014 cannot compare revisions.");
                break;
            }
            rows.append(QVariantMap{ { QStringLiteral("id"), h.id },
                                     { QStringLiteral("label"), h.scope + QStringLiteral(" scope") },
                                     { QStringLiteral("value"), active ? QStringLiteral("active") : QStringLiteral("off") },
                                     { QStringLiteral("active"), active },
                                     { QStringLiteral("comparison"), skillReconciliationText(comparison) },
                                     { QStringLiteral("comparisonText"), line } });
        }
        // No copies must be told apart from copies that are all off: anyActive is false in both
        // cases, so the empty list is tested before it.
        if (copies.isEmpty()) {
            state = QStringLiteral("notInstalled");
            verdict = QStringLiteral("Not installed in the host \u2014 this task cannot receive it.");
        } else if (!anyActive) {
            state = QStringLiteral("off");
            verdict = QStringLiteral("Installed but off \u2014 this task will not receive it.");
        } else {
            state = QStringLiteral("available");
            verdict = QStringLiteral("Available to this task (host activation on).");
        }
    }
    block.insert(QStringLiteral("state"), state);
    block.insert(QStringLiteral("verdict"), verdict);
    block.insert(QStringLiteral("rows"), rows);
    // These two sentences are added in every state, even when the host has not been listed yet.
    block.insert(QStringLiteral("closing"),
                 QStringList{ QStringLiteral("Used this turn: not reported \u2014 the host doesn't publish skill invocations."),
                              QStringLiteral("Past turns keep whatever they received; pin and activation changes apply to "
                                             "future turns.") });
    return block;
}

// The mode tells the view which other keys to expect: "noProjects" has a text, "choose" a text and
// project buttons, "pinned" the pin's label, value and help, and "unpinned" the pin button's state
// and help. The two revision keys are set in all four modes.
QVariantMap SkillsViewModel::pinBlock(const SkillRevision &revision) const
{
    QVariantMap block;
    const std::optional<ProjectRecord> project = m_model->selected();
    if (!project) {
        const ProjectList projects = m_model->projects();
        if (projects.isEmpty()) {
            block.insert(QStringLiteral("mode"), QStringLiteral("noProjects"));
            block.insert(QStringLiteral("text"), QStringLiteral("Add a project first, then pin this skill to it."));
        } else {
            QVariantList buttons;
            for (const ProjectRecord &p : projects)
                buttons.append(QVariantMap{ { QStringLiteral("id"), p.id.text() },
                                            { QStringLiteral("title"), QStringLiteral("Select ") + p.displayName } });
            block.insert(QStringLiteral("mode"), QStringLiteral("choose"));
            block.insert(QStringLiteral("text"), QStringLiteral("Select a project to pin this skill to it:"));
            block.insert(QStringLiteral("projectButtons"), buttons);
        }
    } else {
        // The pin is looked up by project and skill name, not by digest, so it may hold another
        // revision than the one in the inspector. The short digest in pinnedValue lets the user
        // see which one is pinned.
        const auto pin = m_model->skillStore().pinnedRevision(project->id.text(), revision.name);
        if (pin) {
            block.insert(QStringLiteral("mode"), QStringLiteral("pinned"));
            block.insert(QStringLiteral("pinnedLabel"), QStringLiteral("Pinned for ") + project->displayName);
            // A stale pin still has a digest, but the revision behind it was removed, so the text
            // says that and the digest is not shown.
            block.insert(QStringLiteral("pinnedValue"), pin->stale ? QStringLiteral("stale \u2014 revision was removed")
                                                                  : skillsViewShortDigest(pin->digest));
            // Goes by the trust recorded when the pin was made, not by the revision's trust now.
            // The value is optional; when it is absent the comparison is false and no warning
            // appears.
            block.insert(QStringLiteral("pinnedWhileUnreviewed"),
                         pin->trustAtEnable == std::optional<SkillTrust>(SkillTrust::Unreviewed)
                                 ? QStringLiteral("Pinned while unreviewed \u2014 review before running.")
                                 : QString());
            block.insert(QStringLiteral("unpinHelp"),
                         QStringLiteral("Removes the project pin. Pins alone don't reach the model \u2014 see This task."));
        } else {
            block.insert(QStringLiteral("mode"), QStringLiteral("unpinned"));
            // As with installing, only Untrusted turns the button off. An unreviewed revision can
            // be pinned, and the pinned block then carries the warning about it.
            block.insert(QStringLiteral("pinEnabled"), revision.trust != SkillTrust::Untrusted);
            block.insert(QStringLiteral("pinHelp"),
                         QStringLiteral("Pins this revision for this project. Pins alone don't reach the model \u2014 "
                                        "the host CLI owns activation; see This task."));
        }
    }
    // The count covers all revisions stored under the name. A single revision needs no
    // explanation, so both keys are empty strings below two; three revisions give "3" and the
    // caption.
    const qsizetype revisions = m_model->skillStore().history(revision.name).size();
    block.insert(QStringLiteral("revisions"), revisions >= 2 ? QString::number(revisions) : QString());
    block.insert(QStringLiteral("revisionsCaption"),
                 revisions >= 2 ? QStringLiteral("An update imports as a new revision. Projects stay pinned to the "
                                                 "revision they captured until you move them.")
                                : QString());
    return block;
}

// --- Reconciliation --------------------------------------------------------------------------

QString SkillsViewModel::reconciliationKey(const CorvelModel &model, const SkillRevision &revision)
{
    // A revision with digest d1 and host copies a and b, whose activations read on and off, gives
    // "d1-a=on,b=off"; without copies it is "d1-". A copy that appears, goes, changes activation
    // or changes place in the list therefore alters the key. A change to the content of a copy
    // does not, which is why runHostChange() resets the key after an install.
    QStringList parts;
    for (const HostSkill &h : model.hostSkillsFor(revision.name))
        parts << h.id + u'=' + h.activation;
    return revision.revisionDigest + u'-' + parts.join(u',');
}

void SkillsViewModel::refreshReconciliationIfNeeded()
{
    // Without a selection the old key and comparisons are left in place. They are not shown, since
    // inspector() is empty then, and they can be used again if the same revision is selected with
    // its copies unchanged.
    const std::optional<SkillRevision> revision = selection();
    if (!revision || !m_model)
        return;
    const QString key = reconciliationKey(*m_model, *revision);
    if (m_reconciliationKey == key)
        return;
    m_reconciliationKey = key;
    // Counts comparisons actually carried out: a call that finds the key unchanged has returned
    // before this.
    ++m_reconciliationRuns;
    // Each comparison digests both folders; it runs only when the key moves.
    QHash<QString, SkillReconciliation> fresh;
    for (const HostSkill &h : m_model->hostSkillsFor(revision->name))
        fresh.insert(h.id, m_model->reconcileHostSkill(h, revision->revisionDigest));
    // The whole table is replaced and not merged, so results for the previous revision, or for
    // copies no longer listed, cannot remain.
    m_reconciliation = std::move(fresh);
}

// --- Host pane ------------------------------------------------------------------------------

bool SkillsViewModel::hostWorking() const
{
    return m_model && m_model->hostSkillsWorking();
}

QString SkillsViewModel::hostStateText() const
{
    // The order of the tests decides the text: not listed yet, then listed but empty, then
    // everything hidden by the search. An empty result means there is at least one row to show,
    // and also that m_model is set; hostCaption() and hostRows() rely on both.
    if (!m_model || !m_model->hostSkillsFetched())
        return QStringLiteral("Refresh to list host skills.");
    if (m_model->hostSkills().isEmpty())
        return QStringLiteral("No host skills.");
    if (CorvelModel::filterHostSkills(m_model->hostSkills(), m_searchText).isEmpty())
        return QStringLiteral("No host skills match \u201C") + skillsViewTrimmed(m_searchText) + QStringLiteral("\u201D.");
    return QString();
}

QString SkillsViewModel::hostCaption() const
{
    // Also stands for the model check, since hostStateText() gives a text when there is no model.
    if (!hostStateText().isEmpty())
        return QString();
    const HostSkillList all = m_model->hostSkills();
    return matchCaption(CorvelModel::filterHostSkills(all, m_searchText).size(), all.size(), QStringLiteral("host skill"),
                        isFiltering());
}

QVariantList SkillsViewModel::hostRows() const
{
    QVariantList rows;
    if (!hostStateText().isEmpty())
        return rows;
    const HostSkillList listed = m_model->hostSkills();
    // The index counts the full list, not the visible rows. If the search hides the first two
    // skills, the first row shown carries listed = 2, which is the position setHostEnabled()
    // checks.
    for (qsizetype i = 0; i < listed.size(); ++i) {
        const HostSkill &h = listed[i];
        if (!CorvelModel::hostSkillMatches(h, m_searchText))
            continue;
        const bool on = h.isEnabled();
        // A project can ship host skills: their names and descriptions are
        // its own, shown where the user switches them.
        rows.append(QVariantMap{ { QStringLiteral("id"), h.id },
                                 { QStringLiteral("listed"), int(i) },
                                 { QStringLiteral("name"), VudavCommandText::visibleName(h.name) },
                                 { QStringLiteral("on"), on },
                                 { QStringLiteral("activation"), on ? QStringLiteral("on") : QStringLiteral("off") },
                                 { QStringLiteral("detail"),
                                   h.scope + QStringLiteral(" \u2014 ") + VudavCommandText::visibleName(h.description) },
                                 { QStringLiteral("toggleLabel"), on ? QStringLiteral("Turn off") : QStringLiteral("Turn on") } });
    }
    return rows;
}

// The direction is settled from the skill as it is when the question is staged: one that is on is
// asked to go off, and the reverse. The request holds its own copy of the skill, so a listing that
// arrives before the confirmation does not change what was asked.
HostChangeRequest SkillsViewModel::hostToggleRequest(const CorvelModel &model, const HostSkill &skill)
{
    const QString note = model.hostChangeScopeNote(skill.scope);
    if (skill.isEnabled())
        return HostChangeRequest(HostChangeRequest::SetEnabled{ skill, false },
                                 QStringLiteral("Turn off ") + VudavCommandText::visibleName(skill.name) + u'?',
                                 QStringLiteral("Fresh sessions stop receiving it; running sessions keep going. ") + note,
                                 QStringLiteral("Turn off"));
    return HostChangeRequest(HostChangeRequest::SetEnabled{ skill, true }, QStringLiteral("Turn on ") + VudavCommandText::visibleName(skill.name) + u'?',
                             QStringLiteral("Sessions will receive this skill. ") + note, QStringLiteral("Turn on"));
}

HostChangeRequest SkillsViewModel::hostInstallRequest(const CorvelModel &model, const SkillRevision &revision)
{
    // The scope note is asked for "user" because an install goes to the user scope, as the notice
    // after it also says. Activation is a separate setting and is not part of this request.
    return HostChangeRequest(HostChangeRequest::Install{ revision },
                             QStringLiteral("Install ") + revision.name + QStringLiteral(" to the host?"),
                             QStringLiteral("Pushes revision ") + skillsViewShortDigest(revision.revisionDigest)
                                     + QStringLiteral(" into the host library. Activation stays as-is. ")
                                     + model.hostChangeScopeNote(QStringLiteral("user")),
                             QStringLiteral("Install"));
}

bool SkillsViewModel::hostChangePending() const
{
    // The pending request lives in the model and not here, so the three dialog texts below read it
    // through this check. They return empty text when nothing is pending.
    return m_model && m_model->pendingHostChange().has_value();
}

QString SkillsViewModel::hostChangeTitle() const
{
    if (!hostChangePending())
        return QString();
    const QString title = m_model->pendingHostChange()->title;
    return title.isEmpty() ? QStringLiteral("Change host skill") : title;
}

QString SkillsViewModel::hostChangeMessage() const
{
    return hostChangePending() ? m_model->pendingHostChange()->message : QString();
}

QString SkillsViewModel::hostChangeConfirmLabel() const
{
    return hostChangePending() ? m_model->pendingHostChange()->confirmLabel : QString();
}

void SkillsViewModel::setHostEnabled(const QString &hostSkillID, int listed)
{
    if (!m_model)
        return;
    // The row's own copy while the list still holds it there; after a new
    // listing moved it, the first copy of that id.
    const HostSkillList skills = m_model->hostSkills();
    std::optional<HostSkill> skill;
    // Position and id must both agree. If the row said 2 but the id now sits at 0, the lookup
    // below finds it there; a negative position goes straight to the lookup. An id that is no
    // longer listed stages nothing.
    if (listed >= 0 && listed < skills.size() && skills[listed].id == hostSkillID)
        skill = skills[listed];
    else
        skill = skillsViewHostSkill(*m_model, hostSkillID);
    // This only puts the question to the user; the host is left alone until performHostChange().
    if (skill)
        m_model->stageHostChange(hostToggleRequest(*m_model, *skill));
}

void SkillsViewModel::installToHost()
{
    if (!m_model)
        return;
    // The request takes a copy of the revision shown now, so selecting another one while the
    // dialog is open does not change what gets installed.
    if (const auto revision = selection())
        m_model->stageHostChange(hostInstallRequest(*m_model, *revision));
}

void SkillsViewModel::cancelHostChange()
{
    if (m_model)
        m_model->clearHostChange();
}

void SkillsViewModel::performHostChange()
{
    if (!m_model || !m_model->pendingHostChange())
        return;
    // The request is copied before clearHostChange() drops it, and cleared before the work starts.
    // A second confirmation then finds nothing pending and returns, so one question leads to one
    // change.
    HostChangeRequest request = *m_model->pendingHostChange();
    m_model->clearHostChange();
    startWork(runHostChange(this, m_model, std::move(request)));
}

// The parameters are taken by value, as in the other coroutines here, because they must live in
// the coroutine's frame while it is suspended. The view model may be destroyed during that time;
// its QPointer then reads null.
QCoro::Task<void> SkillsViewModel::runHostChange(QPointer<SkillsViewModel> self, QPointer<CorvelModel> model,
                                                 HostChangeRequest request)
{
    // The exception is kept and handled after the try block, so success and refusal share the one
    // check of self below.
    std::exception_ptr failure;
    std::optional<QString> installed;
    try {
        if (const auto *install = std::get_if<HostChangeRequest::Install>(&request.kind)) {
            // QCoro tasks start running when they are created, so this call is made while
            // performHostChange() is still on the stack and has just checked the model.
            auto running = model->installSkillToHost(install->revision.revisionDigest, CommandOrigin::Toolbar, Uuid::create());
            co_await std::move(running);
            installed = install->revision.name;
        } else {
            const auto &change = std::get<HostChangeRequest::SetEnabled>(request.kind);
            auto running = model->setHostSkillEnabled(change.skill.id, change.skill.scope, change.enabled,
                                                      CommandOrigin::Toolbar, Uuid::create());
            co_await std::move(running);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // The change itself is finished by now; only the report is dropped when the view is gone.
    if (!self)
        co_return;
    if (failure)
        self->setNotice(QStringLiteral("Host change refused: ") + VudavUserMessage::describe(failure));
    else if (installed) {
        // The install rewrote the host's copy, and a listing that reads the
        // same word for word moves no comparison key: compare again.
        self->m_reconciliationKey.reset();
        // Must run before setNotice(). This call emits nothing itself, and it is the changed()
        // from setNotice() that makes the view read the new comparisons.
        self->refreshReconciliationIfNeeded();
        self->setNotice(QStringLiteral("Installed ") + *installed + QStringLiteral(" to the host (user scope)."));
    }
}

void SkillsViewModel::importHost(const QString &hostSkillID)
{
    if (!m_model)
        return;
    startWork(runImportHost(this, m_model, hostSkillID));
}

QCoro::Task<void> SkillsViewModel::runImportHost(QPointer<SkillsViewModel> self, QPointer<CorvelModel> model, QString id)
{
    // catchingOutcome() turns a thrown error into a value beside the result, so revision may be
    // dereferenced only when failure is empty.
    auto running = catchingOutcome(model->importHostSkill(id, CommandOrigin::Toolbar, Uuid::create()));
    auto [revision, failure] = co_await std::move(running);
    if (!self)
        co_return;
    if (failure)
        self->setNotice(QStringLiteral("Import refused: ") + VudavUserMessage::describe(failure));
    else
        self->selectRevision(revision->revisionDigest);
}

void SkillsViewModel::refreshHost()
{
    if (m_model)
        m_model->startViewWork(m_model->refreshHostSkills());
}

QObject *SkillsViewModel::notificationsObject() const
{
    return m_notifications.data();
}

void SkillsViewModel::setNotificationsObject(QObject *center)
{
    // Assigning the same object again must not connect the lambda a second time, or each request
    // would run it twice.
    if (center == m_notifications)
        return;
    // Drops every connection from the old center to this object; otherwise its focus requests
    // would still reach this view after the change.
    if (m_notifications)
        disconnect(m_notifications, nullptr, this, nullptr);
    m_notifications = center;
    // An object of another type is still stored and returned by the getter, but it gets no
    // connection.
    if (auto *notifications = qobject_cast<AppNotificationCenter *>(center))
        connect(notifications, &AppNotificationCenter::focusSearch, this, [this] {
            // Lowered first, so a second request moves the focus again.
            setSearchFocused(false);
            setSearchFocused(true);
        });
    Q_EMIT changed();
}

void SkillsViewModel::setSearchFocused(bool focused)
{
    if (focused == m_searchFocused)
        return;
    m_searchFocused = focused;
    // Has a signal of its own, so a focus change does not make the view read all its lists and the
    // inspector again.
    Q_EMIT searchFocusedChanged();
}

void SkillsViewModel::shown()
{
    refreshHost();
}

// --- Library actions -----------------------------------------------------------------------

void SkillsViewModel::selectProject(const QString &projectID)
{
    // Text that does not parse as an id is dropped without a notice.
    const std::optional<Uuid> id = Uuid::parse(projectID);
    if (!id || !m_model)
        return;
    startWork(runSelectProject(this, m_model, *id));
}

QCoro::Task<void> SkillsViewModel::runSelectProject(QPointer<SkillsViewModel> self, QPointer<CorvelModel> model, Uuid id)
{
    auto running = catchingFailure(model->select(id, CommandOrigin::Toolbar, Uuid::create()));
    const std::exception_ptr failure = (co_await std::move(running)).failure;
    if (self && failure)
        self->setNotice(QStringLiteral("Select refused: ") + VudavUserMessage::describe(failure));
    // The host tab and This task speak for the project now open.
    if (!failure && model && model->hostSkillsFetched() && !model->hostSkillsListedForSelection()) {
        // Depends on the model and not on self, because the listing belongs to the model and is
        // still wanted if this view has closed. It is skipped after a refusal, when the host has
        // not been listed at all, and when the listing already fits the selected project. The
        // model is tested again in the condition since it may have gone during the await above.
        auto listing = model->refreshHostSkills();
        co_await std::move(listing);
    }
}

void SkillsViewModel::enable(const QString &name, const QString &digest)
{
    if (!m_model)
        return;
    // An empty digest is passed on as "no revision named" and not as an empty text that would be
    // looked up as a digest.
    startWork(runEnable(this, m_model, name, digest.isEmpty() ? std::nullopt : std::optional<QString>(digest)));
}

QCoro::Task<void> SkillsViewModel::runEnable(QPointer<SkillsViewModel> self, QPointer<CorvelModel> model, QString name,
                                             std::optional<QString> digest)
{
    auto running = catchingFailure(model->enableSkill(name, digest, CommandOrigin::Toolbar, Uuid::create()));
    const std::exception_ptr failure = (co_await std::move(running)).failure;
    if (self && failure)
        self->setNotice(QStringLiteral("Pin refused: ") + VudavUserMessage::describe(failure));
}

void SkillsViewModel::disable(const QString &name)
{
    if (!m_model)
        return;
    startWork(runDisable(this, m_model, name));
}

QCoro::Task<void> SkillsViewModel::runDisable(QPointer<SkillsViewModel> self, QPointer<CorvelModel> model, QString name)
{
    auto running = catchingOutcome(model->disableSkill(name, CommandOrigin::Toolbar, Uuid::create()));
    auto [removed, failure] = co_await std::move(running);
    if (!self)
        co_return;
    // Three outcomes: a refusal is reported, a removed pin is confirmed, and when there was
    // nothing to remove the notice stays as it was.
    if (failure)
        self->setNotice(QStringLiteral("Unpin refused: ") + VudavUserMessage::describe(failure));
    else if (*removed)
        self->setNotice(QStringLiteral("Unpinned for future runs. Content already attached to an active session is "
                                       "unaffected \u2014 restart the task for a clean removal."));
}

void SkillsViewModel::remove(const QString &digest)
{
    if (!m_model)
        return;
    startWork(runRemove(this, m_model, digest));
}

QCoro::Task<void> SkillsViewModel::runRemove(QPointer<SkillsViewModel> self, QPointer<CorvelModel> model, QString digest)
{
    auto running = catchingFailure(model->removeSkillRevision(digest, CommandOrigin::Toolbar, Uuid::create()));
    const std::exception_ptr failure = (co_await std::move(running)).failure;
    if (!self)
        co_return;
    // After a removal the digest would no longer be found by selection(), so the selection is
    // emptied and the placeholder can take over. A refusal leaves it in place.
    if (failure)
        self->setNotice(QStringLiteral("Remove refused: ") + VudavUserMessage::describe(failure));
    else
        self->selectRevision(QString());
}

void SkillsViewModel::setTrust(const QString &trust)
{
    const std::optional<SkillTrust> chosen = skillTrustFromText(trust);
    // Without a model selection() is empty, so the test below also meets the condition startWork()
    // has, that m_model is set.
    const std::optional<SkillRevision> revision = selection();
    if (!chosen || !revision)
        return;
    // Name and digest are taken now, so the change applies to the revision on show at this moment
    // even if the selection moves while it runs.
    startWork(runSetTrust(this, m_model, revision->name, revision->revisionDigest, *chosen));
}

QCoro::Task<void> SkillsViewModel::runSetTrust(QPointer<SkillsViewModel> self, QPointer<CorvelModel> model, QString name,
                                               QString digest, SkillTrust trust)
{
    auto running = catchingOutcome(model->setSkillTrust(name, digest, trust, CommandOrigin::Toolbar, Uuid::create()));
    auto [revoked, failure] = co_await std::move(running);
    if (!self)
        co_return;
    // A change that revoked no pins gives no notice; with two projects affected the text names a
    // count of two.
    if (failure)
        self->setNotice(QStringLiteral("Trust change refused: ") + VudavUserMessage::describe(failure));
    else if (!revoked->isEmpty())
        self->setNotice(QStringLiteral("Marked untrusted: revoked pins in ")
                        + Plural::count(revoked->size(), QStringLiteral("project"))
                        + QStringLiteral(". Already-attached session context is unaffected \u2014 restart those tasks "
                                         "for a clean removal."));
}

// --- Imports ----------------------------------------------------------------------------------

QString SkillsViewModel::skillFolderFor(const QString &path)
{
    // A folder is handed back as it is, and nothing is copied. Only a single file goes through the
    // staging below.
    const QFileInfo info(path);
    if (info.isDir())
        return path;
    // A single file is staged as SKILL.md in a private folder of its own; only
    // a regular file is read, so a picked FIFO or device cannot stall the copy.
    if (!info.isFile())
        throw PosixError(ENOENT, QStringLiteral("open ") + path);
    // The staged folder takes the file's name without its last suffix: notes.v2.md goes into a
    // folder named notes.v2. A name like .md has nothing before the dot, so the full file name is
    // used. The new id in the parent folder keeps two picks of the same name apart.
    const QString staging = files::joinPath(files::joinPath(PrivateTemp::base(), QStringLiteral("corvel-skill-") + Uuid::create().text()),
                                            info.completeBaseName().isEmpty() ? info.fileName() : info.completeBaseName());
    // The size is checked on the opened file, and the read is capped besides, so a file that grows
    // between the two steps cannot be pulled into memory without limit. A file of exactly the
    // limit passes.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw PosixError(EACCES, QStringLiteral("open ") + path);
    // Refused as the file the person chose, at its own size: its staged copy
    // would be cut, and named SKILL.md.
    if (file.size() > SkillImport::maxSingleFileBytes)
        throw SkillImportError(SkillImportError::Kind::Oversized,
                               info.fileName() + QStringLiteral(" (%1 bytes)").arg(file.size()));
    // A file that grew since is still refused: reading one byte more tells the import so.
    const QByteArray bytes = file.read(SkillImport::maxSingleFileBytes + 1);
    files::writeAtomically(files::joinPath(staging, QStringLiteral("SKILL.md")), bytes);
    return staging;
}

void SkillsViewModel::importChosen(const QString &pathOrUrl)
{
    if (pathOrUrl.isEmpty() || !m_model)
        return;
    const QUrl url(pathOrUrl);
    const QString path = url.isLocalFile() ? url.toLocalFile() : pathOrUrl;
    // The next choice is likely a sibling of this one.
    m_model->skillImportFolder = QFileInfo(path).absolutePath();
    // The folder is a plain field of the model and assigning it sends no signal, so the change is
    // announced here for importStartFolder(). It is remembered even if the import is then refused.
    Q_EMIT changed();
    startWork(runImportPath(this, m_model, path, true, QStringLiteral("Import refused: ")));
}

QUrl SkillsViewModel::importStartFolder() const
{
    // The remembered folder may have been deleted or unmounted since, so it is tested each time
    // and the home directory is used instead.
    if (m_model && !m_model->skillImportFolder.isEmpty() && QFileInfo(m_model->skillImportFolder).isDir())
        return QUrl::fromLocalFile(m_model->skillImportFolder);
    return QUrl::fromLocalFile(m_model ? skillsViewHome(*m_model) : QDir::homePath());
}

void SkillsViewModel::updateFromSource(const QString &path)
{
    if (path.isEmpty() || !m_model)
        return;
    // The button is the shown revision's: what its folder holds now updates
    // that skill, never one whose name the folder was given since.
    const std::optional<SkillRevision> shown = selection();
    // The name is taken only when the path is the shown revision's own source. With any other path
    // there is no name to hold the folder to, and runImportPath() skips its check.
    const std::optional<QString> name = shown && shown->sourcePath == path ? std::optional(shown->name) : std::nullopt;
    startWork(runImportPath(this, m_model, path, false, QStringLiteral("Update refused: "), name));
}

// Serves both the import from the file dialog and the update from a recorded folder. The refusal
// prefix is what makes the same error read as one or the other.
QCoro::Task<void> SkillsViewModel::runImportPath(QPointer<SkillsViewModel> self, QPointer<CorvelModel> model, QString path,
                                                 bool chosenInPanel, QString refusalPrefix,
                                                 std::optional<QString> updatedName)
{
    // Staging happens inside the try block as well, so a missing, unreadable or oversized file is
    // reported with the same prefix as a refusal from the model.
    std::exception_ptr failure;
    std::optional<SkillRevision> revision;
    try {
        // An update reads the recorded folder as it is; only the panel's
        // choice may be a single file to stage.
        const QString folder = chosenInPanel ? skillFolderFor(path) : path;
        if (updatedName) {
            // The folder is read through runBlockingTask() and awaited, so the interface does not
            // wait on the disk. The lambda captures the path by value, since it may still run when
            // this coroutine is gone.
            QFuture<std::optional<QString>> reading = runBlockingTask([folder] { return skillNameIn(folder); });
            const std::optional<QString> now = co_await reading;
            // If the revision shown is "notes" and its folder now names itself "journal", the
            // update stops here and nothing is imported. An unknown name does not stop it: the
            // import below reads the folder again and can give the real reason.
            if (now && *now != *updatedName) {
                if (self)
                    self->setNotice(refusalPrefix + QStringLiteral("this folder now holds the skill \u201C") + *now
                                    + QStringLiteral("\u201D, not \u201C") + *updatedName
                                    + QStringLiteral("\u201D \u2014 import it to add it as a skill of its own."));
                co_return;
            }
        }
        auto running = model->importSkill(folder, CommandOrigin::Toolbar, Uuid::create());
        revision = co_await std::move(running);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // On success the new revision is selected, so the inspector moves on from the one that was
    // just updated.
    if (failure)
        self->setNotice(refusalPrefix + VudavUserMessage::describe(failure));
    else
        self->selectRevision(revision->revisionDigest);
}

// --- Other tools -------------------------------------------------------------------------------

QString SkillsViewModel::foreignTool() const
{
    return skillSourceToolRawValue(m_foreignTool);
}

void SkillsViewModel::setForeignTool(const QString &raw)
{
    // An unknown tool name is ignored, and choosing the current tool again does not scan.
    // rescanForeign() is the way to force a new scan.
    const std::optional<SkillSourceTool> tool = skillSourceToolFromRawValue(raw);
    if (!tool || *tool == m_foreignTool)
        return;
    m_foreignTool = *tool;
    // The scan comes before changed(), so the rows, caption and empty text that are read next
    // belong to the new tool.
    scanForeign();
    Q_EMIT changed();
}

QVariantList SkillsViewModel::foreignTools() const
{
    QVariantList tools;
    for (SkillSourceTool t : allSkillSourceTools())
        tools.append(QVariantMap{ { QStringLiteral("raw"), skillSourceToolRawValue(t) },
                                  { QStringLiteral("title"), skillSourceToolTitle(t) } });
    return tools;
}

void SkillsViewModel::scanForeign()
{
    // Nothing is emitted here. Each caller emits changed() after its own changes, which gives the
    // view one update and not two.
    if (!m_model)
        return;
    // Runs on the calling thread and replaces the whole list, so a path from an earlier scan may
    // no longer be found by importForeign().
    m_foreignSkills = ForeignSkillImport::scan(m_foreignTool, skillsViewHome(*m_model));
    m_foreignScanned = true;
}

void SkillsViewModel::rescanForeign()
{
    scanForeign();
    Q_EMIT changed();
}

QList<ForeignSkill> SkillsViewModel::visibleForeignSkills() const
{
    // The query and the texts go through the same folding, so case and the way an accent is
    // encoded make no difference. A blank query returns the list unfiltered.
    const QString query = text::lowerComposed(skillsViewTrimmed(m_searchText));
    if (query.isEmpty())
        return m_foreignSkills;
    QList<ForeignSkill> kept;
    for (const ForeignSkill &s : m_foreignSkills)
        if (text::lowerComposed(s.name).contains(query) || text::lowerComposed(s.summary).contains(query))
            kept << s;
    return kept;
}

std::optional<QString> SkillsViewModel::libraryName(const ForeignSkill &skill, const QList<SkillRevision> &latest)
{
    // Library skills are stored under their slug, so the foreign name is converted before it is
    // compared. A name that gives no slug has no match, and its row offers "Import" and not
    // "Re-import".
    const std::optional<QString> slug = ForeignSkillImport::slugName(skill.name);
    if (!slug)
        return std::nullopt;
    for (const SkillRevision &r : latest)
        if (r.name == *slug)
            return r.name;
    return std::nullopt;
}

QString SkillsViewModel::foreignCaption() const
{
    return matchCaption(visibleForeignSkills().size(), m_foreignSkills.size(), QStringLiteral("skill"), isFiltering());
}

QVariantList SkillsViewModel::foreignRows() const
{
    QVariantList rows;
    // Fetched once before the loop, since every row looks through the same list for its name.
    const QList<SkillRevision> latest = m_model ? m_model->latestSkillRevisions() : QList<SkillRevision>();
    const QString title = skillSourceToolTitle(m_foreignTool);
    for (const ForeignSkill &s : visibleForeignSkills()) {
        const std::optional<QString> existing = libraryName(s, latest);
        // Whoever made the folder chose its name: it shows in its visible form.
        const QString shownName = VudavCommandText::visibleName(s.name);
        rows.append(QVariantMap{
                { QStringLiteral("path"), s.path },
                { QStringLiteral("name"), shownName },
                { QStringLiteral("summary"),
                  s.summary.isEmpty() ? QStringLiteral("No description \u2014 import it and say what it is for.") : s.summary },
                { QStringLiteral("importing"), m_importingForeign.contains(s.path) },
                { QStringLiteral("actionLabel"), existing ? QStringLiteral("Re-import") : QStringLiteral("Import") },
                { QStringLiteral("actionHelp"), existing ? QStringLiteral("Imports again as a new revision \u2014 \u201C") + *existing
                                                                   + QStringLiteral("\u201D stays as it is")
                                                         : QString() },
                { QStringLiteral("accessibleName"), shownName + QStringLiteral(" from ") + title },
        });
    }
    return rows;
}

QString SkillsViewModel::foreignEmptyText() const
{
    const QString title = skillSourceToolTitle(m_foreignTool);
    // Skills were found but the search hides them, as opposed to a scan that found none. As in the
    // library, the sentence fits only when no rows are visible.
    if (!m_foreignSkills.isEmpty())
        return QStringLiteral("No ") + title + QStringLiteral(" skills match \u201C") + skillsViewTrimmed(m_searchText)
             + QStringLiteral("\u201D.");
    return QStringLiteral("No ") + title + QStringLiteral(" skills found. Corvel looked in ")
         + skillSourceToolSearchDescription(m_foreignTool) + u'.';
}

void SkillsViewModel::importForeign(const QString &path)
{
    // The path must come from the latest scan; another path imports nothing. The set of running
    // imports stops a second press on the same row, while other rows can be imported at the same
    // time.
    const auto it = std::find_if(m_foreignSkills.cbegin(), m_foreignSkills.cend(),
                                 [&](const ForeignSkill &s) { return s.path == path; });
    if (!m_model || it == m_foreignSkills.cend() || m_importingForeign.contains(path))
        return;
    // Marked before the work starts, because the task runs at once and may finish before
    // startWork() returns. Inserted afterwards, the path would stay marked for good and the row
    // could not be imported again.
    m_importingForeign.insert(path);
    Q_EMIT changed();
    // The entry is copied into the coroutine, since a new scan may replace the list that the
    // iterator points into.
    startWork(runImportForeign(this, m_model, *it));
}

QCoro::Task<void> SkillsViewModel::runImportForeign(QPointer<SkillsViewModel> self, QPointer<CorvelModel> model,
                                                    ForeignSkill skill)
{
    auto running = catchingOutcome(model->importForeignSkill(skill, CommandOrigin::Toolbar, Uuid::create()));
    auto [revision, failure] = co_await std::move(running);
    if (!self)
        co_return;
    // The fields are written directly, not through setNotice() and selectRevision(), so the single
    // touch() at the end shows pane, selection and notice together. A refusal keeps the user on
    // the other-tools pane.
    if (failure) {
        self->m_notice = QStringLiteral("Import refused: ") + VudavUserMessage::describe(failure);
    } else {
        self->m_source = QStringLiteral("library");
        self->m_selectedDigest = revision->revisionDigest;
        self->m_notice = QStringLiteral("Imported \u201C") + revision->name + QStringLiteral("\u201D from ")
                       + skillSourceToolTitle(skill.tool)
                       + QStringLiteral(", converted to Muse's conventions. It is unreviewed until you say otherwise.");
    }
    // Done after success and refusal alike, so that a refused skill can be tried again.
    self->m_importingForeign.remove(skill.path);
    self->touch();
}

// --- New skill -----------------------------------------------------------------------------------

QString SkillsViewModel::savedName(const QString &typed)
{
    // Compatibility decomposition turns full-width forms into plain ones and
    // splits accents off their letters; the accents then go.
    const QString decomposed = typed.normalized(QString::NormalizationForm_KD);
    QString folded;
    folded.reserve(decomposed.size());
    for (const QChar c : decomposed)
        if (c.category() != QChar::Mark_NonSpacing)
            folded.append(c);
    static const QRegularExpression others(QStringLiteral("[^a-z0-9]+"));
    // Lower case has to come first: the pattern keeps only a-z and 0-9, so "Notes" would otherwise
    // lose its capital and end up as "otes". The pattern takes a whole run of other characters, so
    // several in a row give a single dash.
    QString name = folded.toLower().replace(others, QStringLiteral("-"));
    while (name.startsWith(u'-'))
        name.remove(0, 1);
    while (name.endsWith(u'-'))
        name.chop(1);
    return name;
}

void SkillsViewModel::newSkill()
{
    m_draftSkillName.clear();
    m_draftSkillDescription.clear();
    m_createError.reset();
    // m_creating says the form is open, m_creatingSkill that a creation is running. Opening the
    // form here starts it blank, while setCreating(true) keeps the drafts and the last error.
    m_creating = true;
    Q_EMIT changed();
}

void SkillsViewModel::setCreating(bool creating)
{
    if (m_creating == creating)
        return;
    // Cancel is refused while a creation runs.
    if (!creating && m_creatingSkill)
        return;
    m_creating = creating;
    Q_EMIT changed();
}

void SkillsViewModel::setDraftSkillName(const QString &name)
{
    if (m_draftSkillName == name)
        return;
    m_draftSkillName = name;
    Q_EMIT changed();
}

void SkillsViewModel::setDraftSkillDescription(const QString &description)
{
    if (m_draftSkillDescription == description)
        return;
    m_draftSkillDescription = description;
    Q_EMIT changed();
}

QString SkillsViewModel::savedNameLine() const
{
    // Three results: nothing for a name that folds to nothing, the saved form when it is accepted,
    // and otherwise the length rule. Folding leaves only a-z, 0-9 and inner dashes, so the message
    // puts a refusal down to length alone.
    const QString name = savedName(m_draftSkillName);
    if (name.isEmpty())
        return QString();
    if (SkillImport::acceptsName(name))
        return QStringLiteral("Saved as ") + name;
    return QStringLiteral("The saved name must be 64 characters or fewer.");
}

bool SkillsViewModel::savedNameAccepted() const
{
    return SkillImport::acceptsName(savedName(m_draftSkillName));
}

bool SkillsViewModel::createValid() const
{
    // The name is judged in its folded form and the description after trimming, the same values
    // createSkill() sends.
    return savedNameAccepted() && !skillsViewTrimmed(m_draftSkillDescription).isEmpty();
}

void SkillsViewModel::createSkill()
{
    // Checked again here and not left to the button's state, so a second request while one is
    // running is ignored.
    if (!createValid() || m_creatingSkill || !m_model)
        return;
    const QString name = savedName(m_draftSkillName);
    const QString description = skillsViewTrimmed(m_draftSkillDescription);
    m_createError.reset();
    // Set before startWork() for the same reason as in importForeign(): runCreate() clears it, and
    // may do so before startWork() returns.
    m_creatingSkill = true;
    Q_EMIT changed();
    startWork(runCreate(this, m_model, name, description));
}

QCoro::Task<void> SkillsViewModel::runCreate(QPointer<SkillsViewModel> self, QPointer<CorvelModel> model, QString name,
                                             QString description)
{
    // The model quotes the description in the front matter and reads the
    // file back before importing it, so no typed text can cut it short.
    auto running = catchingOutcome(model->createSkill(name, description, CommandOrigin::Toolbar, Uuid::create()));
    auto [revision, failure] = co_await std::move(running);
    if (!self)
        co_return;
    // After a refusal the form stays open with the drafts in place, and the reason goes to
    // m_createError and not to the general notice, so the user can correct the entry and try
    // again.
    if (failure) {
        self->m_createError = QStringLiteral("Create refused: ") + VudavUserMessage::describe(failure);
    } else {
        // The fields are set directly because setCreating(false) refuses to close the form while
        // m_creatingSkill is true, which it still is here.
        self->m_selectedDigest = revision->revisionDigest;
        self->m_source = QStringLiteral("library");
        self->m_creating = false;
    }
    self->m_creatingSkill = false;
    // The selection may have changed, so this goes through touch() to have the host copies of the
    // new skill compared before the view reads the inspector.
    self->touch();
}

} // namespace corvel
