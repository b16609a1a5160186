/*
 * Runs two sheets, one adding a further account of a preset and one adding or editing a custom
 * connector. Drafts are checked by const getters that QML reads again on each changed signal. An
 * accepted form sets a busy flag and hands a coroutine to the model's startViewWork. After each
 * await the coroutine must confirm that the sheet still exists before it touches members, then it
 * clears the flag and emits changed. The line helpers at the top serve both the live check and the
 * final save, so the two agree on what a valid line is.
 */
#include "ui/mcp/MCPSheets.h"

#include "core/mcp/MCPConnectorWork.h"
#include "core/mcp/MCPCustomBridge.h"
#include "core/util/Uuid.h"
#include "model/CorvelModel.h"
#include "model/VudavUserMessage.h"

#include <QtCore/QUrl>

namespace corvel {

namespace {

// Covers LF, VT, FF and CR as one range, then NEL and the Unicode line and paragraph separators.
// CR LF counts as two breaks; the empty line between them is dropped by the callers of
// splitSheetLines.
bool isSheetLineBreak(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

// Tab is a control character and not in the space category, so it is tested by itself. The
// category also takes in the no-break space, which pasted text often carries.
bool isSheetBlank(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QString trimSheetBlanks(const QString &text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    // For text made only of blanks, start runs up to end, the second loop does not run, and the
    // result is empty.
    while (start < end && isSheetBlank(text.at(start)))
        ++start;
    while (end > start && isSheetBlank(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

QStringList splitSheetLines(const QString &text)
{
    QStringList lines;
    QString current;
    for (const QChar c : text) {
        if (isSheetLineBreak(c)) {
            lines.append(current);
            current.clear();
        } else {
            current.append(c);
        }
    }
    // The last line is added even without a closing break, so n breaks give n + 1 lines: "a\r\nb"
    // gives "a", "" and "b", and empty text gives one empty line.
    lines.append(current);
    return lines;
}

// Lets const getters test half-typed text without an exception. Blank text gives an empty map,
// which still counts as parsed; only a bad line gives nullopt.
std::optional<QMap<QString, QString>> parsedOrNothing(const QString &text, QChar separator)
{
    try {
        return parseConnectorDraftLines(text, separator);
    } catch (const MCPDraftError &) {
        return std::nullopt;
    }
}

} // namespace

// The base class is initialized before m_line, so the message has already copied the text when
// line is moved from.
MCPDraftError::MCPDraftError(QString line)
    : Error(QStringLiteral("Bad line \"") + line
            + QStringLiteral("\" \u2014 expected KEY: value (headers) or KEY=value (env)."))
    , m_line(std::move(line))
{
}

// Stops at the first bad line by throwing, so a caller never receives a partial map.
QMap<QString, QString> parseConnectorDraftLines(const QString &text, QChar separator)
{
    QMap<QString, QString> pairs;
    for (const QString &raw : splitSheetLines(text)) {
        const QString line = trimSheetBlanks(raw);
        if (line.isEmpty())
            continue;
        // Only the first separator splits, so values may contain it: "A=b=c" gives key "A" and
        // value "b=c".
        const qsizetype at = line.indexOf(separator);
        if (at < 0)
            throw MCPDraftError(line);
        const QString key = trimSheetBlanks(line.left(at));
        const QString value = trimSheetBlanks(line.mid(at + 1));
        // A line such as "KEY:" or ": value" has a separator but is refused too; an empty value is
        // not a way to unset a key.
        if (key.isEmpty() || value.isEmpty())
            throw MCPDraftError(line);
        pairs.insert(key, value);
    }
    return pairs;
}

// --- Second account sheet -------------------------------------------------------------------

const QString MCPAccountSheet::introduction = QStringLiteral(
        "Name this account so you can tell them apart \u2014 \u201cwork\u201d, \u201cpersonal\u201d, a client's name.");

void MCPAccountSheet::setModel(CorvelModel *model)
{
    // Without this, a replaced model that is still alive would go on triggering changed here.
    if (m_model)
        disconnect(m_model, nullptr, this, nullptr);
    m_model = model;
    // nameTaken, caption and canAdd depend on the connector list, so a change there must refresh
    // them even when the draft is untouched.
    if (model)
        connect(model, &CorvelModel::mcpConnectorsChanged, this, &MCPAccountSheet::changed);
    Q_EMIT changed();
}

QString MCPAccountSheet::preset() const
{
    return m_preset ? MCPPresets::rawValue(*m_preset) : QString();
}

void MCPAccountSheet::setDraft(const QString &draft)
{
    if (draft == m_draft)
        return;
    m_draft = draft;
    Q_EMIT changed();
}

QString MCPAccountSheet::title() const
{
    return m_preset ? QStringLiteral("Add another ") + MCPPresets::title(*m_preset) + QStringLiteral(" account")
                    : QString();
}

// The slug only decides whether the name is usable; the id itself is built from the preset and the
// raw draft. No preset or no slug means no id.
std::optional<QString> MCPAccountSheet::candidateID() const
{
    const auto slug = MCPConnector::accountSlug(m_draft);
    if (!m_preset || !slug)
        return std::nullopt;
    return MCPConnector::connectorID(MCPPresets::rawValue(*m_preset), m_draft);
}

// False also when there is no id or no model, so it does not prove that a name is usable; canAdd
// therefore tests candidateID separately.
bool MCPAccountSheet::nameTaken() const
{
    const auto id = candidateID();
    if (!id || !m_model)
        return false;
    for (const MCPConnector &c : m_model->mcpConnectors()) {
        if (c.id == *id)
            return true;
    }
    return false;
}

QString MCPAccountSheet::caption() const
{
    const auto id = candidateID();
    if (!id)
        return QStringLiteral("Saved in the CLI's settings.json under a name of its own.");
    if (nameTaken())
        return QStringLiteral("\u201c") + *id + QStringLiteral("\u201d already exists \u2014 pick another name.");
    return QStringLiteral("Saved as \u201c") + *id + QStringLiteral("\u201d in the CLI's settings.json.");
}

bool MCPAccountSheet::canAdd() const
{
    return candidateID() && !nameTaken() && !m_saving;
}

QString MCPAccountSheet::errorAccessibleName() const
{
    return m_error ? QStringLiteral("Account save error: ") + *m_error : QString();
}

// An unknown preset leaves the sheet as it was. Setting m_preset is what opens the sheet, and the
// draft and error are cleared first so that nothing from an earlier account shows.
void MCPAccountSheet::openFor(const QString &rawPreset)
{
    const auto preset = MCPPresets::fromRawValue(rawPreset);
    if (!preset)
        return;
    m_draft.clear();
    m_error.reset();
    m_preset = preset;
    Q_EMIT changed();
}

void MCPAccountSheet::cancel()
{
    if (m_saving)
        return;
    m_preset.reset();
    Q_EMIT changed();
}

void MCPAccountSheet::add()
{
    if (!canAdd())
        return;
    const QString account = m_draft;
    // Set before the work starts, so that canAdd turns false and a second click cannot start the
    // same add again.
    m_saving = true;
    m_error.reset();
    Q_EMIT changed();
    if (m_model)
        m_model->startViewWork(runAdd(account));
}

QCoro::Task<void> MCPAccountSheet::runAdd(QString account)
{
    // Sheet and model can each be destroyed while the task is suspended. The guarded pointers
    // reveal that, and the local preset remembers what this add was for.
    QPointer<MCPAccountSheet> self(this);
    QPointer<CorvelModel> model = m_model;
    const std::optional<MCPPreset> preset = m_preset;
    if (!model || !preset)
        co_return;
    try {
        auto adding = model->addPreset(*preset, account, CommandOrigin::Sidebar, Uuid::create());
        co_await std::move(adding);
    } catch (...) {
        // Writing m_error after the sheet is gone would go through a dangling this, so the check
        // comes before the first member access.
        if (!self)
            co_return;
        m_error = QStringLiteral("Add refused: ") + VudavUserMessage::describe(std::current_exception());
        m_saving = false;
        Q_EMIT changed();
        co_return;
    }
    if (!self)
        co_return;
    // openFor can switch the sheet to another preset while this add runs. The sheet is closed and
    // its draft cleared only if it still shows the preset that was added.
    if (m_preset == preset) {
        m_preset.reset();
        m_draft.clear();
    }
    m_saving = false;
    Q_EMIT changed();
}

// --- Custom connector sheet ------------------------------------------------------------------

void MCPCustomSheet::setModel(CorvelModel *model)
{
    m_model = model;
    Q_EMIT changed();
}

// Shared by the draft setters, each passing its own member by reference. An equal value emits
// nothing, so a field writing back what it just read causes no further refresh.
void MCPCustomSheet::set(QString &field, const QString &value)
{
    if (field == value)
        return;
    field = value;
    Q_EMIT changed();
}

QString MCPCustomSheet::title() const
{
    return m_editingID ? QStringLiteral("Edit custom connector") : QStringLiteral("Add custom connector");
}

QString MCPCustomSheet::actionTitle() const
{
    return m_editingID ? QStringLiteral("Save") : QStringLiteral("Add");
}

// Applies only when headers are typed and the URL would send them in clear text off this machine;
// a URL with no headers passes.
std::optional<QString> MCPCustomSheet::cleartextRefusal() const
{
    const QString url = m_draftURL.trimmed();
    if (m_draftHeaders.trimmed().isEmpty() || !MCPConnector::sendsCleartextOffMachine(url))
        return std::nullopt;
    const QUrl parsed(url);
    // Falls back to the whole typed text when no host can be read from it, so the message still
    // names something.
    const QString host = parsed.isValid() && !parsed.host().isEmpty() ? parsed.host() : url;
    return MCPConnectorError(MCPConnectorError::Kind::cleartextCredentials, host).description() + QStringLiteral(".");
}

// Builds a throwaway connector from the drafts and lets the bridge's own validation judge it. Only
// the short-credential refusal is passed on, so nullopt does not mean that the candidate passed
// validation as a whole.
std::optional<QString> MCPCustomSheet::shortCredentialRefusal() const
{
    const bool http = m_draftTransport == QLatin1String("streamable_http");
    const bool stdio = m_draftTransport == QLatin1String("stdio");
    MCPConnector candidate;
    candidate.id = m_draftID.trimmed();
    candidate.transport = m_draftTransport;
    if (http) {
        candidate.url = m_draftURL;
        // Lines that do not parse leave the headers unset, so this check says nothing about them;
        // valid() catches them with its own parse.
        candidate.headers = parsedOrNothing(m_draftHeaders, u':');
    }
    if (stdio) {
        candidate.command = m_draftCommand;
        candidate.env = parsedOrNothing(m_draftEnv, u'=');
    }
    candidate.enabled = true;
    try {
        MCPCustomBridge::validate(candidate);
    } catch (const MCPCustomBridgeError &error) {
        if (error.kind() == MCPCustomBridgeError::Kind::shortCredential)
            return error.description();
    } catch (...) {
    }
    return std::nullopt;
}

// Each transport picks its own text and separator, and the last line parses only that pair. Bad
// environment lines therefore do not block a streamable_http connector.
bool MCPCustomSheet::valid() const
{
    if (m_draftID.trimmed().isEmpty())
        return false;
    QString field;
    QChar separator;
    if (m_draftTransport == QLatin1String("streamable_http")) {
        const QString url = m_draftURL.trimmed();
        if (!url.startsWith(QLatin1String("http://")) && !url.startsWith(QLatin1String("https://")))
            return false;
        if (cleartextRefusal())
            return false;
        field = m_draftHeaders;
        separator = u':';
    } else {
        if (m_draftCommand.trimmed().isEmpty() || m_draftCommand.contains(QLatin1String("secret://"))
            || m_draftArgs.contains(QLatin1String("secret://")))
            return false;
        field = m_draftEnv;
        separator = u'=';
    }
    if (shortCredentialRefusal())
        return false;
    return parsedOrNothing(field, separator).has_value();
}

void MCPCustomSheet::openForAdd()
{
    m_formError.reset();
    // Marks the sheet as open. runStartEditing also reads this flag after its wait, to see that
    // the user has begun a new connector.
    m_adding = true;
    Q_EMIT changed();
}

void MCPCustomSheet::cancel()
{
    if (m_saving)
        return;
    // The same flag keeps the sheet open for adding and for editing, so clearing it closes both.
    // Id, URL, command and arguments stay as drafts.
    m_adding = false;
    m_editingID.reset();
    // Typed header and environment values are secrets: they must not come
    // back the next time the sheet opens.
    m_draftHeaders.clear();
    m_draftEnv.clear();
    Q_EMIT changed();
}

void MCPCustomSheet::startEditing(const QString &id)
{
    if (m_openingEditor || !m_model)
        return;
    // Allows one read at a time; further edit requests are ignored until runStartEditing clears
    // it.
    m_openingEditor = true;
    Q_EMIT changed();
    m_model->startViewWork(runStartEditing(id));
}

QCoro::Task<void> MCPCustomSheet::runStartEditing(QString id)
{
    QPointer<MCPCustomSheet> self(this);
    QPointer<CorvelModel> model = m_model;
    MCPConnector saved;
    try {
        auto reading = model->customConnectorForEditing(id);
        saved = co_await std::move(reading);
    } catch (...) {
        const QString text = QStringLiteral("Edit unavailable: ") + VudavUserMessage::describe(std::current_exception());
        // The error goes to the model even if the sheet is gone, since the model is what carries
        // it to the screen.
        if (model)
            model->setMcpError(text);
        if (self) {
            m_openingEditor = false;
            Q_EMIT changed();
            if (model)
                Q_EMIT editRefused();
        }
        co_return;
    }
    if (!self)
        co_return;
    // The sheet was opened to add a connector while the keyring answered:
    // what is typed there is not replaced by the connector asked for before.
    if (m_adding) {
        m_openingEditor = false;
        Q_EMIT changed();
        co_return;
    }
    m_editingID = id;
    m_draftID = id;
    m_draftTransport = saved.transport;
    m_draftURL = saved.url.value_or(QString());
    // Cleared rather than kept, so that secrets typed for another connector cannot be saved under
    // this one.
    m_draftHeaders.clear();
    m_draftCommand = saved.command.value_or(QString());
    // One argument per line, which is the form submit() splits back into a list.
    m_draftArgs = saved.args.value_or(QStringList()).join(u'\n');
    m_draftEnv.clear();
    m_formError.reset();
    m_adding = true;
    m_openingEditor = false;
    Q_EMIT changed();
}

void MCPCustomSheet::submit()
{
    // Checked again here because the method is invokable and does not rely on the button having
    // been disabled.
    if (!valid() || m_saving || !m_model)
        return;
    MCPConnector connector;
    connector.id = m_draftID.trimmed();
    connector.transport = m_draftTransport;
    try {
        if (m_draftTransport == QLatin1String("streamable_http")) {
            connector.url = m_draftURL.trimmed();
            connector.headers = parseConnectorDraftLines(m_draftHeaders, u':');
        }
        if (m_draftTransport == QLatin1String("stdio")) {
            connector.command = m_draftCommand.trimmed();
            QStringList args;
            // Each non-blank line is one argument and is not split at spaces: "--port 80" stays a
            // single argument, while two lines make two.
            for (const QString &line : splitSheetLines(m_draftArgs)) {
                const QString arg = trimSheetBlanks(line);
                if (!arg.isEmpty())
                    args.append(arg);
            }
            connector.args = args;
            connector.env = parseConnectorDraftLines(m_draftEnv, u'=');
        }
    } catch (const MCPDraftError &error) {
        m_formError = QStringLiteral("Save refused: ") + VudavUserMessage::describe(error);
        Q_EMIT changed();
        return;
    }
    connector.enabled = true;
    m_formError.reset();
    m_saving = true;
    Q_EMIT changed();
    // The connector and the editing choice are passed by value, so later changes to the drafts do
    // not affect the save under way.
    m_model->startViewWork(runSubmit(connector, m_editingID.has_value()));
}

QCoro::Task<void> MCPCustomSheet::runSubmit(MCPConnector connector, bool editing)
{
    QPointer<MCPCustomSheet> self(this);
    QPointer<CorvelModel> model = m_model;
    try {
        if (editing) {
            auto saving = model->saveEditedCustomConnector(connector, CommandOrigin::Sidebar, Uuid::create());
            co_await std::move(saving);
        } else {
            auto adding = model->addConnector(connector, CommandOrigin::Sidebar, Uuid::create());
            co_await std::move(adding);
        }
    } catch (...) {
        const QString text = QStringLiteral("Save refused: ") + VudavUserMessage::describe(std::current_exception());
        if (model)
            model->setMcpError(text);
        if (self) {
            // The drafts are left in place after a refusal, so the user can correct them and
            // submit again.
            m_formError = text;
            m_saving = false;
            Q_EMIT changed();
        }
        co_return;
    }
    if (!self)
        co_return;
    // Only success closes the sheet and empties the drafts. The transport is the one draft kept,
    // so the next add starts with the last one chosen.
    m_adding = false;
    m_editingID.reset();
    m_draftID.clear();
    m_draftURL.clear();
    m_draftHeaders.clear();
    m_draftCommand.clear();
    m_draftArgs.clear();
    m_draftEnv.clear();
    m_saving = false;
    Q_EMIT changed();
}

} // namespace corvel
