/*
 * Builds the text that goes to the agent for one turn. composeTurn starts from the user's words
 * and puts each further block in front of what it has so far, so the finished order is memory,
 * conventions, staged secrets, then the words themselves. An empty block adds nothing, not even
 * blank lines. The memory block comes from the personal entries and the project's notes, and is
 * held to a budget.
 */
#include "model/CorvelModel.h"

#include "core/util/Text.h"

namespace corvel {

const QString CorvelModel::memoryHeader = QStringLiteral(
    "[Corvel memory \u2014 standing instructions and background facts. Follow relevant instructions unless the "
    "current turn overrides them. Use background facts only when they help with the current task. Do not add "
    "unrelated project, product, or environment notes to your reply.]\n");

QString CorvelModel::memoryInjectionBlock(const std::optional<QString> &projectKey, bool personalEnabled,
                                          bool projectEnabled)
{
    QStringList sections;
    if (personalEnabled) {
        for (const MemoryEntry &entry : listPersonalMemory()) {
            // Entries are listed first and read after, so one that cannot be read by then is
            // skipped like a blank one.
            const auto note = readPersonalMemory(entry.name);
            if (!note || text::trimmed(*note).isEmpty())
                continue;
            sections.append(QStringLiteral("## personal/") + entry.name + QLatin1Char('\n') + *note);
        }
    }
    if (projectEnabled && projectKey) {
        const QString notes = projectMemoryNotes(*projectKey);
        if (!text::trimmed(notes).isEmpty())
            sections.append(QStringLiteral("## project notes\n") + notes);
    }
    if (sections.isEmpty())
        return {};
    const QString block = memoryHeader + sections.join(QStringLiteral("\n\n"));
    // The header counts towards the budget; the truncation line does not, so a cut block comes out
    // slightly longer than the budget.
    if (text::graphemeCount(block) <= memoryInjectionBudget)
        return block;
    return text::graphemePrefix(block, memoryInjectionBudget)
        + QStringLiteral("\n\u2026(memory truncated to %1 chars)").arg(memoryInjectionBudget);
}

QString CorvelModel::memoryInjectionBlock(const std::optional<QString> &projectKey)
{
    return memoryInjectionBlock(projectKey, memoryPersonalEnabled(), memoryProjectEnabled());
}

QCoro::Task<ComposedTurn> CorvelModel::composeTurn(QString userText, LiveTurnContext context)
{
    // Only the user's words get the plan wrapping; the blocks added below stay outside it.
    QString wire = context.planMode ? planTurnText(userText) : userText;

    auto consuming = consumeStagedSecrets(context.stagedTaskKey, context.stagedSecrets);
    StagedSecretBlock secrets = co_await consuming;
    if (!secrets.block.isEmpty())
        wire = secrets.block + QStringLiteral("\n\n") + wire;

    auto building = conventionsInjectionBlock(context.root, context.repoConventionsEnabled);
    const QString conventions = co_await std::move(building);
    if (!conventions.isEmpty())
        wire = conventions + QStringLiteral("\n\n") + wire;

    // Notes are read now, so an edit saved since the turn started is included.
    const QString memory = memoryInjectionBlock(context.memoryProjectKey, context.memoryPersonalEnabled,
                                                context.memoryProjectEnabled);
    if (!memory.isEmpty())
        wire = memory + QStringLiteral("\n\n") + wire;

    co_return ComposedTurn{ wire, std::move(secrets.consumed) };
}

} // namespace corvel
