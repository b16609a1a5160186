#include "model/CorvelModelGate.h"

#include <QCoro/QCoroFuture>

namespace corvel {

namespace {

QString fromView(std::string_view s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

QString escaped(const QString &s)
{
    QString out = QStringLiteral("\"");
    for (QChar c : s) {
        switch (c.unicode()) {
        case '"': out += QStringLiteral("\\\""); break;
        case '\\': out += QStringLiteral("\\\\"); break;
        case '\n': out += QStringLiteral("\\n"); break;
        case '\r': out += QStringLiteral("\\r"); break;
        case '\t': out += QStringLiteral("\\t"); break;
        default: out += c;
        }
    }
    return out + QLatin1Char('"');
}

template<typename E>
QString enumValue(const char *typeName, E value)
{
    return QStringLiteral("CorvelCore.") + QLatin1String(typeName) + QLatin1Char('.')
        + QString::fromStdString(Json(value).get<std::string>());
}

QString render(std::string_view label, const Uuid &u)
{
    // Project ids are a record of their own, rendered with their one field.
    if (label == "projectID")
        return QStringLiteral("CorvelCore.ProjectID(uuid: ") + u.text() + QLatin1Char(')');
    return u.text();
}
QString render(std::string_view, const QString &s) { return escaped(s); }
QString render(std::string_view, bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }
QString render(std::string_view, const QStringList &list)
{
    QStringList parts;
    for (const QString &s : list)
        parts.append(escaped(s));
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}
QString render(std::string_view, ObjectiveState v) { return enumValue("ObjectiveState", v); }
QString render(std::string_view, TrustDecision v) { return enumValue("TrustDecision", v); }
QString render(std::string_view, TeamTaskStatus v) { return enumValue("TeamTaskStatus", v); }
QString render(std::string_view, SkillTrust v) { return enumValue("SkillTrust", v); }
template<typename T>
QString render(std::string_view label, const std::optional<T> &v)
{
    return v ? QStringLiteral("Optional(") + render(label, *v) + QLatin1Char(')') : QStringLiteral("nil");
}

} // namespace

QString CorvelModel::actionText(const AppAction &action)
{
    return std::visit(
            [](const auto &value) {
                using Case = std::remove_cvref_t<decltype(value)>;
                QStringList parts;
                std::apply([&](const auto &...f) {
                    ((parts.append(fromView(f.label) + QStringLiteral(": ") + render(f.label, value.*(f.member)))), ...);
                },
                           Case::fields());
                const QString name = fromView(Case::caseName);
                return parts.isEmpty() ? name : name + QLatin1Char('(') + parts.join(QStringLiteral(", ")) + QLatin1Char(')');
            },
            action.value());
}

AppCommandEnvelope CorvelModel::commandEnvelope(const AppAction &action, CommandOrigin origin, const Uuid &id) const
{
    CommandContext context;
    context.windowID = QStringLiteral("main");
    context.projectID = m_selectedID;
    return AppCommandEnvelope{ id, origin, context, action };
}

QCoro::Task<QString> CorvelModel::run(AppAction action, CommandOrigin origin, Uuid id)
{
    const AppCommandEnvelope envelope = commandEnvelope(action, origin, id);
    try {
        const DispatchOutcome outcome = co_await m_dispatcher->dispatch(envelope, std::nullopt, true, QString());
        if (outcome.kind == DispatchOutcome::Kind::Dispatched)
            setLastDispatch(QStringLiteral("Dispatched: ") + actionText(action));
        else
            setLastDispatch(QStringLiteral("Duplicate ignored: ") + actionText(outcome.action));
    } catch (...) {
        setLastDispatch(QStringLiteral("Refused: ") + VudavUserMessage::textualForm(std::current_exception()));
    }
    co_return lastDispatch();
}

} // namespace corvel
